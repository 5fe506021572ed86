#include "platform/input/KeyboardWatcher.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tvx::input {
namespace {

bool IsEventNode(const std::string& name) { return name.rfind("event", 0) == 0; }

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

int InputDeviceOps::Open(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool InputDeviceOps::Name(int fd, const std::string&, std::string& name)
{
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(fd, &dev) < 0)
        return false;
    const char* n = libevdev_get_name(dev);
    name = n ? n : "";
    // Keyboards only: a scanner reports the letter and Enter keys.
    const bool keyboard = libevdev_has_event_type(dev, EV_KEY) && libevdev_has_event_code(dev, EV_KEY, KEY_ENTER);
    libevdev_free(dev);
    return keyboard;
}

bool InputDeviceOps::Grab(int fd, bool on) { return ::ioctl(fd, EVIOCGRAB, on ? 1 : 0) == 0; }
void InputDeviceOps::Close(int fd) { ::close(fd); }

KeyboardWatcher::KeyboardWatcher(std::string folder, std::shared_ptr<InputDeviceOps> ops)
    : folder_(std::move(folder)), ops_(ops ? std::move(ops) : std::make_shared<InputDeviceOps>())
{
}

KeyboardWatcher::~KeyboardWatcher() { Stop(); }

bool KeyboardWatcher::Start(const std::string& filter, Handler handler, std::function<bool()> keepRunning,
                            std::function<void()> onExit)
{
    Stop();
    if (filter.empty())
        return false;
    filter_ = Upper(filter);
    handler_ = std::move(handler);
    keepRunning_ = std::move(keepRunning);
    onExit_ = std::move(onExit);
    if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ >= 0 &&
        ::inotify_add_watch(inotifyFd_, folder_.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE) < 0) {
        std::fprintf(stderr, "tavolux: barcode reader: cannot watch %s for new devices: %s\n", folder_.c_str(),
                     std::strerror(errno));
    }
    stop_ = false;
    finished_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void KeyboardWatcher::Wake()
{
    if (wakeFd_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &b, 1);
    }
}

void KeyboardWatcher::Stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    }
    std::lock_guard lock(lock_);
    for (auto& [fd, path] : devices_) {
        ops_->Grab(fd, false);
        ops_->Close(fd);
    }
    devices_.clear();
    for (int& fd : wakeFd_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    if (inotifyFd_ >= 0) {
        ::close(inotifyFd_);
        inotifyFd_ = -1;
    }
}

void KeyboardWatcher::SetGrab(bool grab)
{
    if (grab_.exchange(grab) != grab) {
        grabChanged_ = true;
        Wake();
    }
}

std::vector<std::string> KeyboardWatcher::OpenDevices() const
{
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const auto& [fd, path] : devices_)
        out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

void KeyboardWatcher::TryOpen(const std::string& path)
{
    {
        std::lock_guard lock(lock_);
        for (const auto& [fd, p] : devices_)
            if (p == path)
                return;
    }
    const int fd = ops_->Open(path);
    if (fd < 0) {
        // Permissions are the usual reason; say it once per device.
        if (loggedFailures_.insert(path).second && errno != ENOENT)
            std::fprintf(stderr, "tavolux: barcode reader: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    std::string name;
    if (!ops_->Name(fd, path, name) || Upper(name).find(filter_) == std::string::npos) {
        ops_->Close(fd);
        return;
    }
    if (grab_ && !ops_->Grab(fd, true) && loggedFailures_.insert(path + "#grab").second)
        std::fprintf(stderr, "tavolux: barcode reader: cannot take %s for the station alone: %s\n", path.c_str(),
                     std::strerror(errno));
    std::lock_guard lock(lock_);
    devices_[fd] = path;
}

void KeyboardWatcher::Drop(int fd)
{
    std::lock_guard lock(lock_);
    auto it = devices_.find(fd);
    if (it == devices_.end())
        return;
    ops_->Close(fd);
    devices_.erase(it);
}

void KeyboardWatcher::Scan()
{
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (IsEventNode(e->d_name))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        TryOpen(folder_ + "/" + n);
}

void KeyboardWatcher::ApplyGrab()
{
    std::lock_guard lock(lock_);
    for (const auto& [fd, path] : devices_)
        ops_->Grab(fd, grab_);
}

void KeyboardWatcher::Run()
{
    Scan();
    std::vector<pollfd> fds;
    std::vector<int> order;
    input_event events[64];
    while (!stop_ && (!keepRunning_ || keepRunning_())) {
        if (grabChanged_.exchange(false))
            ApplyGrab();
        fds.clear();
        order.clear();
        fds.push_back({wakeFd_[0], POLLIN, 0});
        if (inotifyFd_ >= 0)
            fds.push_back({inotifyFd_, POLLIN, 0});
        {
            std::lock_guard lock(lock_);
            for (const auto& [fd, path] : devices_) {
                fds.push_back({fd, POLLIN, 0});
                order.push_back(fd);
            }
        }
        const int n = ::poll(fds.data(), fds.size(), 200);
        if (n <= 0)
            continue;
        size_t i = 0;
        if (fds[i++].revents & POLLIN) {
            char buf[64];
            while (::read(wakeFd_[0], buf, sizeof buf) > 0) {
            }
        }
        if (inotifyFd_ >= 0) {
            if (fds[i++].revents & POLLIN) {
                alignas(inotify_event) char buf[4096];
                ssize_t len;
                bool rescan = false;
                while ((len = ::read(inotifyFd_, buf, sizeof buf)) > 0) {
                    for (char* p = buf; p < buf + len;) {
                        auto* ev = reinterpret_cast<inotify_event*>(p);
                        if (ev->len && IsEventNode(ev->name) && (ev->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO))) {
                            // A node whose permissions change (udev) may open now.
                            loggedFailures_.erase(folder_ + "/" + ev->name);
                            rescan = true;
                        }
                        p += sizeof(inotify_event) + ev->len;
                    }
                }
                if (rescan)
                    Scan();
            }
        }
        for (size_t k = 0; k < order.size(); ++k, ++i) {
            const short re = fds[i].revents;
            if (!re)
                continue;
            const int fd = order[k];
            if (re & (POLLERR | POLLNVAL)) {
                Drop(fd);
                continue;
            }
            std::string path;
            {
                std::lock_guard lock(lock_);
                auto it = devices_.find(fd);
                if (it == devices_.end())
                    continue;
                path = it->second;
            }
            for (;;) {
                const ssize_t got = ::read(fd, events, sizeof events);
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                if (got <= 0) {
                    // Unplugged (ENODEV) or the writer went away.
                    Drop(fd);
                    break;
                }
                const size_t count = static_cast<size_t>(got) / sizeof(input_event);
                for (size_t e = 0; e < count; ++e)
                    handler_(path, KeyEvent{events[e].type, events[e].code, events[e].value});
                if (static_cast<size_t>(got) < sizeof events)
                    break;
            }
        }
    }
    finished_ = true;
    if (onExit_)
        onExit_();
}

} // namespace tvx::input
