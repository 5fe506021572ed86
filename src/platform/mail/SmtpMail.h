#pragma once
// Sending one mail message over SMTP: a plain-text body and attached files
// as MIME parts, STARTTLS when the server offers it, a time-out for the whole
// exchange. The stand-in for the SMTP client and MIME message kit.
//
// Header fields are taken as single lines: CR and LF in the sender, the
// recipients or the subject are dropped, so a setting cannot add headers.

#include <string>
#include <vector>

namespace tvx::mail {

class CMIMEMessage {
public:
    // "Name <address>" or a bare address.
    void SetSender(const std::string& sender);
    // Adds every address of a list separated by ';' or ','.
    void AddRecipients(const std::string& list);
    void SetSubject(const std::string& subject);
    // UTF-8 text, lines ended by CR LF.
    void SetBody(const std::string& body) { body_ = body; }
    // A file sent as it is (base64), under its own file name.
    void AttachFile(const std::string& path) { attachments_.push_back(path); }

    const std::string& Sender() const { return sender_; }
    const std::vector<std::string>& Recipients() const { return recipients_; }
    const std::string& Subject() const { return subject_; }
    const std::string& Body() const { return body_; }
    const std::vector<std::string>& Attachments() const { return attachments_; }

private:
    std::string sender_;
    std::vector<std::string> recipients_;
    std::string subject_;
    std::string body_;
    std::vector<std::string> attachments_;
};

class CSMTP {
public:
    // host: a name or address, optionally with ":port" ("[v6]:port" for an
    // IPv6 address); the port is 25 unless given.
    explicit CSMTP(const std::string& host, int defaultPort = 25);
    // The most the whole exchange may take (connection included).
    void SetTimeoutSeconds(long seconds) { timeoutSeconds_ = seconds; }

    // Connects, sends the message and disconnects. False with GetLastError()
    // set on any failure.
    bool Send(const CMIMEMessage& message);
    const std::string& GetLastError() const { return lastError_; }

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    std::string host_;
    int port_ = 25;
    long timeoutSeconds_ = 30;
    std::string lastError_;
};

// The address part of "Name <address>" (the text itself when it has no
// angle brackets), trimmed.
std::string MailAddress(const std::string& text);
// The text with CR and LF removed.
std::string SingleLine(const std::string& text);

} // namespace tvx::mail
