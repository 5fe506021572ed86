#pragma once
// Qt bindings of the UI stand-ins: the dispatcher woken through the Qt event
// loop, and message boxes shown one at a time on the UI thread.

#include "platform/ui/OperatorPrompt.h"

#include <functional>
#include <mutex>

class QWidget;

namespace tvx::ui {

// Attaches UiDispatcher::Instance() to the running QApplication's thread.
// Call on the UI thread after the QApplication exists. alsoOnWake runs (on
// the queuing thread) each time work is queued, after the Qt event is posted.
void AttachDispatcherToQt(std::function<void()> alsoOnWake = {});

class QtOperatorPrompt final : public OperatorPrompt {
public:
    using OperatorPrompt::Ask;
    PromptAnswer Ask(const PromptRequest& request) override;
    // Parent of the boxes (the main window); may be null.
    void SetParent(QWidget* parent) { parent_ = parent; }

private:
    PromptAnswer ShowOnUiThread(const PromptRequest& request);
    std::mutex oneAtATime_;
    QWidget* parent_ = nullptr;
};

} // namespace tvx::ui
