// One print end to end: the demo station seeded on a fresh root, started
// headless with the embedded database and the JPEG-file printer; the
// acquisition stand-in writes a frame of two photos; the frame count reaches
// the control bar, the keypad chooses the frame, print button 0 queues the
// job, the spooler prints it into "PrintOut/", the printed counter and
// "Story" count it, and "Chiudi" ends the station with exit code 0.

#include "PrintedPage.h"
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
#include <QImage>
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

// The golden picture of the printed page, a tenth of its size.
constexpr int kGoldenScale = 10;
const char* kGolden = TVX_TEST_DATA_DIR "/e2e-page.png";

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

    // Keys pressed while another is held, as on a keyboard: "+" under Shift
    // and then "-" with Shift still down each count.
    QWidget* keys = frame->centralWidget();
    QTest::keyPress(keys, Qt::Key_Shift);
    QTest::keyPress(keys, Qt::Key_Plus, Qt::ShiftModifier);
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "2");
    QTest::keyRelease(keys, Qt::Key_Plus, Qt::ShiftModifier);
    QTest::keyPress(keys, Qt::Key_Minus, Qt::ShiftModifier);
    EXPECT_EQ(frame->ControlBar()->CopiesText(), "1");
    QTest::keyRelease(keys, Qt::Key_Minus, Qt::ShiftModifier);
    QTest::keyRelease(keys, Qt::Key_Shift);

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
    ASSERT_GT(page.GetWidth(), page.GetHeight());
    const e2e::SlotCentres centres = e2e::ReadSlotCentres(page);
    const e2e::Colour c1 = e2e::PhotoCentre(photo1), c2 = e2e::PhotoCentre(photo2);
    EXPECT_LT(e2e::Distance(centres.left, c1), 30) << centres.left.r << " " << centres.left.g << " " << centres.left.b;
    EXPECT_LT(e2e::Distance(centres.right, c2), 30) << centres.right.r << " " << centres.right.g << " " << centres.right.b;
    EXPECT_GT(e2e::Distance(c1, c2), 60);  // the two photos differ, so each slot shows its own

    // The whole page against its golden picture (the photos are the same at
    // every run: they follow from the frame counter and the channel).
    const int goldenWidth = page.GetWidth() / kGoldenScale, goldenHeight = page.GetHeight() / kGoldenScale;
    const QImage reduced = e2e::Reduced(page, goldenWidth, goldenHeight);
    const QImage golden(kGolden);
    const e2e::GoldenDifference diff = e2e::CompareWithGolden(reduced, golden.convertToFormat(QImage::Format_RGB32));
    const bool close = !golden.isNull() && diff.sameSize && diff.mean < 3 && diff.worstSquare < 12;
    if (!close) {
        const std::string actual = fsys::absolute("e2e-page.actual.png").string();
        reduced.save(QString::fromStdString(actual));
        ADD_FAILURE() << "the printed page differs from " << kGolden << ": "
                      << (golden.isNull() ? std::string("the golden picture is missing")
                                          : diff.Describe(page.GetWidth(), page.GetHeight(), goldenWidth,
                                                          goldenHeight))
                      << "; the page as printed, reduced, is " << actual;
    }
    std::printf("printed page against the golden: %s\n",
                diff.Describe(page.GetWidth(), page.GetHeight(), goldenWidth, goldenHeight).c_str());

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
