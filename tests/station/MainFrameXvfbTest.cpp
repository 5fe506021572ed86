// The main frame's lock panes (caps, num and scroll lock) against the
// keyboard of a private Xvfb: the server's lock state is changed through its
// keyboard extension, a key reaches the station, and the panes follow.
// Skipped where Xvfb is missing.

#include "DbTestEnv.h"
#include "FreshStation.h"
#include "XServer.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "platform/ui/OperatorPrompt.h"
#include "platform/ui/QtUi.h"
#include "platform/ui/UiDispatcher.h"
#include "station/MainFrame.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) clash with names of the others.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

using namespace tvx;
using namespace tvx::station;

namespace {

station::test::XServer gX;

// The server's lights as its keyboard extension tells them.
bool ServerLight(Display* display, const char* name)
{
    Bool on = False;
    XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &on, nullptr, nullptr);
    return on != False;
}

TEST(MainFrameUnderXvfb, LockPanesFollowTheKeyboard)
{
    if (!station::test::OnXvfb(gX))
        GTEST_SKIP() << "no Xvfb here";
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display* display = x11->display();
    ASSERT_NE(display, nullptr);

    tvx::test::FreshStation station;
    app::CKeyWinApp app(&station.Store());
    ui::AttachDispatcherToQt();
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    tvx::test::TestDatabase db(tvx::test::DbKind::Sqlite);
    ASSERT_TRUE(db.Ok()) << db.Error();
    profile::SetText(profile::database::OdbcDefaultConnection, db.ConnectionString());
    profile::SetText(profile::program::DatabasePath, station.Root() + "db/");
    {
        CMainFrame frame{FrameSlots{}};
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

        const unsigned caps = LockMask;
        const unsigned num = XkbKeysymToModifiers(display, XK_Num_Lock);
        ASSERT_NE(num, 0u);
        struct Case {
            unsigned locked;
            Qt::Key key;
            bool capsOn, numOn;
        } cases[] = {
            {0, Qt::Key_CapsLock, false, false},
            {caps, Qt::Key_CapsLock, true, false},
            {caps | num, Qt::Key_NumLock, true, true},
            {num, Qt::Key_CapsLock, false, true},
            {0, Qt::Key_NumLock, false, false},
        };
        for (const Case& c : cases) {
            XkbLockModifiers(display, XkbUseCoreKbd, caps | num, c.locked);
            XSync(display, False);
            ASSERT_EQ(ServerLight(display, "Caps Lock"), c.capsOn);
            ASSERT_EQ(ServerLight(display, "Num Lock"), c.numOn);
            QTest::keyClick(&frame, c.key);
            const std::string what = "locked " + std::to_string(c.locked);
            EXPECT_EQ(frame.StatusPane(1)->isEnabled(), c.capsOn) << what;
            EXPECT_EQ(frame.StatusPane(2)->isEnabled(), c.numOn) << what;
            EXPECT_FALSE(frame.StatusPane(3)->isEnabled()) << what;
        }
        // Scroll lock has no modifier: its light is set by name.
        XkbSetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), True, True, False, nullptr);
        XSync(display, False);
        ASSERT_TRUE(ServerLight(display, "Scroll Lock"));
        QTest::keyClick(&frame, Qt::Key_ScrollLock);
        EXPECT_TRUE(frame.StatusPane(3)->isEnabled());
        EXPECT_FALSE(frame.StatusPane(1)->isEnabled());
        XkbSetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), True, False, False, nullptr);
        XSync(display, False);
        QTest::keyClick(&frame, Qt::Key_ScrollLock);
        EXPECT_FALSE(frame.StatusPane(3)->isEnabled());
        EXPECT_EQ(frame.StatusPane(1)->text(), "CAP");
        EXPECT_EQ(frame.StatusPane(2)->text(), "NUM");
        EXPECT_EQ(frame.StatusPane(3)->text(), "SCRL");
        frame.CloseUnattended();
    }
    ui::UiDispatcher::Instance().Detach();
}

} // namespace
