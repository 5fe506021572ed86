/*
 * Exercises the job queue in the "Spooler" table and the print counters in the "Story" table
 * against real databases, through CSpoolerSet and CStorySet. Jobs go in through the helper Add and
 * come out through PickNextJob, which turns a queued row into a printing one held by this process;
 * the tests then read the row's state back with plain SQL. Later tests stage trouble around that
 * path: dead claims, old table layouts, locked or dropped connections, and several threads or
 * child processes picking at once. The settings, the connection pool, the held claims and the
 * installed prompt outlive a single call, so a test sets the connection before its first
 * operation, and several empty the pool at the end.
 */
#include "SpoolerTestApp.h"
#include "TestEnv.h"

#include "app/HostName.h"
#include "platform/threads/Clock.h"
#include "spooler/PrintClaims.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"
#include "spooler/SqlLiterals.h"
#include "spooler/StorySet.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tvx;
using namespace tvx::spooler;
using odbc::COleDateTime;
using test::DbKind;

namespace {
// Builds a job with a fixed value in most fields, so that comparing a loaded job with a second
// Job(...) of the same arguments shows a field lost on the way. The mask carries one bit per media
// code: 1 << 2, or 4, is picked for code 2. The default operator "99" is what the thread test
// checks on each picked job.
CSpoolFoto Job(long priority, long mask, long spoolerId = -1, const std::string& product = "",
               const std::string& op = "99")
{
    CSpoolFoto j;
    j.m_page = "<matrimonio/>";
    j.m_operator = op;
    j.m_roll = 1;
    j.m_counter = 7;
    j.m_date = COleDateTime(2026, 3, 5, 13, 14, 15);
    j.m_copies = 2 | (1 << 16);
    j.m_priority = priority;
    j.m_spoolerId = spoolerId;
    j.m_paperMask = mask;
    j.m_mirror = true;
    j.m_codeLayout = 1;
    j.m_product = product;
    return j;
}

// Stores a job and returns its new id. A failed insert is reported by EXPECT and the function
// still returns, then with -1 if no id was written, because the ASSERT macros need a function
// returning void.
long Add(const CSpoolFoto& job, bool paused = false)
{
    CSpoolerSet set;
    long id = -1;
    EXPECT_TRUE(set.AddJob(job, paused, &id));
    EXPECT_GT(id, 0);
    return id;
}

// Gives the short host name in capitals, so that a claim can carry the same host in another
// spelling. The cast to unsigned char matters because toupper is undefined for negative char
// values.
std::string ShortUpper(const std::string& host)
{
    std::string s = app::ShortHostName(host);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Picks until nothing is left for the media code; the ids in pick order.
std::vector<long> PickAll(int media, const std::string& product = "")
{
    // The picked jobs stay in the table as printing, so a second call does not return them again.
    // Each turn uses a new CSpoolerSet, and the first negative id ends the loop; a failed pick
    // therefore looks like an empty queue here, which is why many tests also check that no prompt
    // was shown.
    std::vector<long> ids;
    for (;;) {
        CSpoolerSet set;
        CSpoolFoto job;
        const long id = set.PickNextJob(job, media, product);
        if (id < 0)
            return ids;
        ids.push_back(id);
    }
}
} // namespace

TEST(SqlLiterals, DatesTextsAndErrors)
{
    // Literals carry a blank inside each quote, put the day before the month and pad nothing:
    // 17:04:09 on 5 March becomes ' 5/3/2026 17:4:9 '.
    EXPECT_EQ(SqlDateLiteral(COleDateTime(2026, 3, 5, 17, 4, 9)), "' 5/3/2026 '");
    EXPECT_EQ(SqlDateLiteral(COleDateTime::Invalid()), "' -1/-1/-1 '");
    EXPECT_EQ(SqlDateLiteral(5, 3, 2026), "' 5/3/2026 '");
    EXPECT_EQ(SqlDateTimeLiteral(COleDateTime(2026, 3, 5, 17, 4, 9)), "' 5/3/2026 17:4:9 '");
    EXPECT_EQ(SqlTextLiteral("O'Brien"), "' O''Brien '");
    // Only the first code and the description reach the text; the SQLSTATE "42P01" and the native
    // code 7 are left out.
    EXPECT_EQ(FormatDBError(odbc::DbException(-1, "42P01", 7, "no table")),
              "ODBC Error:\n\n Error Code: -1\nDescription: no table");
}

TEST(SharedDatabase, DefaultConnectionFollowsDatabaseType)
{
    test::SpoolerTestApp app;
    profile::SetText(profile::program::DatabasePath, "/srv/kiosk/");
    EXPECT_EQ(DefaultConnectionString(0), "ODBC;DRIVER=SQLite3;Database=/srv/kiosk/Data.db;Timeout=5000;JournalMode=WAL");
    EXPECT_EQ(DefaultConnectionString(1), "ODBC;DSN=Data_pg;UID=postgres");
    // A database type without a default gives an empty string.
    EXPECT_EQ(DefaultConnectionString(2), "");
    // Read once, the default is written back.
    profile::SetInt(profile::database::DatabaseType, 1);
    EXPECT_EQ(SharedConnectionString(), "ODBC;DSN=Data_pg;UID=postgres");
    EXPECT_EQ(app.GetProfileString("Database Settings", "ODBC Default Connection", "x"), "ODBC;DSN=Data_pg;UID=postgres");
}

TEST(SharedDatabase, EmbeddedDefaultCreatesItsFileAndTables)
{
    test::SpoolerTestApp app;
    test::TempDir dir;
    // Nothing in the test makes station/db, so the set-up has to create the folders as well as the
    // file.
    profile::SetText(profile::program::DatabasePath, dir.str() + "/station/db/");
    profile::SetInt(profile::database::DatabaseType, 0);
    profile::SetText(profile::database::OdbcDefaultConnection, DefaultConnectionString(0));
    EXPECT_TRUE(EnsureSharedTables());
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "/station/db/Data.db"));
    CSpoolerSet set;
    EXPECT_TRUE(set.AddJob(Job(200, 4), false));
    EXPECT_EQ(set.CountQueued(), 1);
    // The pool outlives this test. Emptying it drops idle connections to Data.db before the
    // temporary directory object goes away.
    odbc::ConnectionPool::Instance().Clear();
}

// Runs each test below once per database kind. The fixture supplies app_, whose id, min and max
// decide which rows are picked, and prompt_, which records the messages shown to the operator; a
// count of 0 at the end of a test means that no database error surfaced.
class SharedTables : public test::SharedDbTest {};

