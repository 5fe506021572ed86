#include "app/StationLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace tvx::app {

StationLock::~StationLock() { Release(); }

bool StationLock::Acquire(const std::string& root, std::string& error)
{
    Release();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    const std::string path = root + "Tavolux.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "The station lock " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char pid[32] = {0};
        const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        if (err == EWOULDBLOCK) {
            std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
                holder.pop_back();
            error = "Another Tavolux station is already running with the station folder " + root
                    + (holder.empty() ? std::string() : " (process " + holder + ")") + ".";
        } else {
            error = "The station lock " + path + " cannot be taken: " + std::strerror(err);
        }
        return false;
    }
    // The holder's pid, for the message a refused second start shows.
    const std::string self = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, self.data(), self.size(), 0);
    fd_ = fd;
    return true;
}

void StationLock::Release()
{
    if (fd_ < 0)
        return;
    ::close(fd_); // closing the description ends the lock
    fd_ = -1;
}

} // namespace tvx::app
