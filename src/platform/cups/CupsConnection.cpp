#include "platform/cups/CupsConnection.h"

#include <cups/cups.h>

namespace tvx::cups {

CupsConnection::CupsConnection()
{
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!http_)
        error_ = std::string("cannot reach the print server ") + cupsServer();
}

CupsConnection::~CupsConnection()
{
    if (http_)
        httpClose(http_);
}

ipp_t* CupsConnection::Request(ipp_t* request, const char* resource)
{
    if (!http_) {
        ippDelete(request);
        return nullptr;
    }
    ipp_t* response = cupsDoRequest(http_, request, resource);
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        error_ = cupsLastErrorString() ? cupsLastErrorString() : "print server request failed";
        ippDelete(response);
        return nullptr;
    }
    return response;
}

std::string PrinterUri(const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    return uri;
}

std::string ServerName() { return cupsServer(); }

} // namespace tvx::cups
