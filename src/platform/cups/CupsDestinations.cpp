#include "platform/cups/CupsDestinations.h"

#include "platform/cups/CupsConnection.h"

#include <cups/cups.h>
#include <cups/pwg.h>

namespace tvx::cups {
namespace {

const char* const kQueueAttributes[] = {
    "printer-name", "printer-type", "printer-state", "printer-is-accepting-jobs", "queued-job-count",
    "printer-state-reasons",
};

QueueInfo ReadQueue(ipp_t* response, ipp_attribute_t*& attr)
{
    // Reads one printer group starting at attr; leaves attr on the separator.
    QueueInfo info;
    for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER; attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (!name)
            continue;
        const std::string n = name;
        if (n == "printer-name" && ippGetValueTag(attr) == IPP_TAG_NAME)
            info.name = ippGetString(attr, 0, nullptr);
        else if (n == "printer-type")
            info.printerType = static_cast<unsigned>(ippGetInteger(attr, 0));
        else if (n == "printer-state") {
            const int s = ippGetInteger(attr, 0);
            info.state = s == IPP_PSTATE_STOPPED      ? QueueState::Stopped
                         : s == IPP_PSTATE_PROCESSING ? QueueState::Processing
                                                      : QueueState::Idle;
        } else if (n == "printer-is-accepting-jobs")
            info.accepting = ippGetBoolean(attr, 0) != 0;
        else if (n == "queued-job-count")
            info.queuedJobs = ippGetInteger(attr, 0);
        else if (n == "printer-state-reasons")
            for (int i = 0; i < ippGetCount(attr); ++i)
                if (const char* r = ippGetString(attr, i, nullptr))
                    info.reasons.emplace_back(r);
    }
    return info;
}

void AddRequested(ipp_t* request)
{
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kQueueAttributes / sizeof *kQueueAttributes), nullptr,
                  kQueueAttributes);
}

} // namespace

std::vector<QueueInfo> ListLocalQueues(std::string* error)
{
    std::vector<QueueInfo> queues;
    CupsConnection conn;
    if (!conn.IsOpen()) {
        if (error)
            *error = conn.Error();
        return queues;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    AddRequested(request);
    // Only the scheduler's own printers: no classes, no remote or discovered ones.
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type", 0);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_ENUM, "printer-type-mask",
                  CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED);
    ipp_t* response = conn.Request(request);
    if (!response) {
        // No printers at all answers "not found", which is no error.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND && error)
            *error = conn.Error();
        return queues;
    }
    ipp_attribute_t* attr = ippFirstAttribute(response);
    while (attr) {
        while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER)
            attr = ippNextAttribute(response);
        if (!attr)
            break;
        QueueInfo info = ReadQueue(response, attr);
        const unsigned foreign = CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED;
        if (!info.name.empty() && !(info.printerType & foreign))
            queues.push_back(std::move(info));
    }
    ippDelete(response);
    return queues;
}

std::optional<QueueInfo> QueryQueue(const std::string& queue)
{
    CupsConnection conn;
    if (!conn.IsOpen())
        return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = PrinterUri(queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    AddRequested(request);
    ipp_t* response = conn.Request(request);
    if (!response)
        return std::nullopt;
    ipp_attribute_t* attr = ippFirstAttribute(response);
    while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER)
        attr = ippNextAttribute(response);
    std::optional<QueueInfo> result;
    if (attr) {
        QueueInfo info = ReadQueue(response, attr);
        if (info.name.empty())
            info.name = queue;
        result = std::move(info);
    }
    ippDelete(response);
    return result;
}

std::optional<PageGeometry> QueryPageGeometry(const std::string& queue)
{
    CupsConnection conn;
    if (!conn.IsOpen())
        return std::nullopt;
    static const char* const wanted[] = {"media-col-default", "media-default", "printer-resolution-default"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = PrinterUri(queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* response = conn.Request(request);
    if (!response)
        return std::nullopt;

    PageGeometry geo;
    bool haveSize = false;
    if (ipp_attribute_t* col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        if (ipp_attribute_t* sizeAttr = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* size = ippGetCollection(sizeAttr, 0);
            ipp_attribute_t* x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t* y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
            if (x && y) {
                geo.widthHmm = ippGetInteger(x, 0);
                geo.lengthHmm = ippGetInteger(y, 0);
                haveSize = geo.widthHmm > 0 && geo.lengthHmm > 0;
            }
        }
        auto margin = [&](const char* name) {
            ipp_attribute_t* a = ippFindAttribute(media, name, IPP_TAG_INTEGER);
            return a ? ippGetInteger(a, 0) : 0;
        };
        geo.leftHmm = margin("media-left-margin");
        geo.rightHmm = margin("media-right-margin");
        geo.topHmm = margin("media-top-margin");
        geo.bottomHmm = margin("media-bottom-margin");
    }
    if (!haveSize) {
        geo = PageGeometry{};
        if (ipp_attribute_t* m = ippFindAttribute(response, "media-default", IPP_TAG_ZERO)) {
            if (const char* name = ippGetString(m, 0, nullptr)) {
                if (pwg_media_t* pwg = pwgMediaForPWG(name)) {
                    geo.widthHmm = pwg->width;
                    geo.lengthHmm = pwg->length;
                    haveSize = true;
                }
            }
        }
    }
    int xres = 0, yres = 0;
    if (ipp_attribute_t* r = ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        ipp_res_t units;
        xres = ippGetResolution(r, 0, &yres, &units);
        if (units == IPP_RES_PER_CM) {
            xres = static_cast<int>(xres * 2.54 + 0.5);
            yres = static_cast<int>(yres * 2.54 + 0.5);
        }
    }
    geo.xdpi = xres > 0 ? xres : 300;
    geo.ydpi = yres > 0 ? yres : geo.xdpi;
    ippDelete(response);
    if (!haveSize)
        return std::nullopt;
    if (pwg_media_t* pwg = pwgMediaForSize(geo.widthHmm, geo.lengthHmm))
        geo.mediaName = pwg->pwg;
    else {
        char name[128];
        if (pwgFormatSizeName(name, sizeof name, "custom", nullptr, geo.widthHmm, geo.lengthHmm, nullptr))
            geo.mediaName = name;
    }
    return geo;
}

} // namespace tvx::cups

namespace tvx::cups {
namespace {

std::optional<Destination> FromNamedDest(const char* name)
{
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr);
    if (!dest)
        return std::nullopt;
    Destination d;
    d.name = dest->name;
    for (int i = 0; i < dest->num_options; ++i)
        d.options.emplace_back(dest->options[i].name, dest->options[i].value);
    cupsFreeDests(1, dest);
    return d;
}

} // namespace

std::optional<Destination> GetDestination(const std::string& queue)
{
    if (queue.empty())
        return std::nullopt;
    return FromNamedDest(queue.c_str());
}

std::optional<Destination> DefaultDestination() { return FromNamedDest(nullptr); }

} // namespace tvx::cups
