#include "platform/ui/OperatorPrompt.h"

namespace tvx::ui {
namespace {
std::mutex g_promptMutex;
std::shared_ptr<OperatorPrompt>& CurrentSlot()
{
    static std::shared_ptr<OperatorPrompt> slot = std::make_shared<ScriptedOperatorPrompt>();
    return slot;
}
} // namespace

OperatorPrompt& OperatorPrompt::Current()
{
    std::lock_guard lock(g_promptMutex);
    return *CurrentSlot();
}

void OperatorPrompt::Install(std::shared_ptr<OperatorPrompt> prompt)
{
    std::lock_guard lock(g_promptMutex);
    if (prompt)
        CurrentSlot() = std::move(prompt);
}

PromptAnswer DefaultAnswer(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok: return PromptAnswer::Ok;
    case PromptButtons::YesNo: return PromptAnswer::No;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel:
    case PromptButtons::RetryCancel: return PromptAnswer::Cancel;
    }
    return PromptAnswer::Cancel;
}

PromptAnswer ScriptedOperatorPrompt::Ask(const PromptRequest& request)
{
    std::function<PromptAnswer(const PromptRequest&)> fallback;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(request);
        for (const auto& [needle, answer] : rules_)
            if (needle.empty() || request.text.find(needle) != std::string::npos)
                return answer;
        fallback = fallback_;
    }
    return fallback ? fallback(request) : DefaultAnswer(request.buttons);
}

void ScriptedOperatorPrompt::AnswerWhenContains(std::string needle, PromptAnswer answer)
{
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(needle), answer);
}

void ScriptedOperatorPrompt::SetFallback(std::function<PromptAnswer(const PromptRequest&)> fallback)
{
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
}

std::vector<PromptRequest> ScriptedOperatorPrompt::Log() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void ScriptedOperatorPrompt::ClearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

size_t ScriptedOperatorPrompt::Count() const
{
    std::lock_guard lock(mutex_);
    return log_.size();
}

} // namespace tvx::ui
