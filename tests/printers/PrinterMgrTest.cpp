#include "app/KeyWinApp.h"
#include "app/RuntimeClass.h"
#include "app/WaitThreads.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"
#include "printers/PrinterMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace tvx::printers;
using tvx::threads::VirtualClock;
using tvx::ui::PromptAnswer;
using tvx::ui::ScriptedOperatorPrompt;

namespace {

// Two fake families whose units exist only in memory. Each keeps its units in
// a class-wide list, like the real drivers.
template <int Tag>
class FakeFamily : public CPrinter {
public:
    static inline int unitsToFind = 0;
    static inline std::vector<CPrinter*> units;
    static inline size_t next = 0;
    static inline std::atomic<int> alive{0};
    static inline int enumerations = 0;

    FakeFamily() { ++alive; }
    ~FakeFamily() override { --alive; }
    uint32_t GetTypeMask() override { return Tag == 0 ? 0x100u : 0x200u; }
    std::string GetName() override { return name; }
    int IsReady() override { return ready.load() ? 1 : 0; }
    void Enumerate(bool autoSearch) override
    {
        ++enumerations;
        UnloadDriver();
        for (int i = 0; i < unitsToFind; ++i) {
            auto* u = new FakeFamily<Tag>();
            u->name = (Tag == 0 ? "A" : "B") + std::to_string(i);
            units.push_back(u);
        }
        next = 0;
    }
    CPrinter* GetNext() override { return next < units.size() ? units[next++] : nullptr; }
    void UnloadDriver() override
    {
        for (CPrinter* u : units)
            delete u;
        units.clear();
        next = 0;
    }
    void LeaveFamily() override { std::erase(units, this); }
    static void Reset(int count)
    {
        unitsToFind = count;
        enumerations = 0;
    }

    std::string name;
    std::atomic<bool> ready{true};
};
using FamilyA = FakeFamily<0>;
using FamilyB = FakeFamily<1>;

class MgrFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tvx::app::RegisterRuntimeClass<FamilyA>("CFakeFamilyA");
        tvx::app::RegisterRuntimeClass<FamilyB>("CFakeFamilyB");
        prompt = std::make_shared<ScriptedOperatorPrompt>();
        tvx::ui::OperatorPrompt::Install(prompt);
        FamilyA::Reset(2);
        FamilyB::Reset(1);
    }
    void TearDown() override { tvx::ui::OperatorPrompt::Install(std::make_shared<ScriptedOperatorPrompt>()); }
    std::unique_ptr<CPrinterMgr> Make()
    {
        // A class that is not registered is skipped without a word.
        return std::make_unique<CPrinterMgr>(
            std::vector<std::string>{"CFakeFamilyA", "CNotBuiltHere", "CFakeFamilyB"}, &clock);
    }

    tvx::app::CKeyWinApp app;
    VirtualClock clock;
    std::shared_ptr<ScriptedOperatorPrompt> prompt;
};

std::string Name(CPrinter* p) { return p ? p->GetName() : "(none)"; }

} // namespace

TEST_F(MgrFixture, DiscoversInTableOrderAndHandsOutInRotation)
{
    auto mgr = Make();
    EXPECT_EQ(mgr->Rescan(), 3);
    EXPECT_EQ(Name(mgr->GetPrinter(0)), "A0");
    EXPECT_EQ(Name(mgr->GetPrinter(2)), "B0");
    EXPECT_EQ(mgr->GetPrinter(3), nullptr);
    EXPECT_EQ(mgr->GetPrinter(-1), nullptr);
    EXPECT_EQ(mgr->GetPrinter(0)->Sink(), mgr.get());

    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
        CPrinter* p = mgr->GetFreePrinter();
        order.push_back(Name(p));
        p->Unlock();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A0", "A1", "B0", "A0"}));
    EXPECT_EQ(clock.SteadyMs(), 1000u); // one pause, at the wrap
    EXPECT_EQ(prompt->Count(), 0u);
}

TEST_F(MgrFixture, OneUnitWrapsAndPausesBeforeEverySecondHandOut)
{
    FamilyA::Reset(1);
    FamilyB::Reset(0);
    auto mgr = Make();
    CPrinter* p = mgr->GetFreePrinter(); // discovers on first use
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(clock.SteadyMs(), 0u);
    EXPECT_EQ(mgr->LastHandOut().pausedMs, 0u);
    p->Unlock();
    clock.Advance(500);
    EXPECT_EQ(mgr->GetFreePrinter(), p);
    EXPECT_EQ(clock.SteadyMs(), 1500u);
    EXPECT_EQ(mgr->LastHandOut().returnedMs, 1500u);
    EXPECT_EQ(mgr->LastHandOut().pausedMs, 1000u);
    EXPECT_FALSE(mgr->Pausing());
}