TEST_P(SharedTables, PicksByPriorityOrderAndPaper)
{
    // Priority 0 oldest first, 100 newest first, 200 oldest first.
    const long a = Add(Job(200, 1 << 2)), b = Add(Job(200, 1 << 2));
    // Within priority 100 the later job wins, so d comes before c, while a, b and e, f keep the
    // order in which they were added. The job called other has bit 3 only and stays out of the
    // pick for code 2.
    const long c = Add(Job(100, 1 << 2)), d = Add(Job(100, 1 << 2));
    const long e = Add(Job(0, 1 << 2)), f = Add(Job(0, 1 << 2));
    const long other = Add(Job(0, 1 << 3));
    EXPECT_EQ(PickAll(2), (std::vector<long>{e, f, d, c, a, b}));
    EXPECT_EQ(PickAll(3), (std::vector<long>{other}));

    // Media code 0 takes bit 0; a split job (bit 31) matches only its paper bits.
    const long zero = Add(Job(200, 1));
    // Bits 31 and 5 are set. Code 5 finds the job and code 4 does not, so bit 31 alone makes it
    // match no further paper.
    const long split = Add(Job(200, static_cast<long>(0x80000000u | (1u << 5))));
    EXPECT_EQ(PickAll(1), std::vector<long>{});
    EXPECT_EQ(PickAll(0), (std::vector<long>{zero}));
    EXPECT_EQ(PickAll(4), std::vector<long>{});
    EXPECT_EQ(PickAll(5), (std::vector<long>{split}));

    // The claimed job is printing and its fields come back whole.
    const long full = Add(Job(200, 1 << 6, -1, "Ciò 'prodotto'", "O'Brien_%"));
    // The quotes, the accented letter, "%" and "_" in these texts must come back unchanged.
    CSpoolerSet set;
    CSpoolFoto job;
    EXPECT_EQ(set.PickNextJob(job, 6, ""), full);
    EXPECT_EQ(job, Job(200, 1 << 6, -1, "Ciò 'prodotto'", "O'Brien_%"));
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(full)}), JobPrinting);
    CSpoolFoto split2;
    EXPECT_TRUE(set.LoadJob(split, split2));
    // The mask comes back as a signed 32-bit value: 0x80000020 reads as -2147483616, even where
    // long has 64 bits and the job went in as 2147483680. Code that tests bit 31 has to allow for
    // the negative number.
    EXPECT_EQ(split2.m_paperMask, static_cast<long>(static_cast<int32_t>(0x80000000u | (1u << 5))));
    EXPECT_EQ(prompt_->Count(), 0u);
}

TEST_P(SharedTables, PauseAndPriorityTogglesLeavePrintingJobsAlone)
{
    // The older job is stored paused and the newer one queued. After the resume the older one is
    // still picked first, so its place depends on when it was added and not on when it was
    // resumed.
    const long older = Add(Job(200, 4), true);
    const long newer = Add(Job(200, 4));
    CSpoolerSet set;
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(older)}), JobPaused);
    EXPECT_TRUE(set.TogglePause(older, 0)); // resumed keeps its place
    EXPECT_EQ(PickAll(2), (std::vector<long>{older, newer}));

    // Both are printing now: nothing changes them.
    EXPECT_FALSE(set.TogglePause(older, 0));
    EXPECT_FALSE(set.SetPriority(older, 1));
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(older)}), JobPrinting);
    EXPECT_EQ(QueryInt("SELECT [PRIORITA] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(older)}), 200);

    // The value 1 acts as a toggle: 0 becomes 100, 100 becomes 200 and 200 becomes 100. Another
    // value, such as 150, is stored as it is.
    struct Case { long start, value, expect; };
    const Case cases[] = {{0, 1, 100}, {100, 1, 200}, {200, 1, 100}, {200, 150, 150}};
    for (const Case& k : cases) {
        const long id = Add(Job(k.start, 4));
        EXPECT_TRUE(set.SetPriority(id, k.value));
        EXPECT_EQ(QueryInt("SELECT [PRIORITA] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(id)}), k.expect)
            << k.start << " " << k.value;
    }
    // Mask 8 is bit 3, so the picks for code 3 see this job alone and not the queued leftovers of
    // the loop above, which wait on bit 2. The first toggle pauses it, the second queues it again.
    const long p = Add(Job(200, 8));
    EXPECT_TRUE(set.TogglePause(p, 0));
    EXPECT_EQ(PickAll(3), std::vector<long>{});
    EXPECT_TRUE(set.TogglePause(p, 0));
    EXPECT_EQ(PickAll(3), (std::vector<long>{p}));
    // The job is printing at this point, and deletion works all the same. The second deletion
    // returns false because the row is gone.
    EXPECT_TRUE(set.DeleteJob(p)); // in any state
    CSpoolFoto gone;
    EXPECT_FALSE(set.LoadJob(p, gone));
    EXPECT_FALSE(set.DeleteJob(p));
}

TEST_P(SharedTables, SpoolerIdsProductsAndInterruptedJobs)
{
    Add(Job(200, 4, 5, "Cornice A"));
    const long mineB = Add(Job(200, 4, 5, "Cornice B"));
    const long central2 = Add(Job(200, 4, 2));
    const long central4 = Add(Job(200, 4, 4));
    // With a positive id the station sees only rows carrying that id: two of the four jobs.
    app_.id = 5;
    EXPECT_EQ(CSpoolerSet().CountQueued(), 2);
    EXPECT_EQ(PickAll(2, "Cornice B"), (std::vector<long>{mineB}));
    // "_" stands for one character, so the pattern fits "Cornice A" and "Cornice B". Only A is
    // returned because B was picked just before.
    EXPECT_EQ(PickAll(2, "Cornice _").size(), 1u); // the product filter is a pattern
    // Both rows are printing now and the count is still 2, so CountQueued includes jobs that have
    // been picked but not deleted.
    EXPECT_EQ(CSpoolerSet().CountQueued(), 2);

    // With id 0 the range in min and max, held as text, decides what may be picked: 1 to 3 lets in
    // the job of spooler 2 and keeps out that of spooler 4. The count does not follow this range.
    app_.id = 0;
    app_.min = "1";
    app_.max = "3";
    EXPECT_EQ(PickAll(2), (std::vector<long>{central2}));
    EXPECT_EQ(CSpoolerSet().CountQueued(), 4); // every station's rows above 0

    // Another station is printing central4; a restart here leaves it alone,
    // and central2, which this process still holds, stays printing too.
    Exec("UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = 'other-host/0', [ISTANZA_STAMPA] = 'x/1/2/3', "
         "[ORA_STAMPA] = " + DatabaseNow() + " WHERE [ID] = ?",
         {int32_t(central4)});
    // ResetInterrupted returns the number of rows this spooler counts, not the number it put back:
    // 4 here, although no row changes its state.
    CSpoolerSet set;
    EXPECT_EQ(set.ResetInterrupted(), 4);
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(central2)}), JobPrinting);
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(central4)}), JobPrinting);
    // Once this process gives central2 up it is queued again.
    EXPECT_TRUE(set.ReleaseClaim(central2));
    // The first release gave the claim up, so a second one finds nothing to release and returns
    // false.
    EXPECT_FALSE(set.ReleaseClaim(central2));
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(central2)}), JobQueued);
    // Still printing are the two "Cornice" jobs picked by this process and central4, held by the
    // other station.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\" WHERE [STATO] = 1"), 3);
}

