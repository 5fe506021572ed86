// The spooler window offscreen on both databases: the job list against the
// queued rows, pause, priority and delete on the selected rows only, the
// refresh keeping selection and scroll position by [ID], a dead database,
// the run gate while the window is open (a scripted loop takes no job) and
// after, the three layouts and the centring, and the buttons' results.

#include "SpoolerTestApp.h"
#include "SpoolerTestSupport.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/ImagePane.h"
#include "controls/ListBoxCtrl.h"
#include "controls/SpoolerDlg.h"
#include "printers/Printer.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tvx::test {
namespace {

using controls::CListBoxCtrl;
using controls::CSpoolerDlg;

// The top bit of a 32-bit paper mask. It marks a split job and is no paper type: the list shows it
// as "Split" after the paper names.
constexpr long kSplit = static_cast<long>(0x80000000u);

// A scripted unit that keeps the paper it last reported, as the drivers do,
// so the printer list has paper to show.
class CPaperScriptPrinter : public CScriptPrinter {
public:
    void Enumerate(bool) override
    {
        // Drops the units of an earlier search first; otherwise each new search would add the same
        // printers again.
        UnloadDriver();
        for (const UnitScript& s : toFind) {
            // The units must be of this class too and not of the base class, as it is the unit's
            // own GetMedia that remembers the paper.
            auto* u = new CPaperScriptPrinter();
            u->script = s;
            units.push_back(u);
        }
    }
    int GetMedia(printers::MediaInfo* info, int* mmFlag) override
    {
        // The base class plays the scripted answer; it is stored as well as returned, so the last
        // report can still be read later.
        media_ = CScriptPrinter::GetMedia(info, mmFlag);
        return media_;
    }
};

void Serve(int ms)
{
    // Waits while serving Qt events. A plain sleep would stop the window and its timers, which
    // live in this thread; the short pause keeps the loop from using a whole core.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

template <class Pred>
bool ServeUntil(Pred pred, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the time limit, so one that already holds succeeds at once.
    // False means the time ran out.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SpoolerDlgTest : public SharedDbTest {
protected:
    void SetUp() override
    {
        SharedDbTest::SetUp();
        // A fatal failure in the base class returns just from its own SetUp, so without this check
        // the code below would run without a database.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(spooler::EnsureSharedTables());
        // The spooler finds its printer classes by name: the name registered here must match the
        // entry in classTable below.
        app::RegisterRuntimeClass<CPaperScriptPrinter>("CPaperScriptPrinter");
        CScriptPrinter::Reset();
        profile::SetText(profile::print::SpoolTime, "5000");
        // Starts with the virtual desktop off; the layout test turns it on itself to check the
        // centring.
        profile::SetInt(profile::monitor::VirtualDesktop, 0);
        spooler::SpoolerOptions options;
        options.classTable = {"CPaperScriptPrinter"};
        options.clock = &clock_;
        options.createRenderDevice = false;
        auto observed = std::make_unique<ObservedSpooler>(options);
        // The raw pointer is taken before the move, after which the dialog owns the spooler. It is
        // valid only while dlg_ exists.
        spooler_ = observed.get();
        dlg_ = std::make_unique<CSpoolerDlg>(std::move(observed));
    }
    void TearDown() override
    {
        // The dialog and the spooler it owns must be gone before the base class takes down the
        // database they work on.
        dlg_.reset();
        SharedDbTest::TearDown();
    }

    long Queue(long paper = 1 << 2, int copies = 1, int priority = 200, bool paused = false,
               int spoolerId = -1, int roll = 1, int counter = 1)
    {
        // The defaults give an ordinary job: paper bit 2, one copy, priority 200, shown as
        // "Normale", and spooler id -1, under which this station's window lists it.
        spooler::CSpoolFoto job;
        job.m_page = "page";
        job.m_operator = "OP1";
        job.m_roll = roll;
        job.m_counter = counter;
        job.m_copies = copies;
        job.m_paperMask = paper;
        job.m_priority = priority;
        job.m_spoolerId = spoolerId;
        job.m_date = odbc::COleDateTime::GetCurrentTime();
        long id = -1;
        // A non-fatal check, because the fatal form cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(spooler::CSpoolerSet().AddJob(job, paused, &id));
        return id;
    }
    long Field(long id, const char* column)
    {
        // Reads the table directly, so a test can compare what was stored with what the list
        // shows. The column goes into the statement as text, brackets included; the id is bound as
        // a parameter.
        return QueryInt(std::string("SELECT ") + column + " FROM \"Spooler\" WHERE [ID] = ?", {int32_t(id)});
    }
    // Shows the window; while it is open, body runs and names the button
    // that closes it.
    int Show(const QString& text, int type, std::function<int()> body)
    {
        // ShowMessage blocks until the window is closed, so the body is queued first and runs from
        // the window's own event loop. Capturing by reference works because this function does not
        // return before the click.
        QTimer::singleShot(0, dlg_.get(), [&] {
            // Preset so that a worker that never answers still leads to a click; otherwise the
            // window would stay open and the test would hang.
            int button = 1;
            if (dlg_->WaitForWorker(20000))
                button = body();
            else
                ADD_FAILURE() << "the window's worker did not answer";
            dlg_->Button(button)->click();
        });
        return dlg_->ShowMessage(text, type);
    }
    std::vector<long> ListedIds() const
    {
        std::vector<long> ids;
        // The item data of a row carries the job's [ID], which identifies it even when its
        // position changes.
        for (int r = 0; r < dlg_->JobList()->GetItemCount(); ++r)
            ids.push_back(static_cast<long>(dlg_->JobList()->GetItemData(r)));
        return ids;
    }
    void Click(int id)
    {
        dlg_->Button(id)->click();
        // The button's work is done by the worker, so table and list may be checked only after it
        // has answered. A failure here ends this helper, not the calling test.
        ASSERT_TRUE(dlg_->WaitForWorker(20000));
    }
    QSize MarkerSize(int id) const
    {
        const QRect r = dlg_->Marker(id)->geometry();
        // The window reaches from its origin to the lower right corner of the marker.
        // QRect::right() is the last column inside, hence the + 1: a marker at x 300 with width 10
        // has right() 309 and gives a width of 310.
        return QSize(r.right() + 1, r.bottom() + 1);
    }

    // Declared before dlg_ and therefore destroyed after it, since the spooler inside the dialog
    // keeps the clock's address.
    StepClock clock_;
    ObservedSpooler* spooler_ = nullptr;
    std::unique_ptr<CSpoolerDlg> dlg_;
};

TEST_P(SpoolerDlgTest, ListShowsThisStationsRowsWithEveryColumn)
{
    // Copies are 0x20003, yet the list shows 3, the value of the low 16 bits. The mask combines
    // two paper bits with the split bit.
    const long a = Queue((1 << 1) | (1 << 2) | kSplit, 0x20003, 100, false, -1, 7, 12);
    const long b = Queue(1 << 16, 2, 200, true, -1, 1, 2);
    const long c = Queue(1 << 2, 1, 0, false, -1, 3, 4);
    Queue(1 << 2, 1, 200, false, 5);  // another station's job
    // Queue can create waiting or paused jobs only, so the state for printing is written straight
    // into the table.
    Exec("UPDATE \"Spooler\" SET [STATO] = 1 WHERE [ID] = ?", {int32_t(c)});

    const int result = Show("Tavolux: Spooler di stampa\nseconda riga", CSpoolerDlg::kOpenWithDetails, [&] {
        // The rows keep the order in which they were queued, although their priorities are 100,
        // 200 and 0. The job of station 5 is missing.
        EXPECT_EQ(ListedIds(), (std::vector<long>{a, b, c}));
        CListBoxCtrl* list = dlg_->JobList();
        const QString media1 = printers::MediaName(1), media2 = printers::MediaName(2),
                      media16 = printers::MediaName(16);
        // Each paper name is followed by a comma, so a single paper ends in one, and a split job
        // adds " Split" after the last comma. Priority 100 reads "ALTA", 200 "Normale", and 0 has
        // no name and reads "Sconosciuta".
        const std::vector<QStringList> expected = {
            {"7/12", "3", media1 + "," + media2 + ", Split", "ALTA", "Accodata", "-1"},
            {"1/2", "2", media16 + ",", "Normale", "In pausa", "-1"},
            {"3/4", "1", media2 + ",", "Sconosciuta", "In stampa", "-1"},
        };
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 6; ++col)
                EXPECT_EQ(list->GetItemText(r, col), expected[r][col]) << r << "," << col;
        const QStringList headings = {"Prog.", "Copie", "Carta", "Priorità", "Stato", "Id"};
        for (int col = 0; col < 6; ++col)
            EXPECT_EQ(list->GetColumnHeading(col), headings[col]);
        EXPECT_EQ(list->GetColumnWidth(2), 75);
        // The message in two lines; "Dettagli" checked at the jobs' size,
        // refreshed every 5 s; a notice has one button.
        EXPECT_EQ(dlg_->MessageEdit()->document()->blockCount(), 2);
        EXPECT_TRUE(dlg_->Details());
        EXPECT_TRUE(dlg_->Button(CSpoolerDlg::kDetails)->isChecked());
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kJobsMarker));
        EXPECT_TRUE(dlg_->RefreshTimerActive());
        EXPECT_FALSE(dlg_->Button(CSpoolerDlg::kCancel)->isVisible());
        EXPECT_EQ(dlg_->Pane()->GetBkColor(), QColor(82, 154, 174));
        return 1;
    });
    EXPECT_EQ(result, 1);
    // Closing the window must also stop the refresh, or it would go on querying for a list that
    // nobody sees.
    EXPECT_FALSE(dlg_->RefreshTimerActive());
}

