#pragma once
// Watches the input devices under /dev/input for keyboards whose name,
// upper-cased, contains a filter text, and hands every event they produce to
// a handler on a thread of its own. Matched devices are grabbed while the
// grab is on, so their keystrokes reach nobody else (the desktop gets no
// typing from them); other keyboards are never opened. Devices plugged in
// or out while the watcher runs are picked up and dropped (inotify on the
// folder); a device that cannot be opened is logged once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvx::input {

struct KeyEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
};

// The device calls the watcher makes, so tests can stand in for evdev nodes
// (FIFOs that carry input events, with the names the test gives them).
class InputDeviceOps {
public:
    virtual ~InputDeviceOps() = default;
    // Opens for reading, non-blocking; -1 on failure (errno set).
    virtual int Open(const std::string& path);
    virtual bool Name(int fd, const std::string& path, std::string& name);
    virtual bool Grab(int fd, bool on);
    virtual void Close(int fd);
};

class KeyboardWatcher {
public:
    using Handler = std::function<void(const std::string& device, const KeyEvent& event)>;

    explicit KeyboardWatcher(std::string folder = "/dev/input", std::shared_ptr<InputDeviceOps> ops = nullptr);
    ~KeyboardWatcher();
    KeyboardWatcher(const KeyboardWatcher&) = delete;
    KeyboardWatcher& operator=(const KeyboardWatcher&) = delete;

    // Starts the thread. An empty filter takes no device (nothing starts).
    // keepRunning (optional) is asked at least every 200 ms and ends the
    // thread when it says no; onExit (optional) runs on the thread as it ends.
    bool Start(const std::string& filter, Handler handler, std::function<bool()> keepRunning = nullptr,
               std::function<void()> onExit = nullptr);
    void Stop();
    bool IsRunning() const { return thread_.joinable() && !finished_.load(); }

    // Grabbed devices deliver their keys to us only.
    void SetGrab(bool grab);
    bool Grabbing() const { return grab_.load(); }

    // The devices open now (paths), for the operator's diagnostics.
    std::vector<std::string> OpenDevices() const;

private:
    void Run();
    void Scan();
    void TryOpen(const std::string& path);
    void Drop(int fd);
    void ApplyGrab();
    void Wake();

    std::string folder_;
    std::shared_ptr<InputDeviceOps> ops_;
    std::string filter_;
    Handler handler_;
    std::function<bool()> keepRunning_;
    std::function<void()> onExit_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> grab_{true};
    std::atomic<bool> grabChanged_{false};
    int wakeFd_[2] = {-1, -1};
    int inotifyFd_ = -1;

    mutable std::mutex lock_;
    std::map<int, std::string> devices_; // fd -> path
    std::set<std::string> loggedFailures_;
};

} // namespace tvx::input
