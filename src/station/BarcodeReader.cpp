#include "station/BarcodeReader.h"

#include "app/KeyWinApp.h"
#include "app/WaitThreads.h"
#include "platform/ui/UiDispatcher.h"

#include <cctype>

namespace tvx::station {

CBarcodeReader::CBarcodeReader(std::string folder, std::shared_ptr<input::InputDeviceOps> ops)
    : watcher_(std::move(folder), std::move(ops))
{
}

CBarcodeReader::~CBarcodeReader()
{
    Stop();
    // Nobody waits on a reader that is gone.
    codeEvent_.Set();
}

void CBarcodeReader::Start(std::function<void()> onEvent, const std::string& part, int limit)
{
    Stop();
    onEvent_ = std::move(onEvent);
    filter_.clear();
    for (char c : part)
        filter_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    {
        std::lock_guard lock(lock_);
        limit_ = limit;
    }
    Clear();
    decoder_.Reset();
    if (filter_.empty())
        return;
    app::CWaitThreads* registry = nullptr;
    if (app::CKeyWinApp* a = app::AfxGetApp())
        registry = &a->ThreadRegistry();
    if (registry && !registry->Enter())
        return; // the station is stopping
    watcher_.SetGrab(enabled_);
    const bool started = watcher_.Start(
        filter_, [this](const std::string& device, const input::KeyEvent& e) { OnInput(device, e); },
        registry ? std::function<bool()>([registry] { return registry->IsRunning(); }) : nullptr,
        registry ? std::function<void()>([registry] { registry->Leave(); }) : nullptr);
    if (!started && registry)
        registry->Leave();
}

void CBarcodeReader::Stop() { watcher_.Stop(); }

void CBarcodeReader::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    watcher_.SetGrab(enabled);
    if (!enabled)
        decoder_.Reset();
}

void CBarcodeReader::OnInput(const std::string&, const input::KeyEvent& event)
{
    if (!enabled_)
        return;
    if (auto code = decoder_.Feed(event.type, event.code, event.value))
        Queue(std::move(*code));
}

void CBarcodeReader::Queue(std::string code)
{
    {
        std::lock_guard lock(lock_);
        queue_.push_back(std::move(code));
        if (limit_ > 0 && static_cast<int>(queue_.size()) > limit_)
            queue_.pop_front();
        codeEvent_.Set();
    }
    if (onEvent_)
        ui::UiDispatcher::Instance().post(onEvent_);
}

bool CBarcodeReader::GetCode(std::string& code, bool wait)
{
    if (wait)
        codeEvent_.WaitForever();
    std::lock_guard lock(lock_);
    if (queue_.empty())
        return false;
    code = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty())
        codeEvent_.Reset();
    return true;
}

void CBarcodeReader::SetMaxQueue(int limit)
{
    std::lock_guard lock(lock_);
    limit_ = limit;
    if (limit_ > 0) {
        while (static_cast<int>(queue_.size()) > limit_)
            queue_.pop_front();
        if (queue_.empty())
            codeEvent_.Reset();
    }
}

int CBarcodeReader::GetMaxQueue() const
{
    std::lock_guard lock(lock_);
    return limit_;
}

bool CBarcodeReader::IsEmpty() const
{
    std::lock_guard lock(lock_);
    return queue_.empty();
}

void CBarcodeReader::Clear()
{
    std::lock_guard lock(lock_);
    queue_.clear();
    codeEvent_.Reset();
}

} // namespace tvx::station