TEST_P(SpoolerDlgTest, ButtonsActOnEverySelectedRowAndNoOther)
{
    // The five jobs differ just in their counter, so any difference found later comes from the
    // buttons.
    std::vector<long> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Queue(1 << 2, 1, 200, false, -1, 1, i));
    Exec("UPDATE \"Spooler\" SET [STATO] = 1 WHERE [ID] = ?", {int32_t(ids[3])});  // printing

    Show("", CSpoolerDlg::kOpenWithDetails, [&] {
        CListBoxCtrl* list = dlg_->JobList();
        // Two waiting rows and the printing one; rows 1 and 4 stay unselected to show that nothing
        // else is touched.
        list->SetSelectedItems({0, 2, 3});
        Click(CSpoolerDlg::kPause);
        EXPECT_EQ(Field(ids[0], "[STATO]"), 2);
        EXPECT_EQ(Field(ids[1], "[STATO]"), 0);
        EXPECT_EQ(Field(ids[2], "[STATO]"), 2);
        EXPECT_EQ(Field(ids[3], "[STATO]"), 1);  // printing: left alone
        EXPECT_EQ(Field(ids[4], "[STATO]"), 0);
        EXPECT_EQ(list->GetItemText(0, 4), "In pausa");
        // A skipped row alone raises no message as long as another selected row was changed.
        EXPECT_EQ(prompt_->Count(), 0u);

        // Rows 1 and 4 go from 200 to 100. Row 3 is printing and keeps its priority although it is
        // selected.
        list->SetSelectedItems({1, 3, 4});
        Click(CSpoolerDlg::kPriority);
        EXPECT_EQ(Field(ids[0], "[PRIORITA]"), 200);
        EXPECT_EQ(Field(ids[1], "[PRIORITA]"), 100);
        EXPECT_EQ(Field(ids[2], "[PRIORITA]"), 200);
        EXPECT_EQ(Field(ids[3], "[PRIORITA]"), 200);
        EXPECT_EQ(Field(ids[4], "[PRIORITA]"), 100);
        EXPECT_EQ(list->GetItemText(4, 3), "ALTA");

        // Only the printing row: nothing changes, and the window says so.
        list->SetSelectedItems({3});
        Click(CSpoolerDlg::kPause);
        EXPECT_EQ(Field(ids[3], "[STATO]"), 1);
        EXPECT_EQ(prompt_->Count(), 1u);
        // Tested again because the check above does not stop the body, and reading the first entry
        // of an empty log would be invalid.
        if (prompt_->Count() == 1)
            EXPECT_NE(prompt_->Log()[0].text.find("Nessuna stampa cambiata"), std::string::npos);

        // "Elimina" deletes the printing row too; the selected row becomes
        // the previous one less one.
        list->SetSelectedItems({2, 3});
        // With several rows selected, the first of them counts as the selected row.
        EXPECT_EQ(dlg_->SelectedRow(), 2);
        Click(CSpoolerDlg::kDelete);
        EXPECT_EQ(ListedIds(), (std::vector<long>{ids[0], ids[1], ids[4]}));
        EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 3);
        // The row was 2 and is now 2 - 1 = 1, and the job loaded for display follows it.
        EXPECT_EQ(dlg_->SelectedRow(), 1);
        EXPECT_EQ(dlg_->LoadedJobId(), ids[1]);

        list->SetSelectedItems({0, 1, 2});
        Click(CSpoolerDlg::kDelete);
        EXPECT_EQ(list->GetItemCount(), 0);
        // The same rule at the top of the list: 0 - 1 = -1, which means no row, so the pane has no
        // image left either.
        EXPECT_EQ(dlg_->SelectedRow(), -1);
        EXPECT_EQ(dlg_->Pane()->GetImage(), nullptr);
        EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 0);
        return 1;
    });
}