// The start-up put-back takes a printing row back only when no live station
// holds it, whatever the names say.
TEST_P(SharedTables, StartUpPutsBackOnlyDeadClaims)
{
    // A station text has the form host/spooler id, and an instance text has four parts, of which
    // the third is a process id and the fourth a start time. The cases vary these parts and the
    // age of the claim, then a single start-up put-back has to sort them all.
    app_.id = 5;
    profile::SetInt(profile::database::PrintClaimTimeout, 60);
    std::string host;
    ASSERT_TRUE(app::GetLocalHostName(host));
    const std::string mine = ClaimInstance();
    // Cuts at the second slash, so "b/1/77/9" would give "b/1". Claims built on this prefix look
    // as if they came from the same running machine as this test.
    const std::string bootAndNs = mine.substr(0, mine.find('/', mine.find('/') + 1));
    // A process of this machine that has ended.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    // Reaping the child matters: until then its pid would still exist as a zombie, and a check for
    // a live process could find it.
    waitpid(gone, nullptr, 0);
    const std::string goneHere = bootAndNs + "/" + std::to_string(gone) + "/12345";
    const std::string alive = bootAndNs + "/" + std::to_string(getpid()) + "/1"; // pid reused: another start time

    // One printing row as some station might have left it, with the state expected after the
    // put-back. The text in what names the case in a failure message.
    struct Case {
        const char* what;
        std::string station;  // empty: NULL
        std::string instance; // empty: NULL
        int age;              // seconds since the claim's refresh; -1: NULL
        int spoolerId;
        long expect;
    };
    // With the time-out at 60 seconds, a claim aged 0 is fresh and one aged 120 is dead. A fresh
    // claim still falls if it names this host and this boot but a process that has ended or a pid
    // with another start time. If the host or the boot differs, the process cannot be judged from
    // here, so a fresh claim stands. The last row stays because it belongs to spooler 6, whatever
    // its claim.
    const Case cases[] = {
        {"no claim at all", "", "", -1, 5, JobQueued},
        {"an older station's claim of a host since renamed", "st2/5", "", -1, 5, JobQueued},
        {"a live station elsewhere", "st2.shop.lan/5", "boot-b/1/77/9", 0, 5, JobPrinting},
        {"a cloned kiosk of the same name, live", host + "/5", "boot-c/1/77/9", 0, 5, JobPrinting},
        {"a station elsewhere silent too long", "st3/5", "boot-b/1/78/9", 120, 5, JobQueued},
        {"a claim without its time", "st3/5", "boot-b/1/79/9", -1, 5, JobQueued},
        {"an ended process of this machine", host + "/5", goneHere, 0, 5, JobQueued},
        {"the same, host renamed since", ShortUpper(host) + ".shop.lan/5", goneHere, 0, 5, JobQueued},
        {"a pid now used by another process", host + "/5", alive, 0, 5, JobQueued},
        {"an ended process under another host name", "elsewhere/5", goneHere, 0, 5, JobPrinting},
        {"this process, not holding it", host + "/5", mine, 0, 5, JobQueued},
        {"another spooler's dead row", "", "", -1, 6, JobPrinting},
    };
    std::vector<long> ids;
    for (const Case& k : cases) {
        const long id = Add(Job(200, 4, k.spoolerId));
        // The age is subtracted in SQL from the database's own time, in seconds, so the test does
        // not depend on this machine's clock agreeing with the server's. Age -1 writes NULL
        // instead.
        Exec("UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = ?, [ISTANZA_STAMPA] = ?, [ORA_STAMPA] = "
                 + (k.age < 0 ? std::string("NULL") : DatabaseNow() + " - " + std::to_string(k.age)) + " WHERE [ID] = ?",
             {k.station.empty() ? odbc::SqlValue(odbc::SqlNull{}) : odbc::SqlValue(k.station),
              k.instance.empty() ? odbc::SqlValue(odbc::SqlNull{}) : odbc::SqlValue(k.instance), int32_t(id)});
        ids.push_back(id);
    }
    // A job this process holds stays printing.
    const long held = Add(Job(200, 1 << 3, 5));
    CSpoolFoto job;
    ASSERT_EQ(CSpoolerSet().PickNextJob(job, 3, ""), held);

    // The two totals agree because eleven of the twelve case rows belong to spooler 5 and the held
    // job makes the twelfth; the row of spooler 6 is not counted.
    EXPECT_EQ(CSpoolerSet().ResetInterrupted(), static_cast<long>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(ids[i])}), cases[i].expect)
            << cases[i].what;
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(held)}), JobPrinting);
    // Putting a row back also clears its instance, so no queued row still names a holder.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\" WHERE [STATO] = 0 AND [ISTANZA_STAMPA] IS NOT NULL"), 0);
    EXPECT_TRUE(CSpoolerSet().RefreshClaim(held));
    EXPECT_TRUE(CSpoolerSet().DeleteJob(held));
    // Refreshing reports whether the claim still stands. With the row deleted there is nothing to
    // refresh, so it returns false.
    EXPECT_FALSE(CSpoolerSet().RefreshClaim(held));

    // The central spooler also takes back the dead rows of the range it picks from.
    app_.id = 0;
    // The range -3 to -1 includes the row of spooler -2, which is set to printing without a claim
    // and so counts as dead at start-up.
    app_.min = "-3";
    app_.max = "-1";
    const long central = Add(Job(200, 4, -2));
    Exec("UPDATE \"Spooler\" SET [STATO] = 1 WHERE [ID] = ?", {int32_t(central)});
    CSpoolerSet().ResetInterrupted();
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(central)}), JobQueued);
    EXPECT_EQ(prompt_->Count(), 0u);
}