TEST_F(MgrFixture, BusyUnitsKeepTheCallerWaitingOneSecondPerPass)
{
    auto mgr = Make();
    mgr->Rescan();
    std::vector<CPrinter*> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(mgr->GetFreePrinter());
    // All three locked; a fourth caller waits until one is released from another thread.
    std::atomic<CPrinter*> got{nullptr};
    std::thread waiter([&] { got = mgr->GetFreePrinter(); });
    while (clock.Sleeps() < 3)
        std::this_thread::yield();
    EXPECT_EQ(got.load(), nullptr);
    held[1]->Unlock(); // released by a thread that did not take it
    waiter.join();
    EXPECT_EQ(got.load(), held[1]);

    // A unit that is free but not ready is skipped and its lock given back.
    for (CPrinter* p : {held[0], held[2]})
        p->Unlock();
    auto* a0 = static_cast<FamilyA*>(held[0]);
    a0->ready = false;
    got.load()->Unlock();
    for (int i = 0; i < 3; ++i) {
        CPrinter* p = mgr->GetFreePrinter();
        EXPECT_NE(p, a0);
        p->Unlock();
    }
    EXPECT_TRUE(a0->TryLock());
}

TEST_F(MgrFixture, NoPrinterQuestionAutoSearchAndNoAnswer)
{
    FamilyA::Reset(0);
    FamilyB::Reset(0);
    auto mgr = Make();
    prompt->AnswerWhenContains("Nessuna Stampante trovata", PromptAnswer::No);
    EXPECT_EQ(mgr->GetFreePrinter(), nullptr);
    ASSERT_EQ(prompt->Count(), 1u);
    EXPECT_EQ(prompt->Log()[0].text, "\nNessuna Stampante trovata\nProcedere alla ricerca automatica ?");
    EXPECT_EQ(prompt->Log()[0].buttons, tvx::ui::PromptButtons::YesNo);
    // Asked again at the next hand-out, since the list is still empty.
    EXPECT_EQ(mgr->GetFreePrinter(), nullptr);
    EXPECT_EQ(prompt->Count(), 2u);

    // Yes searches again; a unit that appears meanwhile is found.
    prompt->ClearLog();
    auto yesOnce = std::make_shared<ScriptedOperatorPrompt>();
    int asked = 0;
    yesOnce->SetFallback([&](const tvx::ui::PromptRequest&) {
        ++asked;
        FamilyB::Reset(1);
        return PromptAnswer::Yes;
    });
    tvx::ui::OperatorPrompt::Install(yesOnce);
    EXPECT_EQ(mgr->Rescan(), 1);
    EXPECT_EQ(asked, 1);
}

TEST_F(MgrFixture, TrimsToTheLimitAndTheFamilyForgetsTrimmedUnits)
{
    FamilyA::Reset(3);
    FamilyB::Reset(2);
    auto mgr = Make();
    mgr->SetMaxPrinters(4);
    EXPECT_EQ(mgr->Rescan(), 4);
    EXPECT_EQ(Name(mgr->GetPrinter(3)), "B0");
    EXPECT_EQ(FamilyB::units.size(), 1u); // B1 left its family's list and was deleted
    EXPECT_EQ(FamilyA::alive + FamilyB::alive, 4);
    mgr->SetTypeMask(0x200);
    EXPECT_EQ(mgr->Rescan(), 2);
    mgr->SetTypeMask(0);
    prompt->AnswerWhenContains("", PromptAnswer::No);
    EXPECT_EQ(mgr->Rescan(), 0);
    mgr.reset();
    EXPECT_EQ(FamilyA::alive + FamilyB::alive, 0); // unloading deletes every unit once
}

TEST_F(MgrFixture, MessagesShowNameLineBreakAndText)
{
    auto mgr = Make();
    mgr->Rescan();
    CPrinter* p = mgr->GetPrinter(1);
    prompt->AnswerWhenContains("Carta", PromptAnswer::Yes);
    p->Notify("Fine carta", kMsgNotice);
    EXPECT_TRUE(p->Ask("Carta inserita ?", kMsgRetry));
    EXPECT_FALSE(p->Ask("Riprovare ?", kMsgRetry)); // default answer: No
    auto log = prompt->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "A1\nFine carta");
    EXPECT_EQ(log[0].buttons, tvx::ui::PromptButtons::Ok);
    EXPECT_EQ(log[1].buttons, tvx::ui::PromptButtons::YesNo);

    FamilyA lone;
    EXPECT_TRUE(lone.Ask("x", kMsgRetry)); // no sink: yes, and silence
    lone.Notify("x", kMsgNotice);
    EXPECT_EQ(prompt->Count(), 3u);
}

