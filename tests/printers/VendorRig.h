#pragma once
// A test's station for one driver family on its fake vendor library: a
// private registry, the application object, the fake, a virtual clock for
// the family's waits, a scripted operator and the printer manager with only
// that family's class.

#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"
#include "printers/PrinterMgr.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tvx::test {

template <class Fake, class Unit>
class VendorRig {
public:
    VendorRig(const char* className, void (*setClock)(threads::Clock*))
        : className_(className), setClock_(setClock), store(dir.file("registry.reg")), app(&store)
    {
        setenv("TAVOLUX_VENDOR_LIBS", TVX_FAKE_VENDOR_DIR, 1);
        printers::RegisterPrinterClasses();
        prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt);
        setClock_(&clock);
    }
    ~VendorRig()
    {
        mgr.reset();
        setClock_(nullptr);
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        unsetenv("TAVOLUX_VENDOR_LIBS");
    }
    int Start()
    {
        mgr = std::make_unique<printers::CPrinterMgr>(std::vector<std::string>{className_}, &clock);
        return mgr->Rescan();
    }
    Unit* Get(int i) { return dynamic_cast<Unit*>(mgr->GetPrinter(i)); }
    // The texts the operator was shown, each after the printer's name.
    std::vector<std::string> Questions()
    {
        std::vector<std::string> out;
        for (const auto& r : prompt->Log())
            out.push_back(r.text);
        return out;
    }

private:
    std::string className_;
    void (*setClock_)(threads::Clock*);

public:
    TempDir dir;
    registry::RegistryStore store;
    app::CKeyWinApp app;
    Fake fake;
    threads::VirtualClock clock;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt;
    std::unique_ptr<printers::CPrinterMgr> mgr;
};

} // namespace tvx::test
