// The report lists over a month of 100,000 "Story" rows, on the embedded
// SQLite file and on PostgreSQL (the private cluster of scripts/test, through
// TAVOLUX_TEST_PG_SOCKET_DIR and TAVOLUX_TEST_PG_PORT): QueryStoryByFormat,
// the detail with its totals, and the lists by operator and by format. Each
// must stay under 300 ms. The reference, measured in the same rounds, reads
// the same rows in the same order and does nothing with them, so the ratio
// is what the grouping and the texts add to the database's own work.

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcStatement.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/Reports.h"
#include "spooler/SharedDatabase.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
using namespace tvx;
using odbc::COleDateTime;

// The loops in MakeMonth could make 40 x 30 x 12 x 7 = 100,800 rows, so this cap cuts the last
// operator short: 39 operators give 98,280 rows, and "_ST39" stops during day 21.
constexpr int kRows = 100000;
const COleDateTime kFrom(2026, 3, 1), kTo(2026, 3, 31);

// The root is initialised before the application object, so the application is constructed inside
// the isolated environment. Both last until the process ends.
app::CKeyWinApp& App()
{
    static const std::string root = bench::IsolateEnvironment();
    static app::CKeyWinApp app;
    return app;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    // An unset variable reads as empty, so callers test both cases with empty() and no string is
    // built from a null pointer.
    return v ? v : "";
}

std::string PgConnection(const std::string& database)
{
    return "ODBC;DRIVER={PostgreSQL Unicode};Servername=" + Env("TAVOLUX_TEST_PG_SOCKET_DIR")
           + ";Port=" + Env("TAVOLUX_TEST_PG_PORT") + ";Database=" + database + ";Username=postgres";
}

// A fresh database holding a month of counters; "" with error set when it
// cannot be made. 40 operators (stations and CD operators among them), 30
// days, 12 format codes (flags included) and 7 products (one NULL).
std::string MakeMonth(bool postgres, std::string& error, std::string& pgName)
{
    App();
    static int serial = 0;
    // The process id and the serial keep names apart between runs and between calls, for example
    // tvx_bench_reports_4711_0 and then tvx_bench_reports_4711_1. Lower-case letters, digits and
    // underscores let the name go unquoted into the SQL.
    const std::string name = "tvx_bench_reports_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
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
            // Noted only once CREATE DATABASE has succeeded, so an empty name means there is
            // nothing to drop.
            pgName = name;
            connect = PgConnection(name);
        } else {
            connect = "ODBC;DRIVER=SQLite3;Database=" + Env("TAVOLUX_ROOT") + name
                      + ".db;Timeout=5000;JournalMode=WAL";
        }
        // The report functions take no connection argument. They reach the database through this
        // profile entry, which must therefore be written before the shared database is opened.
        profile::SetText(profile::database::OdbcDefaultConnection, connect);
        odbc::ConnectionLease db = spooler::OpenSharedDatabase();
        // One transaction holds all the inserts; a commit per row would make filling the table
        // very slow.
        db->SetAutoCommit(false);
        odbc::OdbcStatement ins(*db);
        ins.Prepare("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], "
                    "[PRODOTTO]) VALUES (?, ?, ?, ?, ?, ?)");
        // Format 14 comes three times: plain, with bit 30 set (1073741838) and with bit 31 set,
        // which as a signed 32-bit value is -2147483634.
        const long codes[] = {1, 12, 13, 14, 15, 16, 14 | (1L << 30), static_cast<long>(static_cast<int32_t>(0x8000000Eu)),
                              1003, 1004, 1006, 2001};
        const char* products[] = {nullptr, "", "Cornice A", "Cornice B", "Matrimonio", "Pass", "Foto, grande"};
        int n = 0;
        for (int op = 0; op < 40 && n < kRows; ++op) {
            // Of each ten operators, the one ending in 8 becomes a "CD " code, the one ending in 9
            // an "_ST" code, and the rest plain numbers: 0 gives "10", 8 gives "CD 8", 19 gives
            // "_ST19".
            const std::string code = op % 10 == 9 ? "_ST" + std::to_string(op) : op % 10 == 8 ? "CD " + std::to_string(op)
                                                                                               : std::to_string(10 + op);
            for (int day = 1; day <= 30 && n < kRows; ++day)
                for (long c : codes)
                    for (const char* p : products) {
                        // This leaves only the product loop. The remaining codes of the day each
                        // stop here at once, then the conditions of the day and operator loops end
                        // the rest.
                        if (n >= kRows)
                            break;
                        // Seven products are written per code, so n % 7 is also the product's
                        // index: NULL rows carry 0 and "Foto, grande" rows 6. For n = 8 the amount
                        // is 1 and the print count 248 % 5 = 3.
                        ins.BindAll({code, COleDateTime(2026, 3, day), int32_t(n % 7), int32_t((n * 31) % 5),
                                     int32_t(c), p ? odbc::SqlValue(std::string(p)) : odbc::SqlValue(odbc::SqlNull{})});
                        ins.Execute();
                        ++n;
                    }
        }
        db->Commit();
        db->SetAutoCommit(true);
        // Fresh statistics let the query planner see the table as filled, not as it was when
        // empty.
        db->Execute(postgres ? "ANALYZE \"Story\"" : "ANALYZE");
    } catch (const odbc::DbException& e) {
        error = e.Text();
        return "";
    }
    return connect;
}

