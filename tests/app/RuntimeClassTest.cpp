#include "app/KeyWinApp.h"
#include "app/RuntimeClass.h"
#include "platform/ui/OperatorPrompt.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
using namespace tvx;

struct CTestPrinter : app::CObject {
    int value = 42;
};

class RuntimeClassTest : public testing::Test {
protected:
    void SetUp() override { ui::OperatorPrompt::Install(prompt); }
    void TearDown() override { ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>()); }
    test::TempDir dir;
    registry::RegistryStore store{dir.file("registry.reg")};
    app::CKeyWinApp app{&store};
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
};

TEST_F(RuntimeClassTest, CreatesARegisteredClassByItsExactName)
{
    ASSERT_TRUE(app::RegisterRuntimeClass<CTestPrinter>("CTestPrinter"));
    EXPECT_FALSE(app::RegisterRuntimeClass<CTestPrinter>("CTestPrinter")); // the first one stays
    app::CObject* object = nullptr;
    ASSERT_TRUE(app::CreateObjectByClassName("CTestPrinter", object));
    std::unique_ptr<app::CObject> owned(object);
    auto* printer = dynamic_cast<CTestPrinter*>(object);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->value, 42);
    EXPECT_EQ(prompt->Count(), 0u);
}

TEST_F(RuntimeClassTest, UnknownOrWronglyCasedNameShowsTheConfigurationErrorAndLeavesTheOutPointer)
{
    app::RegisterRuntimeClass<CTestPrinter>("CCasePrinter");
    app::CObject sentinel;
    for (const std::string name : {"CNoSuchPrinter", "ccaseprinter", ""}) {
        prompt->ClearLog();
        app::CObject* object = &sentinel;
        EXPECT_FALSE(app::CreateObjectByClassName(name, object));
        EXPECT_EQ(object, &sentinel);
        const auto log = prompt->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].text, "Configuration error: Cannot find runtime class '" + name +
                                   "'. Please add the file with this class to the project or add "
                                   "DECLARE_SERIAL/IMPLEMENT_SERIAL to the class");
        EXPECT_EQ(log[0].caption, "Tavolux");
        EXPECT_EQ(log[0].buttons, ui::PromptButtons::Ok);
    }
}

TEST_F(RuntimeClassTest, CreationThatGivesNothingShowsTheInternalErrorAndStoresNull)
{
    ASSERT_TRUE(app::RegisterRuntimeClass("CBrokenPrinter", []() -> app::CObject* { return nullptr; }));
    ASSERT_TRUE(app::RegisterRuntimeClass("CThrowingPrinter", []() -> app::CObject* { throw 1; }));
    app::CObject sentinel;
    for (const std::string name : {"CBrokenPrinter", "CThrowingPrinter"}) {
        prompt->ClearLog();
        app::CObject* object = &sentinel;
        EXPECT_FALSE(app::CreateObjectByClassName(name, object));
        EXPECT_EQ(object, nullptr);
        const auto log = prompt->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].text, "Internal error: Cannot instantiate object for runtime class '" + name + "'");
    }
}

} // namespace