TEST_P(SharedTables, AddJobStoresAnyPageAndReportsFailure)
{
    CSpoolFoto big = Job(200, 4);
    // The page is 3,145,728 letters long, with a closing tag after them, so a cut anywhere in the
    // text shows up in the comparison.
    big.m_page.assign(3 << 20, 'p');
    big.m_page += "<fine/>";
    const long id = Add(big);
    CSpoolFoto back;
    EXPECT_TRUE(CSpoolerSet().LoadJob(id, back));
    EXPECT_EQ(back.m_page, big.m_page);

    // Points the station at a database that cannot be opened. The next operation already uses the
    // new setting.
    profile::SetText(profile::database::OdbcDefaultConnection,
                     GetParam() == DbKind::Sqlite ? "ODBC;DRIVER=SQLite3;Database=/nonexistent/x/y.db;NoCreat=1"
                                                  : test::TestDatabase::PgConnectionString("no_such_db"));
    EXPECT_FALSE(CSpoolerSet().AddJob(big, false));
    // ASSERT stops the test here if no message came, since the next lines read entry 0 of the log.
    ASSERT_EQ(prompt_->Count(), 1u); // the operator learns why, once
    EXPECT_EQ(prompt_->Log()[0].text.rfind("ODBC Error:\n\n Error Code: -1\nDescription: ", 0), 0u);
    EXPECT_EQ(prompt_->Log()[0].icon, ui::PromptIcon::Warning);
    // A failed count returns -1, distinct from the 0 of an empty queue, and shows a message of its
    // own.
    EXPECT_EQ(CSpoolerSet().CountQueued(), -1);
    EXPECT_EQ(prompt_->Count(), 2u);
}

// Texts of older stations in CP1252 are stored as UTF-8; texts longer than
// their columns are refused with a message on both servers alike.
TEST_P(SharedTables, AddJobConvertsOldTextsAndRefusesOverlongOnes)
{
    // In CP1252 the byte e0 is "à", 80 is "€", f2 is "ò" and e9 is "é". None of these texts is
    // valid UTF-8, which is what lets them be told from newer ones.
    CSpoolFoto old = Job(200, 4, -1, "Citt\xe0 \x80", "Nicol\xf2");
    old.m_page = "<matrimonio titolo=\"Perch\xe9\"/>";
    const long id = Add(old);
    CSpoolFoto back;
    ASSERT_TRUE(CSpoolerSet().LoadJob(id, back));
    EXPECT_EQ(back.m_product, "Città €");
    EXPECT_EQ(back.m_operator, "Nicolò");
    EXPECT_EQ(back.m_page, "<matrimonio titolo=\"Perché\"/>");
    // The counters convert operator and product in the same way. Otherwise the query below, which
    // asks with UTF-8 texts, would find no row.
    EXPECT_EQ(CStorySet().AddCounts("Nicol\xf2", 0, 1, 12, "Citt\xe0", false), 1);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [OPERATORE] = ? AND [PRODOTTO] = ?",
                       {std::string("Nicolò"), std::string("Città")}), 1);
    EXPECT_EQ(prompt_->Count(), 0u);

    // 255 letters take 510 bytes in UTF-8. As this text is accepted, the column limit counts
    // characters and not bytes.
    std::string accented255;
    for (int i = 0; i < 255; ++i)
        accented255 += "è";
    struct Case {
        std::string op, product;
        bool stored;
    };
    // The limits are 255 characters for the operator and 256 for the product. The first case fills
    // both exactly, and each of the others goes one character over in one field.
    const Case cases[] = {
        {accented255, std::string(256, 'p'), true},
        {accented255 + "x", "", false},
        {"99", std::string(256, 'p') + "è", false},
    };
    // Counts the messages due so far. It rises by one for each refused job, so a silent refusal or
    // a doubled message fails at the case that caused it.
    size_t shown = 0;
    for (const Case& k : cases) {
        long newId = -1;
        EXPECT_EQ(CSpoolerSet().AddJob(Job(200, 4, -1, k.product, k.op), false, &newId), k.stored) << k.op.size();
        if (!k.stored) {
            ASSERT_EQ(prompt_->Count(), ++shown);
            EXPECT_NE(prompt_->Log().back().text.find("longer than"), std::string::npos);
        } else {
            EXPECT_TRUE(CSpoolerSet().LoadJob(newId, back));
            EXPECT_EQ(back.m_operator, k.op);
        }
    }
    // AddCounts reports a refusal as 0, where a stored count gives 1.
    EXPECT_EQ(CStorySet().AddCounts(accented255 + "x", 0, 1, 12, "", false), 0);
    EXPECT_EQ(prompt_->Count(), shown + 1);
}

TEST_P(SharedTables, StoryCountsByOperatorDayFormatAndProduct)
{
    // Story rows are kept per day, so the clock stands one second before midnight and TZ is fixed
    // to UTC to make the local day 5 March. TZ belongs to the whole process and is removed again
    // at the end of the test.
    threads::VirtualClock lateEvening(1772755199); // 2026-03-05 23:59:59 UTC
    setenv("TZ", "UTC", 1);
    tzset();
    CStorySet story(lateEvening);
    // Operator codes holding "_", "%" and an apostrophe match only themselves.
    for (const char* op : {"a_b", "a%b", "axb", "O'Brien"})
        EXPECT_EQ(story.AddCounts(op, 1, 2, 12, "", false), 1);
    EXPECT_EQ(story.AddCounts("a_b", 0, 3, 12, "", false), 1);
    EXPECT_EQ(story.AddCounts("a_b", 0, 5, 12, "Cornice", false), 1);
    // Bit 31 in the format makes a separate counter row, although the paper bits are the same as
    // in the plain format 12.
    EXPECT_EQ(story.AddCounts("a_b", 0, 7, 12 | (1 << 31), "", false), 1);
    EXPECT_EQ(story.AddCounts("a_b", 0, 100, 1004, "", false), 1);
    // The four rows are plain format 12, format 12 for "Cornice", format 12 with bit 31, and
    // format 1004. The second call for plain format 12 added to the existing row, giving 2 + 3 =
    // 5.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Story\" WHERE [OPERATORE] = 'a_b'"), 4);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [OPERATORE] = 'a_b' AND [PRODOTTO] = '' "
                       "AND [FORMATO_CARTA] = 12"), 5);

    const COleDateTime day(2026, 3, 5), next(2026, 3, 6);
    // The sum is 17. The 100 prints counted under format 1004 are left out, and an operator "a_b"
    // treated as a pattern would wrongly add those of "a%b" and "axb".
    EXPECT_EQ(story.SumPrinted(day, next, "a_b"), 5 + 5 + 7); // media rows only, split counted
    EXPECT_EQ(story.SumPrinted(day, next, "a%b"), 2);
    // A semicolon separates operators in a list, so this adds 2 and 2. In the next line an empty
    // list means every operator: four calls with one import each.
    EXPECT_EQ(story.SumPrinted(day, next, "O'Brien;axb"), 4);
    EXPECT_EQ(story.SumImported(day, next, ""), 4);

    // One second later it is the next day: a new row.
    lateEvening.Advance(1000);
    // The result is 1 for the whole list, not one per operator.
    EXPECT_EQ(story.AddCountsForOperators("a_b;axb", 1, 1, 12, "", false), 1);
    // The second date is excluded: the print just counted on 6 March does not change the total of
    // 17 for 5 March.
    EXPECT_EQ(story.SumPrinted(day, next, "a_b"), 17);
    EXPECT_EQ(story.SumPrinted(next, next.NextDay(), "a_b;axb"), 2);
    // Invalid dates lift the limits, so both days are added: 17 + 1 = 18.
    EXPECT_EQ(story.SumPrinted(COleDateTime::Invalid(), COleDateTime::Invalid(), "a_b"), 18);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Story\" WHERE [DATA] = ?", {COleDateTime(2026, 3, 6)}), 2);
    EXPECT_EQ(story.AddCountsForOperators("", 1, 1, 12, "", false), 1);
    EXPECT_EQ(prompt_->Count(), 0u);
    unsetenv("TZ");
    tzset();
}

