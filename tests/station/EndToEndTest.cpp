// One print end to end: the demo station seeded on a fresh root, started
// headless with the embedded database and the JPEG-file printer; the
// acquisition stand-in writes a frame of two photos; the frame count reaches
// the control bar, the keypad chooses the frame, print button 0 queues the
// job, the spooler prints it into "PrintOut/", the printed counter and
// "Story" count it, and "Chiudi" ends the station with exit code 0.

#include "TestEnv.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "image/IplImage.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/registry/RegistryStore.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/SharedDatabase.h"
#include "station/CtrlBar.h"
#include "station/MainFrame.h"
#include "station/TavoluxApp.h"
#include "controls/ButtonST.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tvx;
using namespace tvx::station;
namespace fsys = std::filesystem;

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

struct Colour {
    double b = 0, g = 0, r = 0;
};

// The mean colour of a square of half-side h around (x, y), y counted from the top.
Colour Mean(const image::CIplImage& img, int x, int y, int h)
{
    Colour c;
    int n = 0;
    for (int yy = y - h; yy <= y + h; ++yy) {
        const uint8_t* row = img.GetRowPtr(img.GetHeight() - 1 - yy);
        for (int xx = x - h; xx <= x + h; ++xx) {
            const uint8_t* p = row + xx * img.GetChannels();
            c.b += p[0];
            c.g += p[1];
            c.r += p[2];
            ++n;
        }
    }
    c.b /= n;
    c.g /= n;
    c.r /= n;
    return c;
}

double Distance(const Colour& a, const Colour& b)
{
    return std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)});
}

TEST(EndToEnd, AFrameOfTwoPhotosIsPrintedOnce)
{
    test::TempDir dir;
    const std::string root = dir.file("root") + "/";
    const std::string registry = dir.file("registry.reg");
    fsys::create_directories(root);
    setenv("TAVOLUX_ROOT", root.c_str(), 1);
    setenv("TAVOLUX_REGISTRY", registry.c_str(), 1);
    // The JPEG-file printer is the station's only printer: no CUPS scheduler
    // (scripts/test runs one for the CUPS tests) lends it a queue.
    setenv("CUPS_SERVER", dir.file("no-cups.sock").c_str(), 1);
    ASSERT_EQ(Shell(std::string("\"") + TAVOLUX_SEED_EXE + "\" \"" + dir.file("program") + "\" >/dev/null"), 0);

    registry::RegistryStore store(registry);
    CTavoluxApp app(&store);
    app.SetRegistryKey("Orvenda");
    app.SetAppName("Tavolux");
    profile::SetText(profile::print::SpoolTime, "300");
    ASSERT_TRUE(app.InitInstance());
    auto prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    prompt->AnswerWhenContains("Confermi", ui::PromptAnswer::Yes);
    prompt->AnswerWhenContains("Eliminare", ui::PromptAnswer::No);
    ui::OperatorPrompt::Install(prompt);
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->CurrentDocument(), nullptr);

    // A frame of two photos from the acquisition stand-in.
    const auto acquired = std::chrono::steady_clock::now();
    ASSERT_EQ(Shell(std::string("\"") + TAVOLUX_ACQUIRE_EXE + "\" --frames 1 >/dev/null"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ControlBar()->AcquiredText() == "1"; }, 20000));
    const double toBar =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - acquired).count();
    std::printf("photo row to the control bar: %.0f ms\n", toBar);

    // The keypad chooses it; the slots take its photos.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QTest::keyClick(frame->centralWidget(), Qt::Key_1);
    QTest::keyClick(frame->centralWidget(), Qt::Key_Return);
    ASSERT_EQ(frame->CurrentFrameIndex(), 0);

    // Print button 0.
    QTest::mouseClick(frame->ControlBar()->Button(CCtrlBar::IDC_PRINT0), Qt::LeftButton);
    bool started = false;
    for (const auto& r : prompt->Log())
        started = started || r.text == "Stampa avviata";
    ASSERT_TRUE(started);
    const std::string out = root + "PrintOut/";
    auto printed = [&] {
        if (!fsys::exists(out))
            return std::string();
        for (const auto& e : fsys::directory_iterator(out))
            if (e.path().extension() == ".jpg")
                return e.path().string();
        return std::string();
    };
    const bool wrote = QTest::qWaitFor([&] { return !printed().empty(); }, 30000);
    if (!wrote) {
        for (const auto& r : prompt->Log())
            std::printf("asked: %s\n", r.text.c_str());
        odbc::ConnectionLease lease = spooler::OpenSharedDatabase();
        odbc::OdbcStatement st(*lease);
        st.Prepare("SELECT [STATO], [FORMATO_CARTA], [SPOOLERID], [NUMERO_COPIE] FROM [Spooler]");
        st.Execute();
        while (st.Fetch())
            std::printf("job: state %d paper %d spooler %d copies %d\n", st.GetInt(1), st.GetInt(2), st.GetInt(3),
                        st.GetInt(4));
    }
    ASSERT_TRUE(wrote);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ControlBar()->PrintedText() == "1"; }, 10000));

    // The page holds both photos: the centre of each slot shows the centre
    // of its photo, read back from the acquired files themselves.
    QTest::qWait(300);
    image::CIplImage page, photo1, photo2;
    ASSERT_TRUE(page.Load(printed()));
    const std::string photos = root + "db/images/";
    ASSERT_TRUE(photo1.Load(photos + "CAM1/1/acq1.jpg"));
    ASSERT_TRUE(photo2.Load(photos + "CAM2/1/acq1.jpg"));
    const int w = page.GetWidth(), h = page.GetHeight();
    ASSERT_GT(w, h);
    const int unit = h;  // page units: the page height
    const int dy = h / 2 - static_cast<int>(0.04 * unit);
    const int box = h / 50;
    const Colour left = Mean(page, w / 2 - static_cast<int>(0.36 * unit), dy, box);
    const Colour right = Mean(page, w / 2 + static_cast<int>(0.36 * unit), dy, box);
    const Colour c1 = Mean(photo1, photo1.GetWidth() / 2, photo1.GetHeight() / 2, photo1.GetHeight() / 50);
    const Colour c2 = Mean(photo2, photo2.GetWidth() / 2, photo2.GetHeight() / 2, photo2.GetHeight() / 50);
    EXPECT_LT(Distance(left, c1), 30) << left.r << " " << left.g << " " << left.b;
    EXPECT_LT(Distance(right, c2), 30) << right.r << " " << right.g << " " << right.b;
    EXPECT_GT(Distance(c1, c2), 60);  // the two photos differ, so each slot shows its own

    // "Story" counts the print; the job is gone from the queue.
    {
        odbc::ConnectionLease lease = spooler::OpenSharedDatabase();
        odbc::OdbcStatement st(*lease);
        st.Prepare("SELECT SUM([STAMPATE]) FROM [Story]");
        st.Execute();
        ASSERT_TRUE(st.Fetch());
        EXPECT_GE(st.GetInt(1), 1);
        odbc::OdbcStatement q(*lease);
        q.Prepare("SELECT COUNT(*) FROM [Spooler]");
        q.Execute();
        ASSERT_TRUE(q.Fetch());
        EXPECT_EQ(q.GetInt(1), 0);
    }

    // "Chiudi".
    frame->OnCommand(CMainFrame::ID_FILE_CLOSE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 10000));
    EXPECT_EQ(app.ExitInstance(), 0);
}

} // namespace
