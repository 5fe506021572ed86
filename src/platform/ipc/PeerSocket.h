#pragma once
// A local socket for one known peer process: an AF_UNIX listener in a private
// folder (mode 0700) made for it, connections accepted only from the expected
// process (checked with SO_PEERCRED), and framed messages with time-outs.
//
// A frame is a 32-bit command number, a 32-bit size and that many bytes,
// little-endian.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tvx::ipc {

struct Frame {
    uint32_t command = 0;
    std::vector<uint8_t> data;
};

// The largest frame body either side accepts.
inline constexpr uint32_t kMaxFrameBytes = 64 * 1024;

class PeerListener {
public:
    PeerListener() = default;
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    // Makes the private folder (under $XDG_RUNTIME_DIR, else $TMPDIR, else
    // /tmp) and listens on "<folder>/<name>". False on failure.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Waits up to ms for a connection from process pid; connections from
    // any other process are closed at once. -1 on time-out.
    int AcceptFrom(pid_t pid, uint32_t ms);

private:
    int fd_ = -1;
    std::string folder_;
    std::string path_;
};

// Both false on time-out, end of stream, error or a frame that is too big.
bool WriteFrame(int fd, const Frame& frame, uint32_t ms);
bool ReadFrame(int fd, Frame& frame, uint32_t ms);

} // namespace tvx::ipc
