// A stand-in layout editor: connects to the socket named by
// TAVOLUX_EDITOR_SOCKET, says hello and acknowledges every command frame,
// appending one line per frame to the file FAKE_EDITOR_LOG:
//   <command> <size> <first text> | <second text> | <number1> <number2> <integer>
// (texts and numbers only for 524-byte blocks). Its pid is appended to
// FAKE_EDITOR_PIDS when set. FAKE_EDITOR_MODE changes its manners:
//   hang        never acknowledges
//   nohello     connects but never says hello
//   noconnect   never connects (sleeps)
//   exit:N      exits after acknowledging N frames
//   reply:N     after acknowledging command N sends its own frame 74 "done"
//   late        acknowledges each frame after 300 ms

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0)
            return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* p, size_t n)
{
    char* c = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, c, n);
        if (r <= 0)
            return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool SendFrame(int fd, uint32_t command, const void* data, uint32_t size)
{
    uint8_t head[8];
    Put32(head, command);
    Put32(head + 4, size);
    return WriteAll(fd, head, 8) && (size == 0 || WriteAll(fd, data, size));
}

} // namespace

int main()
{
    const char* socketPath = std::getenv("TAVOLUX_EDITOR_SOCKET");
    const char* logPath = std::getenv("FAKE_EDITOR_LOG");
    const std::string mode = std::getenv("FAKE_EDITOR_MODE") ? std::getenv("FAKE_EDITOR_MODE") : "";
    if (const char* pids = std::getenv("FAKE_EDITOR_PIDS")) {
        if (FILE* f = std::fopen(pids, "a")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
        }
    }
    if (!socketPath)
        return 2;
    if (mode == "noconnect") {
        ::sleep(60);
        return 0;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 3;
    if (mode == "nohello") {
        ::sleep(60);
        return 0;
    }
    SendFrame(fd, 0x4F4C4548, nullptr, 0);
    int exitAfter = mode.rfind("exit:", 0) == 0 ? std::atoi(mode.c_str() + 5) : -1;
    int replyOn = mode.rfind("reply:", 0) == 0 ? std::atoi(mode.c_str() + 6) : -1;
    uint32_t index = 0;
    for (;;) {
        uint8_t head[8];
        if (!ReadAll(fd, head, 8))
            return 0;
        const uint32_t command = Get32(head), size = Get32(head + 4);
        if (size > 65536)
            return 4;
        std::string block(size, '\0');
        if (size && !ReadAll(fd, block.data(), size))
            return 0;
        if (logPath) {
            if (FILE* f = std::fopen(logPath, "a")) {
                std::fprintf(f, "%u %u", command, size);
                if (size == 524) {
                    float a, b;
                    int32_t v;
                    std::memcpy(&a, block.data() + 512, 4);
                    std::memcpy(&b, block.data() + 516, 4);
                    std::memcpy(&v, block.data() + 520, 4);
                    std::fprintf(f, " %s | %s | %g %g %d", block.c_str(), block.c_str() + 256, a, b, v);
                }
                std::fprintf(f, "\n");
                std::fclose(f);
            }
        }
        if (mode == "hang")
            continue;
        if (mode == "late")
            ::usleep(300000);
        uint8_t ack[4];
        Put32(ack, index++);
        SendFrame(fd, 0x004B4341, ack, 4);
        if (static_cast<int>(command) == replyOn)
            SendFrame(fd, 74, "done", 4);
        if (exitAfter >= 0 && static_cast<int>(index) >= exitAfter)
            return 0;
    }
}