TEST_P(SpoolerDlgTest, RefreshKeepsTheSelectionByIdAndTheScrollPosition)
{
    // Far more rows than needed for the selection, so that the list can scroll 25 rows down.
    std::vector<long> ids;
    for (int i = 0; i < 80; ++i)
        ids.push_back(Queue(1 << 2, 1, 200, false, -1, 1, i));
    Show("", CSpoolerDlg::kOpenWithDetails, [&] {
        CListBoxCtrl* list = dlg_->JobList();
        EXPECT_EQ(list->GetItemCount(), 80);
        list->SetSelectedItems({30, 31, 40});
        // Scroll takes pixels, hence the multiplication by the row height.
        list->Scroll(25 * list->GetRowHeight());
        // Lets the scroll take effect before the top row is read.
        QCoreApplication::processEvents();
        const int top = list->GetTopIndex();
        EXPECT_EQ(top, 25);
        // Rows before the selection go away and new ones arrive: the
        // selection follows the [ID]s.
        Exec("DELETE FROM \"Spooler\" WHERE [ID] IN (?, ?)", {int32_t(ids[0]), int32_t(ids[1])});
        const long added = Queue();
        // Called directly in place of waiting for the 5 second timer. The query runs in the
        // worker, so the wait must follow before the list is checked.
        dlg_->OnTimer();
        EXPECT_TRUE(dlg_->WaitForWorker(20000));
        // 80 - 2 + 1 = 79 rows, with the new job at the end, index 78.
        EXPECT_EQ(list->GetItemCount(), 79);
        EXPECT_EQ(list->GetItemData(78), added);
        std::vector<long> selected;
        for (int r : list->GetSelectedItems())
            selected.push_back(static_cast<long>(list->GetItemData(r)));
        EXPECT_EQ(selected, (std::vector<long>{ids[30], ids[31], ids[40]}));
        // Two rows above were deleted, so the job that was in row 30 is now in row 28.
        EXPECT_EQ(dlg_->SelectedRow(), 28);
        QCoreApplication::processEvents();
        // The scroll position is kept as a row number: row 25 is on top as before, though another
        // job now stands there.
        EXPECT_EQ(list->GetTopIndex(), top);
        return 1;
    });
}

