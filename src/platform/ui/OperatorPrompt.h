#pragma once
// Questions and notices to the operator: the stand-in for message boxes shown
// from any thread. Boxes are shown one at a time on the UI thread. The
// scripted prompt answers by text and keeps a log, for tests.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tvx::ui {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Cancel, Yes, No, Retry };

struct PromptRequest {
    std::string text;
    std::string caption;
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
};

class OperatorPrompt {
public:
    virtual ~OperatorPrompt() = default;
    // Shows the box and waits for the operator; callable from any thread.
    virtual PromptAnswer Ask(const PromptRequest& request) = 0;

    PromptAnswer Ask(const std::string& text, const std::string& caption,
                     PromptButtons buttons = PromptButtons::Ok, PromptIcon icon = PromptIcon::None)
    {
        return Ask(PromptRequest{text, caption, buttons, icon});
    }

    // The process's prompt; a ScriptedOperatorPrompt that answers the
    // defaults until the application installs its own.
    static OperatorPrompt& Current();
    static void Install(std::shared_ptr<OperatorPrompt> prompt);
};

// The answer given when nobody can answer (closing, no UI): OK for a notice,
// otherwise the cautious choice (No, Cancel).
PromptAnswer DefaultAnswer(PromptButtons buttons);

// Answers scripted rules, first match wins: a rule matches when its needle is
// part of the text (or empty). Unmatched requests get DefaultAnswer. Every
// request is logged.
class ScriptedOperatorPrompt final : public OperatorPrompt {
public:
    using OperatorPrompt::Ask;
    PromptAnswer Ask(const PromptRequest& request) override;

    void AnswerWhenContains(std::string needle, PromptAnswer answer);
    // Answers computed by a callback (after the rules found no match).
    void SetFallback(std::function<PromptAnswer(const PromptRequest&)> fallback);
    std::vector<PromptRequest> Log() const;
    void ClearLog();
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, PromptAnswer>> rules_;
    std::function<PromptAnswer(const PromptRequest&)> fallback_;
    std::vector<PromptRequest> log_;
};

} // namespace tvx::ui
