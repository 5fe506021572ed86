#pragma once
// Sony UP150 printers through the vendor library "ctrl150.dll". The driver
// prepares the picture itself (turned, scaled, mirrored, colour-adjusted,
// with mirrored bleed for fit 5) into a top-down RGB buffer, hands the
// library the printer's own colour settings ("sdk" values) and starts the
// print. The library reports the end of a print later, from a thread of its
// own, through a notification function: the notification pump (one thread
// while the driver is loaded) takes those reports from a queue and hands
// each to the notify target of its unit, on which the print thread waits.

#include "image/IplImage.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/threads/Clock.h"
#include "printers/Printer.h"
#include "printers/UP150Api.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::printers {

// A print that hears nothing from the library for this long has timed out.
inline constexpr uint32_t kUP150WaitMs = 5 * 60 * 1000;
inline constexpr int kUP150NoAnswer = 1460;

// The text of a status or notification code.
std::string UP150StatusText(int code);

// The notify target of one unit: the last code the library reported and
// whether a report that ends a wait has come.
class CNotifyWnd {
public:
    // Stores the code; codes 501 to 504, 506 and 507 report progress and
    // do not end a wait.
    void OnNotify(uint32_t message, int code);
    // The code of a report that ended the wait, -2 when none came within ms
    // (on the clock), -1 when the target cannot be waited on.
    int Wait(uint32_t ms, threads::Clock& clock);
    void Reset();
    int LastCode() const;
    // The pump's handle of the target, 0 until the pump has taken it.
    uint64_t Handle() const { return handle_.load(); }

private:
    friend class CMessagePump;
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool signalled_ = false;
    int code_ = 0;
    std::atomic<uint64_t> handle_{0};
};

// The notification pump: one thread that owns the notify targets and hands
// them the library's reports in the order they came.
class CMessagePump {
public:
    static CMessagePump& Instance();
    ~CMessagePump();

    void Start();
    // Stops the thread and joins it; the targets are forgotten.
    void Stop();
    bool Running() const;
    // Has the pump take the target (on its thread) and waits until it has;
    // false when the pump is not running.
    bool RequestWindow(const std::shared_ptr<CNotifyWnd>& target);
    // The library's notification function; context is a target's handle.
    static void Notification(void* context, uint32_t message, int32_t code);
    // Reports handed to a target since the start (for tests).
    uint64_t Delivered() const { return delivered_.load(); }
    std::thread::id ThreadId() const;

private:
    struct Item {
        enum class Kind { Create, Notify, Quit } kind;
        std::shared_ptr<CNotifyWnd> target;
        uint64_t handle = 0;
        uint32_t message = 0;
        int code = 0;
    };
    void Post(Item item);
    void Run();

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::thread thread_;
    bool running_ = false;
    std::map<uint64_t, std::weak_ptr<CNotifyWnd>> targets_; // the pump thread's
    uint64_t nextHandle_ = 1;
    std::atomic<uint64_t> delivered_{0};
};

struct UP150Api {
    GetConnectionInfo_fn GetConnectionInfo = nullptr;
    ReservePrinter_fn ReservePrinter = nullptr;
    ReleasePrinter_fn ReleasePrinter = nullptr;
    InitializePrinter_fn InitializePrinter = nullptr;
    CheckStatus_fn CheckStatus = nullptr;
    SetPrintData_fn SetPrintData = nullptr;
    ColorAdjust_fn ColorAdjust = nullptr;
    SetQuantity_fn SetQuantity = nullptr;
    PrintData_fn PrintData = nullptr;
    StopPrint_fn StopPrint = nullptr;
    GetPrintingNumber_fn GetPrintingNumber = nullptr;
    Print_fn Print = nullptr;
    LutSend_fn LutSend = nullptr;
    LutGet_fn LutGet = nullptr;
    ColorSense_fn ColorSense = nullptr;
};

struct UP150Sdk {
    int red = 0, green = 0, blue = 0, dark = 0, light = 0, sharpness = 0, gamma = 0;
};

class CSonyUP150 : public CPrinter {
public:
    CSonyUP150();
    ~CSonyUP150() override;

    uint32_t GetTypeMask() override { return kFamilySonyUP150; }
    int LoadDriver() override;
    void UnloadDriver() override;
    void Enumerate(bool autoSearch) override;
    CPrinter* GetNext() override;
    void LeaveFamily() override;
    int IsReady() override { return 1; }
    int SpareQuery() override { return 0; }
    int GetMedia(MediaInfo* info, int* mmFlag) override;
    int GetSplitMedia(MediaInfo* info, int* mmFlag) override;
    int PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror) override;
    int PrintSplit(image::CIplImage& image1, image::CIplImage& image2, int fit, int rotation, int centre,
                   int mirror) override;
    std::string GetName() override { return "SonyUP150 " + std::to_string(index_); }
    std::string GetFamily() override { return "SonyUP150"; }
    std::string GetBrand() override { return "Sony Printers"; }
    std::string GetUnitId() override { return std::to_string(index_); }

    // The first status word that is set, as a code; 0 when none is.
    static int StatusCode(const uint8_t status[UP150_STATUS_BYTES]);
    // The picture fitted to the page (W x H) in the page's orientation,
    // mirrored when asked and colour-adjusted (unless adjust is false, when
    // the colours go on as the buffer is filled); false when it cannot be
    // made.
    bool PrepareImage(image::CIplImage& work, image::CIplImage& picture, int pageWidth, int pageHeight, int fit,
                      int mirror, bool adjust = true);
    // The prepared picture into the top-down buffer; without bleed the
    // colour adjustment is applied on the way. False when it could not be.
    bool FillBuffer(image::CIplImage& work, int xpad, int ypad, int fit, uint8_t* buffer, size_t rowBytes, int rows);
    void ReadSdkSettings(const std::string& path, bool write);
    void LoadSdkSettings();

    static void SetClock(threads::Clock* clock); // null: the system clock
    static const std::vector<CPrinter*>& Units();
    const UP150Sdk& Sdk() const { return sdk_; }
    const std::shared_ptr<CNotifyWnd>& Window() const { return window_; }
    int Index() const { return index_; }

protected:
    virtual std::string ClassName() const { return "CSonyUP150"; }

private:
    int Print(image::CIplImage& image1, image::CIplImage* image2, bool split, int fit, int centre, int mirror);
    int QueryMedia(int kind, MediaInfo* info);

    std::array<uint8_t, UP150_CONNECTION_BYTES> connection_{};
    std::shared_ptr<CNotifyWnd> window_;
    int index_ = 0;
    UP150Sdk sdk_;
};

} // namespace tvx::printers