TEST_P(SpoolerDlgTest, DeadDatabaseKeepsTheRowsAndTellsOnce)
{
    Queue();
    Queue();
    Show("", CSpoolerDlg::kOpenWithDetails, [&] {
        EXPECT_EQ(dlg_->JobList()->GetItemCount(), 2);
        // Saved so that the second half can return to a working connection.
        const std::string good = profile::GetText(profile::database::OdbcDefaultConnection);
        // Names a driver that is not installed, so connecting fails at once and no server has to
        // be stopped.
        profile::SetText(profile::database::OdbcDefaultConnection, "ODBC;DRIVER={No Such Driver};Database=x");
        // Three failing refreshes in a row must lead to a single message, or the timer would bring
        // up a new one every few seconds.
        for (int i = 0; i < 3; ++i) {
            dlg_->OnTimer();
            EXPECT_TRUE(dlg_->WaitForWorker(20000));
        }
        EXPECT_EQ(dlg_->JobList()->GetItemCount(), 2);
        EXPECT_EQ(prompt_->Count(), 1u);
        // With the connection back, the next refresh works without reopening the window and lists
        // the new job: 2 + 1 = 3.
        profile::SetText(profile::database::OdbcDefaultConnection, good);
        Queue();
        dlg_->OnTimer();
        EXPECT_TRUE(dlg_->WaitForWorker(20000));
        EXPECT_EQ(dlg_->JobList()->GetItemCount(), 3);
        return 1;
    });
}

