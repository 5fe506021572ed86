#include "platform/net/AuthExchange.h"

#include <cstring>
#include <nettle/hmac.h>
#include <nettle/memops.h>

namespace tvx::net {
namespace {

constexpr uint8_t kMagic[4] = {'T', 'V', 'X', 'C'};
constexpr uint8_t kVersion = 1;
static_assert(kChallengeSize == sizeof kMagic + 1 + kNonceSize);
static_assert(kChallengeNonceOffset == sizeof kMagic + 1);
constexpr std::string_view kRequestLabel{"tvx-request", 11};
constexpr std::string_view kReplyLabel{"tvx-reply", 9};

class Mac {
public:
    explicit Mac(const SecretKey& key) { hmac_sha256_set_key(&ctx_, kKeySize, key.data()); }
    ~Mac()
    {
        volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx_);
        for (size_t i = 0; i < sizeof ctx_; ++i)
            p[i] = 0;
    }
    void Add(const void* data, size_t n) { hmac_sha256_update(&ctx_, n, static_cast<const uint8_t*>(data)); }
    void Add(std::string_view s) { Add(s.data(), s.size()); }
    void Finish(uint8_t* out) { hmac_sha256_digest(&ctx_, kMacSize, out); }

private:
    hmac_sha256_ctx ctx_;
};

void PutU16(uint8_t* p, size_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

size_t GetU16(const uint8_t* p) { return static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8); }

// The signed part of a request: service length, service, payload length, payload.
std::vector<uint8_t> RequestBody(std::string_view service, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> body;
    body.reserve(3 + service.size() + payload.size() + kMacSize);
    body.push_back(static_cast<uint8_t>(service.size()));
    body.insert(body.end(), service.begin(), service.end());
    uint8_t len[2];
    PutU16(len, payload.size());
    body.insert(body.end(), len, len + 2);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

void SignRequest(const SecretKey& key, const uint8_t* nonce, std::span<const uint8_t> body, uint8_t* mac)
{
    Mac m(key);
    m.Add(kRequestLabel);
    m.Add(nonce, kNonceSize);
    m.Add(body.data(), body.size());
    m.Finish(mac);
}

void SignReply(const SecretKey& key, const uint8_t* nonce, const uint8_t* requestMac, const uint8_t* lenBytes,
               std::span<const uint8_t> payload, uint8_t* mac)
{
    Mac m(key);
    m.Add(kReplyLabel);
    m.Add(nonce, kNonceSize);
    m.Add(requestMac, kMacSize);
    m.Add(lenBytes, 2);
    m.Add(payload.data(), payload.size());
    m.Finish(mac);
}

ExchangeResult FromIo(IoResult r)
{
    switch (r) {
    case IoResult::Ok: return ExchangeResult::Ok;
    case IoResult::TimedOut: return ExchangeResult::TimedOut;
    case IoResult::Closed: return ExchangeResult::Refused;
    case IoResult::Stopped:
    case IoResult::Failed: return ExchangeResult::Refused;
    }
    return ExchangeResult::Failed;
}

AuthSession::Next SessionFromIo(IoResult r)
{
    switch (r) {
    case IoResult::Ok: return AuthSession::Next::Request;
    case IoResult::Closed: return AuthSession::Next::Closed;
    case IoResult::TimedOut: return AuthSession::Next::TimedOut;
    case IoResult::Stopped: return AuthSession::Next::Stopped;
    case IoResult::Failed: return AuthSession::Next::Failed;
    }
    return AuthSession::Next::Failed;
}

} // namespace

std::vector<uint8_t> SignedRequest(const SecretKey& key, const uint8_t* nonce, std::string_view service,
                                   std::span<const uint8_t> payload)
{
    std::vector<uint8_t> frame = RequestBody(service, payload);
    uint8_t mac[kMacSize];
    SignRequest(key, nonce, frame, mac);
    frame.insert(frame.end(), mac, mac + kMacSize);
    return frame;
}

const char* DescribeExchangeResult(ExchangeResult result)
{
    switch (result) {
    case ExchangeResult::Ok: return "ok";
    case ExchangeResult::NoConnection: return "cannot connect";
    case ExchangeResult::TimedOut: return "no answer in time";
    case ExchangeResult::Refused: return "refused";
    case ExchangeResult::BadReply: return "reply not authentic";
    case ExchangeResult::Failed: return "local failure";
    }
    return "unknown";
}

const char* DescribeSessionNext(AuthSession::Next next)
{
    switch (next) {
    case AuthSession::Next::Request: return "request";
    case AuthSession::Next::Closed: return "closed by the client";
    case AuthSession::Next::TimedOut: return "request not complete within the time-out";
    case AuthSession::Next::Stopped: return "stopped";
    case AuthSession::Next::Malformed: return "malformed request";
    case AuthSession::Next::BadAuth: return "request not signed with the installation's key";
    case AuthSession::Next::WrongService: return "request for another service";
    case AuthSession::Next::Failed: return "socket error";
    }
    return "unknown";
}

ExchangeResult Exchange(const Endpoint& endpoint, const SecretKey& key, std::string_view service,
                        std::span<const uint8_t> request, std::vector<uint8_t>& reply,
                        std::chrono::milliseconds timeout)
{
    if (!key.IsSet() || service.size() > kMaxServiceName || request.size() > kMaxPayload)
        return ExchangeResult::Failed;
    const Deadline deadline = DeadlineIn(timeout);
    Fd fd = Connect(endpoint, deadline);
    if (!fd.valid())
        return Clock::now() >= deadline ? ExchangeResult::TimedOut : ExchangeResult::NoConnection;

    // The challenge cannot be there before the server took the connection:
    // each read below waits first.
    uint8_t challenge[kChallengeSize];
    size_t got = 0;
    if (IoResult r = ReadAtLeast(fd.get(), challenge, sizeof challenge, sizeof challenge, got, deadline, -1,
                                 kAnswerSpin);
        r != IoResult::Ok)
        return FromIo(r);
    if (std::memcmp(challenge, kMagic, sizeof kMagic) != 0 || challenge[4] != kVersion)
        return ExchangeResult::BadReply;
    const uint8_t* nonce = challenge + kChallengeNonceOffset;

    const std::vector<uint8_t> frame = SignedRequest(key, nonce, service, request);
    const uint8_t* requestMac = frame.data() + frame.size() - kMacSize;
    if (IoResult r = WriteAll(fd.get(), frame.data(), frame.size(), deadline); r != IoResult::Ok)
        return FromIo(r);

    // The reply frame (length, payload, code), read as it comes: mostly in
    // one piece. What follows it (the server's next challenge) is not used.
    uint8_t in[2 + kMaxPayload + kMacSize];
    if (IoResult r = ReadAtLeast(fd.get(), in, 2, sizeof in, got, deadline, -1, kAnswerSpin); r != IoResult::Ok)
        return FromIo(r);
    const size_t n = GetU16(in);
    if (n > kMaxPayload)
        return ExchangeResult::BadReply;
    const size_t replySize = 2 + n + kMacSize;
    if (got < replySize) {
        if (IoResult r = ReadExact(fd.get(), in + got, replySize - got, deadline); r != IoResult::Ok)
            return r == IoResult::Closed ? ExchangeResult::BadReply : FromIo(r);
    }
    uint8_t expected[kMacSize];
    SignReply(key, nonce, requestMac, in, std::span<const uint8_t>(in + 2, n), expected);
    if (!memeql_sec(in + 2 + n, expected, kMacSize))
        return ExchangeResult::BadReply;
    reply.assign(in + 2, in + 2 + n);
    return ExchangeResult::Ok;
}

AuthSession::AuthSession(int fd, const SecretKey& key, std::string service, int stopFd)
    : fd_(fd), key_(key), service_(std::move(service)), stopFd_(stopFd)
{
}

bool AuthSession::DrawNonces()
{
    if (!FillRandom(ahead_.data(), ahead_.size()))
        return false;
    aheadCount_ = ahead_.size() / kNonceSize;
    return true;
}

// The challenge bytes for a fresh nonce, which becomes the session's.
bool AuthSession::NewChallenge(uint8_t* challenge)
{
    haveRequest_ = false;
    challenged_ = false;
    if (aheadCount_ == 0 && !DrawNonces())
        return false;
    --aheadCount_;
    std::memcpy(nonce_.data(), ahead_.data() + aheadCount_ * kNonceSize, kNonceSize);
    std::memcpy(challenge, kMagic, sizeof kMagic);
    challenge[4] = kVersion;
    std::memcpy(challenge + kChallengeNonceOffset, nonce_.data(), kNonceSize);
    return true;
}

AuthSession::Next AuthSession::SendChallenge()
{
    uint8_t challenge[kChallengeSize];
    if (!NewChallenge(challenge))
        return Next::Failed;
    challengedAt_ = Clock::now();
    // 21 bytes always fit an idle socket's buffer: this never waits long.
    const IoResult r = WriteAll(fd_, challenge, sizeof challenge, DeadlineIn(std::chrono::milliseconds(1000)));
    if (r != IoResult::Ok)
        return SessionFromIo(r);
    challenged_ = true;
    return Next::Request;
}

IoResult AuthSession::Fill(size_t n, Deadline deadline, Spin spin)
{
    if (in_.size() >= n)
        return IoResult::Ok;
    const size_t have = in_.size();
    in_.resize(kMaxRequestFrame);
    size_t got = 0;
    const IoResult r =
        ReadAtLeast(fd_, in_.data() + have, n - have, kMaxRequestFrame - have, got, deadline, stopFd_, spin);
    in_.resize(have + got);
    return r;
}

AuthSession::Next AuthSession::ReadRequest(std::vector<uint8_t>& request, std::chrono::milliseconds timeout)
{
    if (!challenged_) {
        if (Next n = SendChallenge(); n != Next::Request)
            return n;
    }
    challenged_ = false; // a nonce answers one request only
    haveRequest_ = false;
    const Deadline deadline = challengedAt_ + timeout;
    // The next challenge's nonce is drawn now, while the client works on its
    // answer, so that the reply need not wait for it.
    if (aheadCount_ == 0)
        DrawNonces();

    // The frame, checked part by part as it comes, all within the deadline;
    // mostly it comes in one read. Bytes after it wait for the next request.
    if (IoResult r = Fill(1, deadline, kAnswerSpin); r != IoResult::Ok)
        return SessionFromIo(r);
    const size_t serviceLen = in_[0];
    if (serviceLen > kMaxServiceName)
        return Next::Malformed;
    if (IoResult r = Fill(1 + serviceLen + 2, deadline); r != IoResult::Ok)
        return SessionFromIo(r);
    const size_t payloadLen = GetU16(in_.data() + 1 + serviceLen);
    if (payloadLen > kMaxPayload)
        return Next::Malformed;
    const size_t head = 1 + serviceLen + 2;
    const size_t frame = head + payloadLen + kMacSize; // the payload, then its code
    if (IoResult r = Fill(frame, deadline); r != IoResult::Ok)
        return SessionFromIo(r);
    const uint8_t* mac = in_.data() + head + payloadLen;

    uint8_t expected[kMacSize];
    SignRequest(key_, nonce_.data(), std::span<const uint8_t>(in_.data(), head + payloadLen), expected);
    const bool authentic = memeql_sec(mac, expected, kMacSize);
    const std::string_view service(reinterpret_cast<const char*>(in_.data() + 1), serviceLen);
    const bool ours = service == service_;
    if (authentic && ours) {
        std::memcpy(requestMac_.data(), mac, kMacSize);
        haveRequest_ = true;
        request.assign(in_.begin() + static_cast<std::ptrdiff_t>(head),
                       in_.begin() + static_cast<std::ptrdiff_t>(head + payloadLen));
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(frame));
    if (!authentic)
        return Next::BadAuth;
    return ours ? Next::Request : Next::WrongService;
}

bool AuthSession::SendReply(std::span<const uint8_t> reply, std::chrono::milliseconds timeout)
{
    if (!haveRequest_ || reply.size() > kMaxPayload)
        return false;
    haveRequest_ = false;
    // The reply and, in the same write, the challenge for the next request.
    uint8_t frame[2 + kMaxPayload + kMacSize + kChallengeSize];
    PutU16(frame, reply.size());
    std::memcpy(frame + 2, reply.data(), reply.size());
    SignReply(key_, nonce_.data(), requestMac_.data(), frame, reply, frame + 2 + reply.size());
    size_t n = 2 + reply.size() + kMacSize;
    const bool next = NewChallenge(frame + n);
    if (next)
        n += kChallengeSize;
    challengedAt_ = Clock::now();
    if (WriteAll(fd_, frame, n, DeadlineIn(timeout)) != IoResult::Ok)
        return false;
    challenged_ = next; // else ReadRequest tries again
    return true;
}

} // namespace tvx::net