TEST_P(SharedTables, EightThreadsClaimEachJobOnce)
{
    constexpr int kJobs = 400;
    // Every third job gets priority 100, so the threads compete in both pick orders, newest first
    // and oldest first.
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(CSpoolerSet().AddJob(Job(i % 3 == 0 ? 100 : 200, 4), false));
    std::mutex m;
    std::map<long, int> claims;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread picks until the queue is empty. The lock guards only the map and is
            // taken after the pick, so the picks themselves really overlap. A wrong operator shows
            // that the fields of a picked job did not come back right.
            for (;;) {
                CSpoolerSet set;
                CSpoolFoto job;
                const long id = set.PickNextJob(job, 2, "");
                if (id < 0)
                    return;
                if (job.m_operator != "99")
                    ++failures;
                std::lock_guard<std::mutex> lock(m);
                ++claims[id];
            }
        });
    for (auto& t : threads)
        t.join();
    // The size shows that no job was missed, and the counts below show that none was given out
    // twice.
    EXPECT_EQ(claims.size(), static_cast<size_t>(kJobs));
    for (const auto& [id, n] : claims)
        EXPECT_EQ(n, 1) << "job " << id;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(prompt_->Count(), 0u) << (prompt_->Count() ? prompt_->Log()[0].text : "");
}

TEST_P(SharedTables, TwoThreadsCountingAtOnceLoseNothing)
{
    // Both threads count for the same operator, format and product, so they meet in one row,
    // including the moment when it is first made. 2 x 150 calls with 2 prints and 1 import each
    // give 600 and 300; a read followed by a separate write could lose some of them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([] {
            CStorySet story;
            for (int i = 0; i < 150; ++i)
                EXPECT_EQ(story.AddCounts("99", 1, 2, 12, "Cornice", false), 1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Story\""), 1);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\""), 600);
    EXPECT_EQ(QueryInt("SELECT [IMPORTATE] FROM \"Story\""), 300);
    EXPECT_EQ(prompt_->Count(), 0u) << (prompt_->Count() ? prompt_->Log()[0].text : "");
}

// Picks take back claims that died while the station runs, but leave rows
// without a claim to the start-up: an older station may be printing them.
TEST_P(SharedTables, PicksTakeBackDeadClaimsButNotUnclaimedRows)
{
    // The time-out is short, so the claim refreshed 30 seconds ago is dead from the start. The
    // other printing row has no claim at all.
    profile::SetInt(profile::database::PrintClaimTimeout, 2);
    const long unclaimed = Add(Job(200, 4));
    const long silent = Add(Job(200, 4));
    Exec("UPDATE \"Spooler\" SET [STATO] = 1 WHERE [ID] = ?", {int32_t(unclaimed)});
    Exec("UPDATE \"Spooler\" SET [STATO] = 1, [STAZIONE_STAMPA] = 'st9/-1', [ISTANZA_STAMPA] = 'boot-z/1/5/6', "
         "[ORA_STAMPA] = " + DatabaseNow() + " - 30 WHERE [ID] = ?",
         {int32_t(silent)});
    // Lets a full refresh interval go by, with 50 ms to spare, before the pick that has to notice
    // the silent claim.
    std::this_thread::sleep_for(ClaimRefreshInterval() + std::chrono::milliseconds(50));
    EXPECT_EQ(PickAll(2), std::vector<long>{silent});
    EXPECT_EQ(QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(unclaimed)}), JobPrinting);
    // Only the start-up put-back frees the row without a claim; the picks above left it printing.
    CSpoolerSet().ResetInterrupted();
    EXPECT_EQ(PickAll(2), std::vector<long>{unclaimed});
}

