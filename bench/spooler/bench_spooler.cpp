// Picking the next job from a queue of 10,000 on the embedded SQLite file and
// on PostgreSQL (the private cluster of scripts/test, reached through
// TAVOLUX_TEST_PG_SOCKET_DIR and TAVOLUX_TEST_PG_PORT). Each pick claims a
// job; the claim goes back to the queue outside the timed part. Two queues: one where
// most jobs fit the printer's paper, one where 1 job in 100 does. The plan
// of the pick query is printed once per database; a pick must stay under 5 ms.
// Beside it, the spooler window's refresh over the same 10,000 jobs: the
// user-interface thread's share (the query runs on the window's worker)
// must stay under 50 ms; it is printed against a pick of the same run.

#include "BenchSupport.h"
#include "controls/ListBoxCtrl.h"
#include "controls/SpoolerDlg.h"
#include "platform/ui/OperatorPrompt.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcStatement.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SpoolerSet.h"

#include <QApplication>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
using namespace tvx;

constexpr int kJobs = 10000;

// Created on first use by MakeQueue, with the environment isolated before the application is
// constructed.
app::CKeyWinApp& App()
{
    static const std::string root = bench::IsolateEnvironment();
    static app::CKeyWinApp app;
    return app;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// DropQueue cuts the database name out of this text between "Database=" and ";Username", so those
// two fields must stay next to each other in this order.
std::string PgConnection(const std::string& database)
{
    return "ODBC;DRIVER={PostgreSQL ANSI};Servername=" + Env("TAVOLUX_TEST_PG_SOCKET_DIR")
           + ";Port=" + Env("TAVOLUX_TEST_PG_PORT") + ";Database=" + database + ";Username=postgres";
}

// A fresh database holding kJobs queued jobs; "" when it cannot be made.
std::string MakeQueue(bool postgres, bool rarePaper, std::string& error)
{
    App();
    static int serial = 0;
    const std::string name = "tvx_bench_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    std::string connect;
    try {
        if (postgres) {
            if (Env("TAVOLUX_TEST_PG_SOCKET_DIR").empty()) {
                error = "TAVOLUX_TEST_PG_SOCKET_DIR is not set (scripts/test starts PostgreSQL)";
                return "";
            }
            odbc::OdbcConnection admin;
            admin.Open(PgConnection("postgres"));
            admin.Execute("CREATE DATABASE " + name);
            connect = PgConnection(name);
        } else {
            connect = "ODBC;DRIVER=SQLite3;Database=" + Env("TAVOLUX_ROOT") + name
                      + ".db;Timeout=5000;JournalMode=WAL";
        }
        // CSpoolerSet and the dialog are given no connection, so this entry decides which queue
        // they work on. It must be set before the first of them is used.
        profile::SetText(profile::database::OdbcDefaultConnection, connect);
        odbc::ConnectionLease db = spooler::OpenSharedDatabase();
        db->SetAutoCommit(false);
        odbc::OdbcStatement ins(*db);
        ins.Prepare("INSERT INTO \"Spooler\" ([STATO], [OPERATORE], [PRIORITA], [SPOOLERID], [FORMATO_CARTA], "
                    "[NUMERO_COPIE], [PAGE], [PRODOTTO], [DATA]) VALUES (?, '99', ?, -1, ?, 1, ?, '', ?)");
        // With 4,000 characters of page text per job, the table carries about 40 million
        // characters, so reading whole rows has a real cost.
        const std::string page(4000, 'x');
        for (int i = 0; i < kJobs; ++i) {
            // With rare paper the jobs 99, 199, 299 and so on fit, 100 in all; otherwise all but
            // each tenth job fit, 9,000 in all.
            const bool fits = rarePaper ? i % 100 == 99 : i % 10 != 0;
            // Paused jobs are multiples of 50 and never fit the paper in either queue, so each
            // fitting job is also queued. The first fitting job of priority 200 is i = 1 in the
            // common queue and i = 99 in the rare one. Fitting jobs have mask 4100 and the others
            // 4096; bit 2 tells them apart and goes with the media 2 the picks ask for.
            ins.BindAll({int32_t(i % 50 == 0 ? spooler::JobPaused : spooler::JobQueued), int32_t(i % 7 == 0 ? 100 : 200),
                         int32_t(fits ? (1 << 2) | (1 << 12) : (1 << 12)), page,
                         odbc::COleDateTime::GetCurrentTime()});
            ins.Execute();
        }
        db->Commit();
        db->SetAutoCommit(true);
        // Without statistics the planner would choose, and PrintPlan would show, a plan made for a
        // table of unknown size.
        db->Execute(postgres ? "ANALYZE \"Spooler\"" : "ANALYZE");
    } catch (const odbc::DbException& e) {
        error = e.Text();
        return "";
    }
    return connect;
}

// Closes the pooled connections and drops a PostgreSQL queue's database.
void DropQueue(bool postgres, const std::string& connect)
{
    // Done for SQLite too, so no pooled connection to this queue is left when the next one is
    // made.
    odbc::ConnectionPool::Instance().Clear();
    if (!postgres)
        return;
    try {
        odbc::OdbcConnection admin;
        admin.Open(PgConnection("postgres"));
        // The 9 is the length of "Database=". From
        // "...;Database=tvx_bench_4711_2;Username=postgres" the cut leaves tvx_bench_4711_2.
        const size_t from = connect.find("Database=") + 9;
        admin.Execute("DROP DATABASE IF EXISTS " + connect.substr(from, connect.find(";Username") - from)
                      + " WITH (FORCE)");
    } catch (const odbc::DbException&) {
    }
}

void PrintPlan(bool postgres, bool rare)
{
    static bool printed[4] = {false, false, false, false};
    // One flag per combination: PostgreSQL with rare paper is 2 + 1 = 3. The library may call a
    // benchmark several times while it settles the iteration count, and the flag keeps the plan
    // from being printed again.
    bool& done = printed[(postgres ? 2 : 0) + (rare ? 1 : 0)];
    if (done)
        return;
    // Set before the query runs, so a failing EXPLAIN is reported once and not tried again.
    done = true;
    // This text is written out here and not taken from CSpoolerSet, so a change to the pick's
    // conditions has to be repeated here for the printed plan to mean anything. The 4 is 1 << 2,
    // the bit MakeQueue sets on fitting jobs.
    const std::string query = "SELECT [ID] FROM \"Spooler\" WHERE [PRIORITA] = 200 AND [STATO] = 0 AND "
                              "([FORMATO_CARTA] & 4) <> 0 AND [SPOOLERID] = -1 ORDER BY [ID]";
    try {
        odbc::ConnectionLease db = spooler::OpenSharedDatabase();
        odbc::OdbcStatement st(*db);
        st.ExecuteDirect((postgres ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + query);
        std::printf("plan of the pick on %s, %s:\n", postgres ? "PostgreSQL" : "SQLite",
                    rare ? "1 job in 100 fits the paper" : "most jobs fit the paper");
        // The last column is the readable one in both cases: SQLite puts its detail text after
        // some id columns, and PostgreSQL returns a single column.
        while (st.Fetch())
            std::printf("  %s\n", st.GetText(st.ColumnCount()).c_str());
    } catch (const odbc::DbException& e) {
        std::printf("plan: %s\n", e.Text().c_str());
    }
}

// Each call builds its own queue and drops it at the end, so no call sees claims left by another.
void BM_PickNextJob(benchmark::State& state)
{
    const bool postgres = state.range(0) != 0;
    const bool rare = state.range(1) != 0;
    std::string error;
    const std::string connect = MakeQueue(postgres, rare, error);
    if (connect.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    PrintPlan(postgres, rare);
    {
        // The first pick opens the connection and prepares on the server.
        spooler::CSpoolerSet warm;
        spooler::CSpoolFoto job;
        const long id = warm.PickNextJob(job, 2, "");
        if (id >= 0)
            warm.ReleaseClaim(id);
    }
    long slow = 0;
    for (auto _ : state) {
        spooler::CSpoolerSet set;
        spooler::CSpoolFoto job;
        // The pick gets its own clock beside the library's, because a mean time would hide single
        // picks over the limit. Constructing the set and the job falls outside this measurement.
        const auto t0 = std::chrono::steady_clock::now();
        const long id = set.PickNextJob(job, 2, "");
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(5))
            ++slow;
        state.PauseTiming();
        if (id < 0) {
            state.SkipWithError("no job picked");
            break;
        }
        // A claim that stayed would take a job out of the queue, and later iterations would search
        // a different one. The run therefore ends with an error instead of reporting such times.
        if (!set.ReleaseClaim(id)) {
            state.SkipWithError("the claim did not go back");
            break;
        }
        state.ResumeTiming();
    }
    // A plain counter: the total of slow picks in the run, not a share per iteration.
    state.counters["picks_over_5ms"] = static_cast<double>(slow);
    DropQueue(postgres, connect);
}
BENCHMARK(BM_PickNextJob)
    ->ArgNames({"postgres", "rare_paper"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Qt allows one application object per process. It keeps referring to argc and argv, which are
// static for that reason, and it is never deleted. A platform already chosen in the environment is
// respected.
void EnsureQt()
{
    if (QApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_spooler";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Takes a copy, so the caller's values stay in measuring order. Nine values give the fifth
// smallest, an even count gives the upper of the two middle ones, and an empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SpoolerWindowRefresh(benchmark::State& state)
{
    const bool postgres = state.range(0) != 0;
    std::string error;
    const std::string connect = MakeQueue(postgres, false, error);
    if (connect.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    EnsureQt();
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    spooler::SpoolerOptions options;
    // With no printer classes and no render device, the spooler behind the window is there only to
    // serve the list.
    options.classTable = {};
    options.createRenderDevice = false;
    controls::CSpoolerDlg dialog(std::make_unique<spooler::CSpooler>(options));
    dialog.resize(470, 375);
    dialog.show();
    dialog.RefreshQueue();
    // The query runs on the worker, so the list can be counted only after the wait. It must show
    // the paused jobs as well, hence the full kJobs.
    if (!dialog.WaitForWorker(60000) || dialog.JobList()->GetItemCount() != kJobs) {
        state.SkipWithError("the job list did not fill");
        return;
    }
    // A selection and a scroll position to keep, as an operator leaves them.
    dialog.JobList()->SetSelectedItems({5000, 5001, 9000});
    // Scrolls to row 4990, ten rows above the first selected one, so the refresh has a position
    // far from the top to restore.
    dialog.JobList()->Scroll(4990 * dialog.JobList()->GetRowHeight());

    std::vector<double> uiMs, wallMs, pickMs, ratios;
    for (auto _ : state) {
        // One pick of the same run as the reference, then one refresh.
        {
            // The pick is kept out of the library's time and measured by its own clock. Its claim
            // is released before the refresh, so the list is loaded from an unchanged queue.
            state.PauseTiming();
            spooler::CSpoolerSet set;
            spooler::CSpoolFoto job;
            const auto p0 = std::chrono::steady_clock::now();
            const long id = set.PickNextJob(job, 2, "");
            pickMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
            if (id >= 0)
                set.ReleaseClaim(id);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        // Starts the refresh by the same call the window's timer makes; the wait then covers the
        // worker's query and the filling of the list.
        dialog.OnTimer();
        if (!dialog.WaitForWorker(60000)) {
            state.SkipWithError("the refresh did not come back");
            break;
        }
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Nanoseconds to milliseconds. This is only the user-interface thread's share, while
        // wallMs also holds the query and the waiting.
        uiMs.push_back(dialog.LastRowsUiNs() / 1e6);
        // The floor of 0.001 ms prevents a division by zero. A share of 12 ms against a pick of
        // 0.5 ms gives 24.
        ratios.push_back(uiMs.back() / std::max(pickMs.back(), 1e-3));
    }
    // Compares the number of selected rows with the three set above, not which rows they are.
    if (dialog.JobList()->GetSelectedCount() != 3)
        state.SkipWithError("the refresh lost the selection");
    state.counters["ui_ms_median"] = Median(uiMs);
    state.counters["ui_ms_max"] = uiMs.empty() ? 0 : *std::max_element(uiMs.begin(), uiMs.end());
    state.counters["refresh_ms_median"] = Median(wallMs);
    bench::RatioFigure figure;
    // The median of the ratios taken round by round, which can differ from the ratio of the two
    // medians stored below.
    figure.median = Median(ratios);
    figure.low = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    figure.high = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    figure.aMs = Median(uiMs);
    figure.bMs = Median(pickMs);
    figure.rounds = static_cast<int>(ratios.size());
    bench::PrintRatio(std::string("spooler window refresh of 10,000 jobs, UI thread against one pick, ")
                          + (postgres ? "PostgreSQL" : "SQLite"),
                      figure, "UI thread under 50 ms");
    dialog.hide();
    DropQueue(postgres, connect);
}
// The fixed count of nine makes the library call the function once per database, so the queue is
// not rebuilt to settle a count, and gives the medians a true middle value.
BENCHMARK(BM_SpoolerWindowRefresh)->ArgNames({"postgres"})->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

// The stock main is enough, because MakeQueue sets up the application and EnsureQt sets up Qt when
// a benchmark first needs them.
BENCHMARK_MAIN();
