#include "platform/ui/UiDispatcher.h"

#include <chrono>

namespace tvx::ui {

UiDispatcher& UiDispatcher::Instance()
{
    static UiDispatcher dispatcher;
    return dispatcher;
}

void UiDispatcher::Attach(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    uiThread_ = std::this_thread::get_id();
    attached_ = true;
    closing_ = false;
}

void UiDispatcher::BeginClosing()
{
    std::deque<std::shared_ptr<Task>> dropped;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
        for (auto& t : dropped)
            t->dropped = true;
    }
    cv_.notify_all();
}

void UiDispatcher::Detach()
{
    BeginClosing();
    std::lock_guard lock(mutex_);
    attached_ = false;
    wake_ = nullptr;
    uiThread_ = {};
}

bool UiDispatcher::IsUiThread() const
{
    std::lock_guard lock(mutex_);
    return attached_ && uiThread_ == std::this_thread::get_id();
}

bool UiDispatcher::IsClosing() const
{
    std::lock_guard lock(mutex_);
    return closing_;
}

bool UiDispatcher::IsAttached() const
{
    std::lock_guard lock(mutex_);
    return attached_;
}

bool UiDispatcher::enqueue(const std::shared_ptr<Task>& task)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (!attached_ || closing_)
            return false;
        queue_.push_back(task);
        wake = wake_;
    }
    cv_.notify_all();
    if (wake)
        wake();
    return true;
}

bool UiDispatcher::call(std::function<void()> fn)
{
    if (IsUiThread()) {
        if (IsClosing())
            return false;
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    if (!enqueue(task))
        return false;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return task->done || task->dropped; });
    return task->done;
}

bool UiDispatcher::post(std::function<void()> fn)
{
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    return enqueue(task);
}

int UiDispatcher::Pump()
{
    int ran = 0;
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || closing_)
                break;
            task = queue_.front();
            queue_.pop_front();
        }
        auto finish = [&] {
            {
                std::lock_guard lock(mutex_);
                task->done = true;
            }
            cv_.notify_all();
        };
        try {
            task->fn();
        } catch (...) {
            finish(); // the caller is released; the UI thread's handler sees the error
            throw;
        }
        finish();
        ++ran;
    }
    return ran;
}

int UiDispatcher::WaitAndPump(uint32_t ms)
{
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue_.empty() || closing_; });
    }
    return Pump();
}

} // namespace tvx::ui
