#pragma once
// A keyboard-wedge barcode scanner read apart from the ordinary keyboard:
// the input device whose name contains the configured part is taken by the
// station alone (its keystrokes never reach the desktop as typing), each code
// is assembled up to Enter on the reader's own thread, queued, and the main
// frame is told once per code ("WM_BARCODE_EVENT") on the UI thread.

#include "platform/input/BarcodeKeys.h"
#include "platform/input/KeyboardWatcher.h"
#include "platform/threads/Events.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tvx::station {

class CBarcodeReader {
public:
    // The name the main frame's handler is registered under.
    static constexpr const char* kEventMessage = "WM_BARCODE_EVENT";

    // folder: where the input devices are; ops: the device calls (tests).
    explicit CBarcodeReader(std::string folder = "/dev/input", std::shared_ptr<input::InputDeviceOps> ops = nullptr);
    virtual ~CBarcodeReader();
    CBarcodeReader(const CBarcodeReader&) = delete;
    CBarcodeReader& operator=(const CBarcodeReader&) = delete;

    // Begins reading. onEvent runs on the UI thread (posted through the UI
    // dispatcher) once for every queued code. An empty part takes no device.
    // The reader's thread is registered with the application's thread
    // registry and ends when the registry stops.
    void Start(std::function<void()> onEvent, const std::string& part, int limit);
    void Stop();

    // Takes the oldest code; with wait, waits until one is queued.
    bool GetCode(std::string& code, bool wait);
    void SetMaxQueue(int limit);
    int GetMaxQueue() const;
    bool IsEmpty() const;
    void Clear();
    bool IsEnabled() const { return enabled_.load(); }
    // While disabled the scanner is not taken and its keys type as any
    // keyboard's do.
    void SetEnabled(bool enabled);

    // One event of a matched device (the reader's thread).
    void OnInput(const std::string& device, const input::KeyEvent& event);

    // The devices taken now.
    std::vector<std::string> Devices() const { return watcher_.OpenDevices(); }

private:
    void Queue(std::string code);

    input::KeyboardWatcher watcher_;
    input::BarcodeKeyDecoder decoder_;
    std::string filter_;
    std::function<void()> onEvent_;
    mutable std::mutex lock_;
    std::deque<std::string> queue_;
    int limit_ = 0;
    threads::ManualResetEvent codeEvent_;
    std::atomic<bool> enabled_{true};
};

} // namespace tvx::station
