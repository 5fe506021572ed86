// The Qt bindings: work from workers runs on the UI thread through the event
// loop, and workers' message boxes come one at a time.

#include "platform/ui/QtUi.h"
#include "platform/ui/UiDispatcher.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tvx::ui;

TEST(QtUi, WorkerCallRunsOnTheUiThreadThroughTheEventLoop)
{
    AttachDispatcherToQt();
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> onUi{false}, ok{false};
    std::thread worker([&] {
        ok = UiDispatcher::Instance().call([&] { onUi = std::this_thread::get_id() == uiThread; });
        UiDispatcher::Instance().post([] { QApplication::quit(); });
    });
    QTimer::singleShot(5000, [] { QApplication::quit(); }); // safety net
    QApplication::exec();
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(onUi);
    UiDispatcher::Instance().Detach();
}

TEST(QtUi, WorkersBoxesComeOneAtATimeAndAnswerBack)
{
    QApplication::setQuitOnLastWindowClosed(false); // no main window here: a closed box must not end the loop
    AttachDispatcherToQt();
    QtOperatorPrompt prompt;
    std::atomic<int> finished{0};
    int mostVisible = 0;
    int answered = 0;

    // The operator: answers the visible box with "Yes" a little after it appears.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        int visible = 0;
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) {
                ++visible;
                box = b;
            }
        mostVisible = std::max(mostVisible, visible);
        if (box) {
            EXPECT_EQ(box->windowTitle().toStdString(), "Stampante");
            box->button(QMessageBox::Yes)->click();
            ++answered;
        }
        if (finished == 3)
            QApplication::quit();
    });
    operatorHand.start(20);

    std::vector<std::thread> workers;
    std::atomic<int> yes{0};
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&, i] {
            if (prompt.Ask("Riprovare la stampa " + std::to_string(i) + "?", "Stampante", PromptButtons::YesNo,
                           PromptIcon::Question) == PromptAnswer::Yes)
                ++yes;
            ++finished;
        });
    QTimer::singleShot(10000, [] { QApplication::quit(); }); // safety net
    QApplication::exec();
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(yes.load(), 3);
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(mostVisible, 1);
    UiDispatcher::Instance().Detach();
}

TEST(QtUi, BoxAskedWhileClosingGetsTheCautiousAnswer)
{
    AttachDispatcherToQt();
    UiDispatcher::Instance().BeginClosing();
    QtOperatorPrompt prompt;
    PromptAnswer answer = PromptAnswer::Yes;
    std::thread worker([&] { answer = prompt.Ask("Chiudere?", "Tavolux", PromptButtons::YesNo); });
    worker.join();
    EXPECT_EQ(answer, PromptAnswer::No);
    UiDispatcher::Instance().Detach();
}
