#include "platform/ui/QtUi.h"

#include "platform/ui/UiDispatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace tvx::ui {
namespace {

// Lives on the UI thread; a posted wake event makes it pump the dispatcher.
class DispatchPump final : public QObject {
public:
    static constexpr QEvent::Type WakeType = static_cast<QEvent::Type>(QEvent::User + 731);
    bool event(QEvent* e) override
    {
        if (e->type() == WakeType) {
            UiDispatcher::Instance().Pump();
            return true;
        }
        return QObject::event(e);
    }
};

QPointer<DispatchPump> g_pump;

QMessageBox::StandardButtons ButtonsOf(PromptButtons b)
{
    switch (b) {
    case PromptButtons::Ok: return QMessageBox::Ok;
    case PromptButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(PromptIcon i)
{
    switch (i) {
    case PromptIcon::None: return QMessageBox::NoIcon;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Error: return QMessageBox::Critical;
    case PromptIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

PromptAnswer AnswerOf(int button, PromptButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return PromptAnswer::Ok;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    default: return DefaultAnswer(buttons);
    }
}

} // namespace

void AttachDispatcherToQt(std::function<void()> alsoOnWake)
{
    if (!g_pump)
        g_pump = new DispatchPump; // deleted with the process; has no parent on purpose
    QPointer<DispatchPump> pump = g_pump;
    UiDispatcher::Instance().Attach([pump, alsoOnWake] {
        if (pump)
            QCoreApplication::postEvent(pump.data(), new QEvent(DispatchPump::WakeType));
        if (alsoOnWake)
            alsoOnWake();
    });
}

PromptAnswer QtOperatorPrompt::ShowOnUiThread(const PromptRequest& request)
{
    QMessageBox box(IconOf(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), ButtonsOf(request.buttons), parent_);
    return AnswerOf(box.exec(), request.buttons);
}

PromptAnswer QtOperatorPrompt::Ask(const PromptRequest& request)
{
    auto& dispatcher = UiDispatcher::Instance();
    if (dispatcher.IsUiThread())
        return ShowOnUiThread(request);
    // Workers' boxes come one at a time: the next waits until the operator
    // answered the one before.
    std::lock_guard lock(oneAtATime_);
    PromptAnswer answer = DefaultAnswer(request.buttons);
    if (!dispatcher.call([&] { answer = ShowOnUiThread(request); }))
        return DefaultAnswer(request.buttons);
    return answer;
}

} // namespace tvx::ui