TEST_P(SpoolerDlgTest, RunGateIsClosedWhileOpenAndOpenAfter)
{
    // The loop is not running before: closing the window starts it.
    EXPECT_FALSE(spooler_->IsLoopRunning());
    Show("", 0, [&] {
        // A closed gate holds back the spooler's loop. As the loop has never run, no printer has
        // been found yet and the count reads 0.
        EXPECT_FALSE(spooler_->RunGate().IsSet());
        EXPECT_EQ(dlg_->PrinterCountEdit()->text(), "0");
        return 1;
    });
    // The loop starts when the window closes and searches for printers by itself, so the result
    // has to be waited for.
    ASSERT_TRUE(ServeUntil([&] { return spooler_->PrinterCount() == 1; }));
    EXPECT_TRUE(spooler_->IsLoopRunning());
    EXPECT_TRUE(spooler_->RunGate().IsSet());
    // Several picks show that the loop really goes round; otherwise its standstill below would
    // prove nothing.
    ASSERT_TRUE(ServeUntil([&] { return spooler_->picks.load() > 2; }));

    long id = -1;
    Show("", CSpoolerDlg::kOpenWithDetails, [&] {
        EXPECT_FALSE(spooler_->RunGate().IsSet());
        // The loop ends the pass it was in and waits on the gate.
        int picks = -1;
        EXPECT_TRUE(ServeUntil([&] {
            // Compares the count with that of the previous call, at least 200 ms earlier, and
            // succeeds once the two are equal. Starting at -1 keeps the first call from matching.
            const int now = spooler_->picks.load();
            const bool still = now == picks;
            picks = now;
            Serve(200);
            return still;
        }));
        id = Queue();
        // Gives the loop ample time to take the job wrongly. It must stay unpicked and in state 0.
        Serve(1500);
        EXPECT_TRUE(spooler_->Picked().empty());
        EXPECT_EQ(Field(id, "[STATO]"), 0);
        // The printers the loop found, with their paper.
        dlg_->Button(CSpoolerDlg::kInfo)->click();
        EXPECT_EQ(dlg_->PrinterCountEdit()->text(), "1");
        EXPECT_EQ(dlg_->PrinterList()->GetItemCount(), 1);
        EXPECT_EQ(dlg_->PrinterList()->GetItemText(0, 0), "SCRIPT0");
        EXPECT_EQ(dlg_->PrinterList()->GetItemText(0, 1), printers::MediaName(2));
        return 1;
    });
    EXPECT_TRUE(spooler_->RunGate().IsSet());
    // The job queued behind the closed gate was not lost: once the window is closed, it is the
    // first one taken.
    ASSERT_TRUE(ServeUntil([&] { return !spooler_->Picked().empty(); }));
    EXPECT_EQ(spooler_->Picked()[0], id);
}