void DropPg(const std::string& name)
{
    if (name.empty())
        return;
    // Idle pooled connections would still hold the database open, so they are closed before the
    // drop. The drop itself runs from "postgres", since a session cannot drop the database it is
    // connected to.
    odbc::ConnectionPool::Instance().Clear();
    try {
        odbc::OdbcConnection admin;
        admin.Open(PgConnection("postgres"));
        admin.Execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    } catch (const odbc::DbException&) {
    }
}

struct Report {
    const char* name;
    // The order ReadOnly uses for the reference; it must match the order the report reads in, or
    // the ratio would also compare two different sorts.
    spooler::StoryOrder order;
    std::function<void()> run;
};

// BM_Report picks an entry by its position, so a new report also needs its index in the
// ArgsProduct list.
std::vector<Report> Reports()
{
    return {
        {"QueryStoryByFormat", spooler::StoryOrder::ByFormat,
         [] {
             std::vector<std::string> lines;
             spooler::QueryStoryByFormat(kFrom, kTo, lines);
             benchmark::DoNotOptimize(lines.data());
         }},
        {"FillDetail", spooler::StoryOrder::ByDate,
         [] {
             std::vector<spooler::DetailRow> rows;
             spooler::ReportTotals totals;
             spooler::FillDetail(kFrom, kTo, true, rows, totals);
             benchmark::DoNotOptimize(rows.data());
         }},
        {"FillByOperator", spooler::StoryOrder::ByOperator,
         [] {
             std::vector<spooler::OperatorRow> rows;
             spooler::FillByOperator(kFrom, kTo, true, rows);
             benchmark::DoNotOptimize(rows.data());
         }},
        {"FillByFormat", spooler::StoryOrder::ByFormat,
         [] { benchmark::DoNotOptimize(spooler::FillByFormat(kFrom, kTo).size()); }},
    };
}

// The same rows read in the same order, and nothing done with them.
void ReadOnly(spooler::StoryOrder order)
{
    long n = 0;
    spooler::ReadStoryRows(kFrom, kTo, order, [&n](const spooler::StoryRow&) { ++n; });
    benchmark::DoNotOptimize(n);
}

void RunFigures(bool postgres)
{
    std::string error, pgName;
    // MakeMonth leaves the profile pointing at the new database, which is how the reports below
    // come to read it.
    const std::string connect = MakeMonth(postgres, error, pgName);
    const char* db = postgres ? "PostgreSQL" : "SQLite";
    if (connect.empty()) {
        std::printf("%s: skipped (%s)\n", db, error.c_str());
        return;
    }
    for (const Report& r : Reports()) {
        const auto order = r.order;
        // The report is side a and the bare read side b, so f.aMs is the report's own time. The
        // limit applies to that time, not to the ratio.
        const bench::RatioFigure f = bench::InterleavedRatio(bench::Timed(r.run), bench::Timed([order] { ReadOnly(order); }));
        bench::PrintRatio(std::string(db) + " " + r.name + " over reading its 100,000 rows", f);
        std::printf("  %s %s: %.1f ms (limit 300 ms: %s)\n", db, r.name, f.aMs, f.aMs < 300 ? "met" : "MISSED");
    }
    DropPg(pgName);
}

std::string g_benchPgName[2];

void BM_Report(benchmark::State& state)
{
    // The library calls this function anew for each pair of arguments. The static strings let the
    // four reports of one database share a single filled table.
    static std::string connect[2];
    std::string* pgName = g_benchPgName;
    const int pg = static_cast<int>(state.range(0));
    if (connect[pg].empty()) {
        std::string error;
        connect[pg] = MakeMonth(pg != 0, error, pgName[pg]);
        if (connect[pg].empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // Set on each call, because filling the other database, or RunFigures before it, may have left
    // the profile pointing elsewhere.
    profile::SetText(profile::database::OdbcDefaultConnection, connect[pg]);
    const Report r = Reports()[static_cast<size_t>(state.range(1))];
    for (auto _ : state)
        r.run();
    state.SetLabel(r.name);
}
BENCHMARK(BM_Report)
    ->ArgNames({"postgres", "report"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    App();
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    benchmark::Initialize(&argc, argv);
    // The figures are printed before the registered benchmarks and do not depend on a benchmark
    // filter.
    RunFigures(false);
    RunFigures(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Dropped only after all benchmarks, which share it. Entry 0 belongs to SQLite and stays
    // empty.
    DropPg(g_benchPgName[1]);
    return 0;
}
