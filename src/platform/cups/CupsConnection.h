#pragma once
// A connection to the CUPS scheduler named by CUPS_SERVER (or the client
// configuration), one per use: http_t objects are not shared between threads.

#include <string>

typedef struct _http_s http_t;
typedef struct _ipp_s ipp_t;

namespace tvx::cups {

class CupsConnection {
public:
    CupsConnection();
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    bool IsOpen() const { return http_ != nullptr; }
    http_t* Http() const { return http_; }
    // Why the connection could not be made.
    const std::string& Error() const { return error_; }

    // Sends the request (taking ownership) and returns the response, or null
    // with Error() set when the request failed.
    ipp_t* Request(ipp_t* request, const char* resource = "/");

private:
    http_t* http_ = nullptr;
    std::string error_;
};

// "ipp://localhost/printers/<queue>", with the queue name escaped.
std::string PrinterUri(const std::string& queue);
// The scheduler that clients of this process reach (socket path or host).
std::string ServerName();

} // namespace tvx::cups
