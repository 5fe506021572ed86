/*
 * Points the SCSI layer's singleton at a fake bus and a virtual clock for the length of one test.
 * Notices and questions from the driver land in one list in the order they came, and questions are
 * answered from a queue filled beforehand. A derived fixture has to run this SetUp before it
 * touches the bus, which is created there.
 */
#pragma once
// Shared set-up of the SCSI printer tests: a fake bus in the SCSI layer, a
// virtual clock, a message sink that records and answers, and the profile.

#include "FakeScsi.h"
#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/registry/RegistryStore.h"
#include "printers/PrinterMgr.h"
#include "printers/ScsiPrt.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tvx::test {

class RecordingSink : public printers::CPrinterMgr {
public:
    RecordingSink() : CPrinterMgr(std::vector<std::string>{}) {}
    void ShowMessage(const std::string& text, int code, const std::string& name) override
    {
        messages.push_back({text, code, name});
    }
    bool AskYesNo(const std::string& text, int code, const std::string& name) override
    {
        messages.push_back({text, code, name});
        // Runs before the answer is taken, so a callback can repair the fake device, or queue an
        // answer, ahead of the retry.
        if (onAsk)
            onAsk();
        // With no answer queued the question counts as No, which ends a retry loop instead of
        // repeating it.
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    struct Message {
        std::string text;
        int code;
        std::string printer;
    };
    std::vector<Message> messages;
    std::deque<bool> answers;
    std::function<void()> onAsk;
};

class ScsiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        printers::RegisterPrinterClasses();
        bus = std::make_shared<fakes::FakeScsiBus>();
        printers::CAspi::Instance().SetTransport(bus);
        printers::CAspi::Instance().SetClock(&clock);
        profile::SetText(profile::print::SCSITargets, "[0][2]");
    }
    void TearDown() override
    {
        // The layer outlives the fixture; without this it would keep a pointer to a clock that is
        // destroyed with the test.
        printers::CAspi::Instance().SetTransport(nullptr);
        printers::CAspi::Instance().SetClock(nullptr);
    }

    // Each test has its own settings store.
    TempDir dir;
    // Declared after dir and before app: the store needs the directory's path and app takes the
    // store's address, and they are destroyed in reverse.
    registry::RegistryStore store{dir.file("settings.reg")};
    app::CKeyWinApp app{&store};
    threads::VirtualClock clock;
    std::shared_ptr<fakes::FakeScsiBus> bus;
    RecordingSink sink;
};

} // namespace tvx::test