// Another station took this process's claim back (it could not reach the
// database for longer than the time-out): the job is not this process's any
// more; once the keeper has seen that, it may be picked here again.
TEST_P(SharedTables, AClaimTakenBackElsewhereIsForgottenByTheKeeper)
{
    const long id = Add(Job(200, 4));
    CSpoolFoto job;
    ASSERT_EQ(CSpoolerSet().PickNextJob(job, 2, ""), id);
    // Plays the other station by queuing the row and clearing the claim directly in the table,
    // which this process does not learn of.
    Exec("UPDATE \"Spooler\" SET [STATO] = 0, [ISTANZA_STAMPA] = NULL, [ORA_STAMPA] = NULL WHERE [ID] = ?",
         {int32_t(id)});
    const auto start = std::chrono::steady_clock::now();
    // The row is queued, but this process still counts the job as held, so the pick must pass it
    // over. The time check catches a pick that keeps retrying the same row.
    EXPECT_EQ(CSpoolerSet().PickNextJob(job, 2, ""), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(CSpoolerSet().RefreshClaim(id));
    // Refreshing the held claims finds this one gone and drops it from the list, which makes the
    // job free to be picked here again.
    HeldClaims::RefreshAll();
    EXPECT_EQ(PickAll(2), std::vector<long>{id});
    EXPECT_EQ(prompt_->Count(), 0u);
}

// Tables made by older stations: duplicate counter rows, no claim columns.
TEST_P(SharedTables, OlderTablesAreCompletedOnTheFirstConnection)
{
    const std::string idType = GetParam() == DbKind::Postgres ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY";
    Exec("CREATE TABLE \"Story\" ([ID] " + idType + ", [OPERATORE] VARCHAR(255), [DATA] TIMESTAMP, "
         "[IMPORTATE] INTEGER, [STAMPATE] INTEGER, [FORMATO_CARTA] INTEGER, [PRODOTTO] VARCHAR(255))");
    const COleDateTime day(2026, 3, 5);
    struct Row { int id; const char* op; int imported, printed, format; const char* product; };
    // Rows 1, 2 and 3 share one key, as do rows 5 and 6; row 4 differs by its product. Set-up
    // folds each group into its lowest id: 2 + 4 + 5 = 11 prints and 1 + 3 + 0 = 4 imports in row
    // 1, and 1 + 7 = 8 prints in row 5.
    const Row rows[] = {{1, "99", 1, 2, 12, ""}, {2, "99", 3, 4, 12, ""}, {3, "99", 0, 5, 12, ""},
                        {4, "99", 1, 1, 12, "Cornice"}, {5, "98", 1, 1, 12, ""}, {6, "98", 0, 7, 12, ""}};
    for (const Row& r : rows)
        Exec("INSERT INTO \"Story\" ([ID], [OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], [PRODOTTO]) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {int32_t(r.id), std::string(r.op), day, int32_t(r.imported), int32_t(r.printed), int32_t(r.format),
              std::string(r.product)});
    // The Spooler table of an older station: no claim columns.
    Exec("CREATE TABLE \"Spooler\" ([ID] " + idType + ", [STATO] INTEGER NOT NULL DEFAULT 0, [CONTATORE] INTEGER, "
         "[OPERATORE] VARCHAR(255), [RULLINO] INTEGER, [DATA] TIMESTAMP, [PRIORITA] INTEGER NOT NULL DEFAULT 200, "
         "[SPOOLERID] INTEGER, [PRINT_LAYOUT] INTEGER, [MIRROR] INTEGER, [FORMATO_CARTA] INTEGER, "
         "[NUMERO_COPIE] INTEGER, [PAGE] TEXT, [PRODOTTO] VARCHAR(256))");
    // Format 4 is bit 2, so the job can be picked for code 2 once its printing state has been
    // reset.
    Exec("INSERT INTO \"Spooler\" ([ID], [STATO], [OPERATORE], [PRIORITA], [SPOOLERID], [FORMATO_CARTA], [PAGE]) "
         "VALUES (7, 1, '99', 200, -1, 4, '<matrimonio/>')");

    EXPECT_TRUE(EnsureSharedTables());
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Story\""), 3);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [ID] = 1"), 11);
    EXPECT_EQ(QueryInt("SELECT [IMPORTATE] FROM \"Story\" WHERE [ID] = 1"), 4);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [ID] = 5"), 8);
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [ID] = 4"), 1);
    // The clock is set to the day of the old rows, so the new count must land in merged row 1 and
    // raise it from 11 to 12 instead of starting another row.
    threads::VirtualClock noon(1772712000); // 2026-03-05 12:00 UTC
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CStorySet(noon).AddCounts("99", 0, 1, 12, "", false), 1);
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(QueryInt("SELECT [STAMPATE] FROM \"Story\" WHERE [ID] = 1"), 12);

    // The job an older station left printing goes back and prints here.
    EXPECT_EQ(CSpoolerSet().ResetInterrupted(), 1);
    EXPECT_EQ(PickAll(2), std::vector<long>{7});
    EXPECT_EQ(prompt_->Count(), 0u) << (prompt_->Count() ? prompt_->Log()[0].text : "");
}

