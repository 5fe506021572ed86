#pragma once
// Authenticated request and reply over a stream socket.
//
// On every exchange the server speaks first with a challenge: the four bytes
// "TVXC", a version byte (1) and a fresh 16-byte nonce. The client answers
// with its request frame:
//     service length (1 byte, at most 64), service name,
//     payload length (2 bytes, little-endian, at most 1024), payload,
//     HMAC-SHA256 over "tvx-request", the nonce and everything above.
// The server checks the code, then the service name (a listener serves only
// its own), and answers with the reply frame:
//     payload length (2 bytes), payload,
//     HMAC-SHA256 over "tvx-reply", the nonce, the request's code and the above.
// A nonce is never used twice, so a recorded request or reply cannot be
// played again; the reply is bound to the request it answers. A frame that
// is malformed, late or wrongly signed ends the connection without an answer.
// After a reply the server sends the next challenge on the same connection.

#include "platform/net/SecretKey.h"
#include "platform/net/Socket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::net {

inline constexpr size_t kNonceSize = 16;
inline constexpr size_t kMacSize = 32;
inline constexpr size_t kMaxServiceName = 64;
inline constexpr size_t kMaxPayload = 1024;

enum class ExchangeResult {
    Ok,
    NoConnection, // the endpoint could not be reached
    TimedOut,     // no complete answer before the deadline
    Refused,      // the server closed the connection without a reply
    BadReply,     // a reply that is malformed or not signed with our key
    Failed,       // a local error (no random bytes, a payload too large)
};

const char* DescribeExchangeResult(ExchangeResult result);

// How long each side looks for the other's next frame before its thread
// sleeps (see Spin): a program that answers at once does so within tens of
// microseconds (the challenge after the accept, the request after the
// challenge, the reply after the request).
inline constexpr Spin kAnswerSpin{100};

// Client: connects, sends one request to service, reads and checks the reply
// into reply, and closes; everything within timeout.
ExchangeResult Exchange(const Endpoint& endpoint, const SecretKey& key, std::string_view service,
                        std::span<const uint8_t> request, std::vector<uint8_t>& reply,
                        std::chrono::milliseconds timeout);

// The request frame a client sends for the challenge's nonce (kNonceSize
// bytes): what Exchange writes, for callers that drive a socket themselves.
std::vector<uint8_t> SignedRequest(const SecretKey& key, const uint8_t* nonce, std::string_view service,
                                   std::span<const uint8_t> payload);
// The challenge's size on the wire and where its nonce starts.
inline constexpr size_t kChallengeSize = 21;
inline constexpr size_t kChallengeNonceOffset = 5;

// Server side of one accepted connection.
class AuthSession {
public:
    enum class Next {
        Request,     // a request was read and checked
        Closed,      // the client went away (also mid-frame)
        TimedOut,    // the request did not arrive whole within the time-out
        Stopped,     // the stop descriptor was signalled while waiting
        Malformed,   // a frame that breaks the layout
        BadAuth,     // the code does not check out
        WrongService,// a request for another service
        Failed,      // a local or socket error
    };

    // fd stays owned by the caller; stopFd (or -1) cuts waits short.
    AuthSession(int fd, const SecretKey& key, std::string service, int stopFd);

    // Draws the nonces of the next challenges now (a listener can do so
    // before a connection comes, so that its challenge waits for nothing);
    // false when the random source fails.
    bool DrawNonces();
    // The connection to serve, for a session made before its connection.
    void Attach(int fd) { fd_ = fd; }

    // Sends a fresh challenge now (a listener can do so before it hands the
    // connection to its thread); ReadRequest sends one itself otherwise.
    Next SendChallenge();
    // Reads the client's request to the current challenge; the whole request
    // must arrive within timeout of the challenge. Looks for it for up to
    // kAnswerSpin before the thread sleeps.
    Next ReadRequest(std::vector<uint8_t>& request, std::chrono::milliseconds timeout);
    // Signs and sends the reply to the request just read, followed by the
    // challenge for the next request.
    bool SendReply(std::span<const uint8_t> reply, std::chrono::milliseconds timeout);

private:
    static constexpr size_t kMaxRequestFrame = 1 + kMaxServiceName + 2 + kMaxPayload + kMacSize;
    bool NewChallenge(uint8_t* challenge);
    // Reads until at least n bytes of the request are in in_.
    IoResult Fill(size_t n, Deadline deadline, Spin spin = Spin::zero());

    int fd_;
    SecretKey key_;
    std::string service_;
    int stopFd_;
    bool challenged_ = false;
    Clock::time_point challengedAt_{};
    std::array<uint8_t, kNonceSize> nonce_{};
    // Nonces drawn ahead for the next challenges, taken from the back.
    std::array<uint8_t, 2 * kNonceSize> ahead_{};
    size_t aheadCount_ = 0;
    std::array<uint8_t, kMacSize> requestMac_{};
    bool haveRequest_ = false;
    std::vector<uint8_t> in_; // read from the client and not yet taken
};

const char* DescribeSessionNext(AuthSession::Next next);

} // namespace tvx::net