TEST_F(MgrFixture, ListingIsSafeWhileTheLoopThreadRescans)
{
    auto mgr = Make();
    mgr->Rescan();
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::thread loop([&] {
        // The rescans start once the listing runs, so the two overlap.
        while (!reading)
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i)
            mgr->Rescan();
        stop = true;
    });
    int seen = 0;
    do {
        for (int i = 0; i < 3; ++i)
            if (auto l = mgr->DescribePrinter(i)) {
                EXPECT_FALSE(l->name.empty());
                ++seen;
            }
        reading = true;
    } while (!stop);
    loop.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(mgr->DescribePrinter(3), std::nullopt);
}

namespace {

// Waits for a future a bounded time; false when it did not finish.
template <class T>
bool Within(std::future<T>& f, int ms)
{
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

} // namespace

// On the real clock: every unit busy, so a hand-out waits; meanwhile the
// manager answers everything else at once, and a stop of the thread registry
// or the deletion of the manager ends the wait with no unit.
TEST_F(MgrFixture, AWaitingHandOutBlocksNothingAndEndsWithTheStop)
{
    for (const bool byDeletion : {false, true}) {
        SCOPED_TRACE(byDeletion ? "manager deleted" : "thread registry stopped");
        tvx::app::CKeyWinApp localApp; // a registry of its own, running
        auto mgr = std::make_unique<CPrinterMgr>(std::vector<std::string>{"CFakeFamilyA", "CFakeFamilyB"});
        ASSERT_EQ(mgr->Rescan(), 3);
        std::vector<CPrinter*> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(mgr->GetFreePrinter());
        auto waiter = std::async(std::launch::async, [&] { return mgr->GetFreePrinter(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_FALSE(Within(waiter, 0));

        const auto start = std::chrono::steady_clock::now();
        auto others = std::async(std::launch::async, [&] {
            const bool busy = mgr->IsAnyBusy();
            const bool media = mgr->HasMedia(0);
            mgr->SetTypeMask(0xFFFFFFFFu);
            return !busy && media && mgr->Count() == 3 && mgr->DescribePrinter(0).has_value();
        });
        const bool othersInTime = Within(others, 400);
        if (!othersInTime)
            held[0]->Unlock(); // lets a hand-out that holds the list lock finish, so the test ends
        ASSERT_TRUE(othersInTime) << "the manager's operations waited behind the hand-out";
        EXPECT_TRUE(others.get());

        std::future<void> deletion;
        if (byDeletion)
            deletion = std::async(std::launch::async, [&] { mgr.reset(); });
        else
            localApp.ThreadRegistry().StopAndWait(0);
        const bool ended = Within(waiter, 500);
        if (!ended)
            held[1]->Unlock();
        ASSERT_TRUE(ended) << "the hand-out kept waiting";
        EXPECT_EQ(waiter.get(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        if (byDeletion) {
            ASSERT_TRUE(Within(deletion, 2000));
            EXPECT_EQ(FamilyA::alive + FamilyB::alive, 0);
        } else {
            EXPECT_EQ(mgr->GetFreePrinter(), nullptr); // a stopped registry hands out nothing
            for (CPrinter* p : held)
                p->Unlock();
        }
    }
}

TEST(PaperMask, MediaCodesAndSplitBitAreDistinct)
{
    EXPECT_STREQ(MediaName(16), "Supporto");
    EXPECT_STREQ(MediaName(15), "15x22");
    EXPECT_STREQ(MediaName(99), "Undefined");
    const uint32_t mask16 = 1u << 16;
    EXPECT_TRUE(PaperMaskAccepts(mask16, 16));
    EXPECT_FALSE(PaperMaskIsSplit(mask16));
    EXPECT_TRUE(PaperMaskIsSplit(kPaperSplitBit | (1u << 9)));
    EXPECT_FALSE(PaperMaskAccepts(kPaperSplitBit, 16));
    EXPECT_FALSE(PaperMaskAccepts(0xFFFFFFFFu, 31));
}