// A table whose set-up fails leaves the others working.
TEST_P(SharedTables, AFailedTableSetUpStopsOnlyThatTable)
{
    // A view named "Story" can be neither indexed nor counted into.
    Exec("CREATE VIEW \"Story\" AS SELECT 1 AS [ID]");
    // The failed set-up is reported by the result alone. The operator sees a message only when
    // something tries to use the broken table, as AddCounts does at the end.
    EXPECT_FALSE(EnsureSharedTables());
    const long id = Add(Job(200, 4));
    EXPECT_EQ(CSpoolerSet().CountQueued(), 1);
    EXPECT_EQ(PickAll(2), std::vector<long>{id});
    EXPECT_EQ(prompt_->Count(), 0u);
    EXPECT_EQ(CStorySet().AddCounts("99", 0, 1, 12, "", false), 0);
    EXPECT_EQ(prompt_->Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Db, SharedTables, test::DbKinds(), test::DbParamName);

// The embedded database: its busy wait and the file a path names.
TEST(SharedDatabaseSqlite, BusyWaitIsTheConfiguredOne)
{
    test::SpoolerTestApp app;
    // There is no fixture here, so the test installs its own prompt to count the messages.
    auto prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    ui::OperatorPrompt::Install(prompt);
    test::TempDir dir;
    const std::string connect = "ODBC;DRIVER=SQLite3;Database=" + dir.file("Data.db") + ";Timeout=1000;JournalMode=WAL";
    profile::SetText(profile::database::OdbcDefaultConnection, connect);
    // The tables must exist before the lock is taken, or the wait would fall into their creation
    // instead of the insert being measured.
    ASSERT_TRUE(EnsureSharedTables());
    odbc::OdbcConnection writer;
    writer.Open(connect);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
    // insert below is sure to meet it.
    writer.Execute("BEGIN IMMEDIATE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CSpoolerSet().AddJob(Job(200, 4), false));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    writer.Execute("ROLLBACK");
    // With a time-out of 1000 ms, a wait under 900 would mean that the setting was ignored, and
    // one over 1600 that it was waited out more than once.
    EXPECT_GE(waited.count(), 900);
    EXPECT_LT(waited.count(), 1600);
    EXPECT_EQ(prompt->Count(), 1u);
    odbc::ConnectionPool::Instance().Clear();
    // Later messages go to a fresh prompt and not to the one this test has counted.
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
}

TEST(SharedDatabaseSqlite, DatabasePathIsOneValueWhateverItHolds)
{
    test::SpoolerTestApp app;
    test::TempDir dir;
    // A plain path goes into the connection string as it is; the others are written in a "file:"
    // form. Unprotected, the semicolons of the second folder would end the path at "a" and turn
    // the rest into options.
    struct Case { const char* folder; bool plain; };
    const Case cases[] = {{"plain folder", true}, {"a;Timeout=1;NoCreat=1;b", false}, {"{braced}", false},
                          {"100% sure?#", false}, {"a=b c", true}};
    for (const Case& k : cases) {
        const std::string folder = dir.str() + "/" + k.folder + "/";
        profile::SetText(profile::program::DatabasePath, folder);
        const std::string cs = DefaultConnectionString(0);
        EXPECT_EQ(cs.find("Database=file:") == std::string::npos, k.plain) << cs;
        // Writing a path as a connection value and reading it back must give the same path, in
        // either form.
        EXPECT_EQ(SqliteDatabaseFile(SqliteDatabaseValue(folder + "Data.db")), folder + "Data.db");
        profile::SetText(profile::database::OdbcDefaultConnection, cs);
        EXPECT_TRUE(EnsureSharedTables()) << k.folder;
        EXPECT_TRUE(std::filesystem::exists(folder + "Data.db")) << k.folder;
        EXPECT_TRUE(CSpoolerSet().AddJob(Job(200, 4), false));
        EXPECT_EQ(CSpoolerSet().CountQueued(), 1) << k.folder;
        // Each round names another file, so no idle connection to the previous one may be left for
        // it.
        odbc::ConnectionPool::Instance().Clear();
    }
    // Nothing was made beside the named folders.
    size_t entries = 0;
    // The listing does not go into subfolders, so five cases must leave five entries. A path cut
    // short or misread would add one with another name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, std::size(cases));
}


// Dates bound as timestamps read the same whatever the server's DateStyle.
class PostgresDateStyle : public testing::TestWithParam<const char*> {};

TEST_P(PostgresDateStyle, DatesSurviveEveryDateStyle)
{
    test::SpoolerTestApp app;
    test::TestDatabase db(DbKind::Postgres);
    ASSERT_TRUE(db.Ok()) << db.Error();
    // Takes the text after "Database=", which is 9 characters long; the next statement cuts it at
    // the following semicolon.
    const std::string name = db.ConnectionString().substr(db.ConnectionString().find("Database=") + 9);
    // A database's DateStyle applies to sessions opened afterwards, so it is set before the
    // station gets its connection string.
    ASSERT_TRUE(test::TestDatabase::PgAdmin("ALTER DATABASE " + name.substr(0, name.find(';')) + " SET DateStyle = '"
                                            + GetParam() + "'"));
    profile::SetText(profile::database::OdbcDefaultConnection, db.ConnectionString());
    CSpoolFoto job = Job(200, 4);
    job.m_date = COleDateTime(2026, 12, 3, 8, 9, 10); // 3 December: swaps would show
    long id = -1;
    ASSERT_TRUE(CSpoolerSet().AddJob(job, false, &id));
    CSpoolFoto back;
    ASSERT_TRUE(CSpoolerSet().LoadJob(id, back));
    EXPECT_EQ(back.m_date.Format(), "2026-12-03 08:09:10");
    setenv("TZ", "UTC", 1);
    tzset();
    threads::VirtualClock clock(1796256000); // 2026-12-03 00:00:00 UTC
    CStorySet story(clock);
    EXPECT_EQ(story.AddCounts("99", 0, 4, 12, "", false), 1);
    EXPECT_EQ(story.SumPrinted(COleDateTime(2026, 12, 3), COleDateTime(2026, 12, 4), ""), 4);
    // 12 March is 3 December with day and month swapped. Prints found there would mean that the
    // date was misread.
    EXPECT_EQ(story.SumPrinted(COleDateTime(2026, 3, 12), COleDateTime(2026, 3, 13), ""), 0);
    unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Pg, PostgresDateStyle, testing::Values("ISO, MDY", "SQL, DMY", "SQL, MDY", "German"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "ISO,
                             // MDY" becomes "ISO__MDY".
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// The server drops every link (a restart, an idle time-out of the network):
// the first operation fails on its dead connection, the ones after it open
// fresh connections instead of failing once per idle one.
class SharedTablesServerRestart : public test::SharedDbTest {};

TEST_P(SharedTablesServerRestart, OneFailureThenFreshConnections)
{
    {
        // The four leases are held at the same time, which forces four separate connections; taken
        // one after another, they could all reuse the same one.
        odbc::ConnectionLease a = OpenSharedDatabase(), b = OpenSharedDatabase(), c = OpenSharedDatabase(),
                              d = OpenSharedDatabase();
    } // four idle connections in the pool
    const std::string others = "FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND datname = current_database()";
    Exec("SELECT pg_terminate_backend(pid) " + others);
    // pg_terminate_backend only signals the server processes, so the test polls for up to 500 x 10
    // ms, or 5 seconds, until they are gone.
    for (int i = 0; i < 500 && QueryInt("SELECT COUNT(*) " + others) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(QueryInt("SELECT COUNT(*) " + others), 0);
    std::vector<long> counts;
    for (int i = 0; i < 4; ++i)
        counts.push_back(CSpoolerSet().CountQueued());
    // The first count meets a dead link and gives -1. The 0 values that follow show that the other
    // idle links were not tried one by one, each with its own failure.
    EXPECT_EQ(counts, (std::vector<long>{-1, 0, 0, 0}));
    EXPECT_EQ(prompt_->Count(), 1u);
    Add(Job(200, 4));
    EXPECT_EQ(CSpoolerSet().CountQueued(), 1);
}


// The server drops every link of the database every 50 ms while three
// threads print: a job whose claim went through but whose row did not come
// back is queued again, so no job stays printing and none prints twice.
TEST_P(SharedTablesServerRestart, DroppedLinksStrandNoClaim)
{
    constexpr int kJobs = 300;
    for (int i = 0; i < kJobs; ++i)
        Add(Job(200, 4));
    std::atomic<bool> dropping{true};
    std::thread dropper([&] {
        const std::string name = db_->ConnectionString().substr(db_->ConnectionString().find("Database=") + 9);
        const std::string db = name.substr(0, name.find(';'));
        while (dropping) {
            // The dropper spares only its own session, so it hits picks and deletes at whatever
            // point they have reached.
            test::TestDatabase::PgAdmin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db
                                        + "' AND pid <> pg_backend_pid()");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::mutex m;
    std::map<long, int> printed;
    // Records the job before deleting it, so a job handed out twice is seen even if the deletion
    // fails. Deletion is repeated because the link may drop under it. False can also mean that an
    // earlier try removed the row before its answer was lost, so the number of tries is bounded
    // and the result is not checked.
    auto print = [&](long id) {
        {
            std::lock_guard<std::mutex> lock(m);
            ++printed[id];
        }
        for (int tries = 0; tries < 100 && !CSpoolerSet().DeleteJob(id); ++tries) {
        }
    };
    std::vector<std::thread> threads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            // A negative id does not end the loop, because here it may mean a dropped link as well
            // as an empty queue. The threads stop by time instead.
            while (std::chrono::steady_clock::now() < until) {
                CSpoolFoto job;
                const long id = CSpoolerSet().PickNextJob(job, 2, "");
                if (id > 0)
                    print(id);
            }
        });
    for (auto& t : threads)
        t.join();
    // The dropper is stopped and joined before the final checks, so their queries run on links
    // that hold.
    dropping = false;
    dropper.join();
    EXPECT_GT(prompt_->Count(), 0u); // the links did drop
    // The links hold again: the rest prints, and nothing is left behind.
    for (long id : PickAll(2))
        print(id);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\" WHERE [STATO] = 1"), 0);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 0);
    EXPECT_EQ(printed.size(), static_cast<size_t>(kJobs));
    for (const auto& [id, n] : printed)
        EXPECT_EQ(n, 1) << "job " << id;
}

// Runs on PostgreSQL alone, since both tests end server sessions through its pg_ functions.
INSTANTIATE_TEST_SUITE_P(Pg, SharedTablesServerRestart, testing::Values(DbKind::Postgres), test::DbParamName);

// Station processes on one database, as several kiosks run them.
namespace {
// Owns a child station and the reading end of its output. It is handed around by unique_ptr,
// because a copy would kill the same child and close the same stream again.
struct StationProcess {
    pid_t pid = -1;
    FILE* out = nullptr;
    ~StationProcess()
    {
        // The check matters after Wait or a failed fork, when pid is -1: kill with -1 would signal
        // every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            fclose(out);
    }
    // The next line the station wrote, without its end; empty at its end.
    std::string Line()
    {
        char buf[256];
        if (!out || !fgets(buf, sizeof buf, out))
            return {};
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    // Reaps the child and forgets its pid, so the destructor cannot signal a stranger that got the
    // same number. An end by signal is reported as 128 plus the signal: 137 for SIGKILL.
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

std::unique_ptr<StationProcess> StartStation(const test::TempDir& dir, const std::string& connect,
                                             const std::string& mode, const std::string& timeout = "60")
{
    // Numbers the settings files, so stations started in the same directory do not share one.
    static int n = 0;
    const std::string registry = dir.file("station" + std::to_string(n++) + ".reg");
    const std::string program = test::SiblingProgram("claim_station");
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    auto p = std::make_unique<StationProcess>();
    p->pid = fork();
    if (p->pid == 0) {
        // The child's standard output becomes the pipe. The variables are set after the fork, so
        // they reach this station and leave the test's own environment alone.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("TAVOLUX_REGISTRY", registry.c_str(), 1);
        setenv("TAVOLUX_CLAIM_TIMEOUT", timeout.c_str(), 1);
        execl(program.c_str(), program.c_str(), connect.c_str(), "-1", mode.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; Wait then returns 127.
        _exit(127);
    }
    // While the parent kept the writing end open, Line would wait forever instead of seeing the
    // end of the output.
    close(fds[1]);
    p->out = fdopen(fds[0], "r");
    return p;
}
} // namespace

class SharedTablesProcesses : public test::SharedDbTest {};

TEST_P(SharedTablesProcesses, FourStationsPrintEachJobOnce)
{
    constexpr int kJobs = 1000;
    ASSERT_TRUE(EnsureSharedTables());
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(CSpoolerSet().AddJob(Job(i % 3 == 0 ? 100 : 200, 4), false));
    test::TempDir dir;
    std::vector<std::unique_ptr<StationProcess>> stations;
    for (int i = 0; i < 4; ++i)
        stations.push_back(StartStation(dir, db_->ConnectionString(), "pick"));
    std::map<long, int> printed;
    for (auto& st : stations) {
        // The stations are read one after another while all of them run. One whose pipe fills up
        // simply waits until its turn to be read. An empty line marks the end of the output.
        for (std::string line = st->Line(); !line.empty(); line = st->Line())
            if (line.rfind("job ", 0) == 0)
                ++printed[std::stol(line.substr(4))];
        EXPECT_EQ(st->Wait(), 0);
    }
    EXPECT_EQ(printed.size(), static_cast<size_t>(kJobs));
    for (const auto& [id, n] : printed)
        EXPECT_EQ(n, 1) << "job " << id;
    // The stations delete what they print, so the table must end up empty.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM \"Spooler\""), 0);
}

// Two processes with the same host name and "Spooler ID": the start-up of one
// leaves the other's print alone for as long as it runs, however long the
// print takes; once it is killed its job goes back at the next start-up.
TEST_P(SharedTablesProcesses, AStartUpTakesOnlyClaimsNoLiveStationHolds)
{
    ASSERT_TRUE(EnsureSharedTables());
    const long id = Add(Job(200, 4));
    test::TempDir dir;
    auto holder = StartStation(dir, db_->ConnectionString(), "hold", "2");
    // Waiting for this line makes sure the claim is in the table before another station starts.
    ASSERT_EQ(holder->Line(), "held " + std::to_string(id));
    // Runs a second station through its start-up and reads the job's state only after it has
    // ended, so its put-back is complete. "count 1" shows that it did see the row.
    auto stateAfterStartUp = [&] {
        auto other = StartStation(dir, db_->ConnectionString(), "start", "2");
        EXPECT_EQ(other->Line(), "count 1");
        EXPECT_EQ(other->Wait(), 0);
        return QueryInt("SELECT [STATO] FROM \"Spooler\" WHERE [ID] = ?", {int32_t(id)});
    };
    EXPECT_EQ(stateAfterStartUp(), JobPrinting);
    // Well past the time-out: the holder's keeper refreshed its claim.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(stateAfterStartUp(), JobPrinting);
    // SIGKILL cannot be caught, so the holder has no chance to give its claim up.
    kill(holder->pid, SIGKILL);
    EXPECT_EQ(holder->Wait(), 128 + SIGKILL);
    // No sleep comes before this start-up: the claim falls because its process is gone, without
    // waiting for the time-out.
    EXPECT_EQ(stateAfterStartUp(), JobQueued);
}

INSTANTIATE_TEST_SUITE_P(Db, SharedTablesProcesses, test::DbKinds(), test::DbParamName);
