#include "platform/mail/SmtpMail.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

namespace tvx::mail {
namespace {

std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string Base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
                           | static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A header value: plain ASCII as it is, anything else as an RFC 2047 word.
std::string HeaderText(const std::string& text)
{
    return IsAscii(text) ? text : "=?UTF-8?B?" + Base64(text) + "?=";
}

// "Name <address>" with the name encoded when needed.
std::string HeaderAddress(const std::string& text)
{
    const size_t lt = text.find('<');
    if (lt == std::string::npos)
        return Trim(text);
    const std::string name = Trim(text.substr(0, lt));
    const std::string address = "<" + MailAddress(text) + ">";
    return name.empty() ? address : HeaderText(name) + " " + address;
}

std::string DateHeader()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long offset = local.tm_gmtoff / 60;
    char buf[80];
    std::snprintf(buf, sizeof buf, "Date: %s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
                  local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

// Host names and addresses only: anything else could change the URL.
bool ValidHost(const std::string& host)
{
    if (host.empty())
        return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (size_t i = 1; i + 1 < host.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.')
                return false;
        return true;
    }
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::string SingleLine(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

std::string MailAddress(const std::string& text)
{
    const size_t lt = text.find('<');
    if (lt == std::string::npos)
        return Trim(text);
    const size_t gt = text.find('>', lt);
    return Trim(text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1));
}

void CMIMEMessage::SetSender(const std::string& sender) { sender_ = Trim(SingleLine(sender)); }

void CMIMEMessage::AddRecipients(const std::string& list)
{
    const std::string line = SingleLine(list);
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = line.find_first_of(";,", start);
        const std::string part = Trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!part.empty())
            recipients_.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void CMIMEMessage::SetSubject(const std::string& subject) { subject_ = SingleLine(subject); }

CSMTP::CSMTP(const std::string& host, int defaultPort) : port_(defaultPort)
{
    std::string h = Trim(host);
    // "name:port" or "[v6]:port"; a bare IPv6 address has several colons.
    const size_t colon = h.rfind(':');
    if (colon != std::string::npos && colon + 1 < h.size()
        && (h.find(':') == colon || (h.front() == '[' && colon > 0 && h[colon - 1] == ']'))) {
        const std::string digits = h.substr(colon + 1);
        bool numeric = digits.size() <= 5;
        for (char c : digits)
            numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
        if (numeric) {
            port_ = std::stoi(digits);
            h.resize(colon);
        }
    }
    if (h.find(':') != std::string::npos && h.front() != '[')
        h = "[" + h + "]";
    host_ = h;
}

bool CSMTP::Send(const CMIMEMessage& message)
{
    lastError_.clear();
    if (!ValidHost(host_) || port_ <= 0 || port_ > 65535) {
        lastError_ = "Invalid SMTP server name: " + host_;
        return false;
    }
    if (message.Recipients().empty()) {
        lastError_ = "No recipient for the mail";
        return false;
    }
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        lastError_ = "The mail client could not be set up";
        return false;
    }
    CURL* c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string url = "smtp://" + host_ + ":" + std::to_string(port_);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds_);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeoutSeconds_);

    const std::string from = "<" + MailAddress(message.Sender()) + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, CurlDeleter> rcpt;
    std::string toHeader = "To: ";
    for (size_t i = 0; i < message.Recipients().size(); ++i) {
        const std::string address = "<" + MailAddress(message.Recipients()[i]) + ">";
        rcpt.reset(curl_slist_append(rcpt.release(), address.c_str()));
        toHeader += (i ? ", " : "") + HeaderAddress(message.Recipients()[i]);
    }
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto addHeader = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
    addHeader(DateHeader());
    if (!message.Sender().empty())
        addHeader("From: " + HeaderAddress(message.Sender()));
    addHeader(toHeader);
    addHeader("Subject: " + HeaderText(message.Subject()));
    {
        std::random_device rd;
        char id[80];
        std::snprintf(id, sizeof id, "Message-ID: <%08x%08x.%ld@tavolux>", rd(), rd(), static_cast<long>(std::time(nullptr)));
        addHeader(id);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(c));
    curl_mimepart* body = curl_mime_addpart(mime.get());
    curl_mime_data(body, message.Body().data(), message.Body().size());
    curl_mime_type(body, "text/plain; charset=UTF-8");
    curl_mime_encoder(body, "quoted-printable");
    for (const std::string& file : message.Attachments()) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (curl_mime_filedata(part, file.c_str()) != CURLE_OK) {
            lastError_ = "The file to attach cannot be read: " + file;
            return false;
        }
        curl_mime_type(part, "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        lastError_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        return false;
    }
    return true;
}

} // namespace tvx::mail