TEST_P(SpoolerDlgTest, LayoutsByMarkerAndTheButtonsResults)
{
    const int notice = Show("Tavolux: Immagini in stampa", 0, [&] {
        // Each layout is a window size that ends at a marker: the message alone, the message with
        // the jobs, or everything.
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kMessageMarker));
        EXPECT_FALSE(dlg_->RefreshTimerActive());
        // What the size leaves out cannot be reached by the keyboard either.
        EXPECT_FALSE(dlg_->Button(CSpoolerDlg::kDelete)->isVisible());
        EXPECT_FALSE(dlg_->JobList()->isVisible());
        // Opening the details also starts the refresh timer, as the job list is now visible.
        dlg_->Button(CSpoolerDlg::kDetails)->click();
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kJobsMarker));
        EXPECT_TRUE(dlg_->RefreshTimerActive());
        EXPECT_TRUE(dlg_->Button(CSpoolerDlg::kDelete)->isVisible());
        EXPECT_TRUE(dlg_->JobList()->isVisible());
        EXPECT_FALSE(dlg_->PrinterList()->isVisible());
        dlg_->Button(CSpoolerDlg::kInfo)->click();
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kAllMarker));
        EXPECT_TRUE(dlg_->PrinterList()->isVisible());
        dlg_->Button(CSpoolerDlg::kInfo)->click();
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kJobsMarker));
        // Opens the full layout again, so that the next click shows the details button going
        // straight from there to the message size, closing both parts.
        dlg_->Button(CSpoolerDlg::kInfo)->click();
        dlg_->Button(CSpoolerDlg::kDetails)->click();
        EXPECT_EQ(dlg_->size(), MarkerSize(CSpoolerDlg::kMessageMarker));
        EXPECT_FALSE(dlg_->RefreshTimerActive());
        return 1;
    });
    EXPECT_EQ(notice, 1);
    // The three markers must really lie below one another; with equal ones the size checks above
    // would pass without any change of layout.
    EXPECT_LT(MarkerSize(CSpoolerDlg::kMessageMarker).height(), MarkerSize(CSpoolerDlg::kJobsMarker).height());
    EXPECT_LT(MarkerSize(CSpoolerDlg::kJobsMarker).height(), MarkerSize(CSpoolerDlg::kAllMarker).height());

    // A question: "SI" and "NO", each giving its button's value.
    for (int button : {1, 2}) {
        // The same two buttons serve notices and questions; here they carry "SI" and "NO", and
        // ShowMessage returns the number of the one clicked.
        const int answer = Show("Ristampare?", CSpoolerDlg::kYesNo, [&] {
            EXPECT_EQ(dlg_->Button(CSpoolerDlg::kClose)->text(), "SI");
            EXPECT_EQ(dlg_->Button(CSpoolerDlg::kCancel)->text(), "NO");
            EXPECT_TRUE(dlg_->Button(CSpoolerDlg::kCancel)->isVisible());
            return button;
        });
        EXPECT_EQ(answer, button);
    }
    Show("", 0, [&] {
        // The dialog object is reused, so the captions and the hidden second button must be set
        // back after a question.
        EXPECT_EQ(dlg_->Button(CSpoolerDlg::kClose)->text(), "Chiudi");
        EXPECT_FALSE(dlg_->Button(CSpoolerDlg::kCancel)->isVisible());
        return 1;
    });
    // Closed without a button: the second button's value.
    QTimer::singleShot(0, dlg_.get(), [&] { dlg_->reject(); });
    EXPECT_EQ(dlg_->ShowMessage("x", 0), 2);

    // On a virtual desktop the window is centred in its width.
    profile::SetInt(profile::monitor::VirtualDesktop, 1);
    profile::SetText(profile::monitor::VDScreenWidth, "2048");
    Show("", CSpoolerDlg::kOpenWithDetails, [&] {
        // The width comes from the profile, not from the real screen. The frame is included: a
        // window 800 wide in all would stand at (2048 - 800) / 2 = 624.
        EXPECT_EQ(dlg_->frameGeometry().x(), (2048 - dlg_->frameGeometry().width()) / 2);
        return 1;
    });
}

// Runs each test above once for every database kind that DbKinds() returns, with the kind in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Db, SpoolerDlgTest, DbKinds(), DbParamName);

} // namespace
} // namespace tvx::test
