#include "spooler/SharedDatabase.h"

#include "app/HostName.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/odbc/OdbcStatement.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tvx::spooler {
namespace {

enum class Kind { Id, Integer, BigInt, Real, Text, LongText, Date };
struct Column {
    const char* name;
    Kind kind;
    int size = 0;
    const char* extra = "";
};

const std::vector<Column>& FotoColumns()
{
    static const std::vector<Column> cols = {
        {"ID", Kind::Id}, {"OPERATORE", Kind::Text, 255}, {"DATA", Kind::Date}, {"RULLINO", Kind::Integer},
        {"CONTATORE", Kind::Integer}, {"NOME_FILE", Kind::Text, 255}, {"POSIZIONE", Kind::Integer},
        {"FG_IMAGE_NAME", Kind::Text, 255}, {"BG_IMAGE_NAME", Kind::Text, 255}, {"ICON_IMAGE_NAME", Kind::Text, 255},
        {"ASPECT_RATIO", Kind::Real}, {"IMAGEX", Kind::Integer}, {"IMAGEY", Kind::Integer},
        {"CROPLEFT", Kind::Integer}, {"CROPTOP", Kind::Integer}, {"CROPRIGHT", Kind::Integer},
        {"CROPBOTTOM", Kind::Integer}, {"ZOOM", Kind::Integer}, {"ROTATION", Kind::Integer}, {"RED", Kind::Integer},
        {"GREEN", Kind::Integer}, {"BLUE", Kind::Integer}, {"CONTRAST", Kind::Integer},
        {"BRIGHTNESS", Kind::Integer}, {"SATURATION", Kind::Integer}, {"ICONX", Kind::Integer},
        {"ICONY", Kind::Integer}, {"ICONZOOM", Kind::Integer}, {"ICONROTATION", Kind::Integer},
        {"TEXT", Kind::Text, 255}, {"TEXTX", Kind::Integer}, {"TEXTY", Kind::Integer}, {"TEXTZOOM", Kind::Integer},
        {"TEXTROTATION", Kind::Integer}, {"TEXTALIGN", Kind::Integer}, {"TEXTCOLOR", Kind::Integer},
        {"FONTSTYLE", Kind::Integer}, {"FONTNAME", Kind::Text, 255}, {"EVENTO", Kind::Text, 255},
    };
    return cols;
}

const std::vector<Column>& SpoolerColumns()
{
    static const std::vector<Column> cols = {
        {"ID", Kind::Id}, {"STATO", Kind::Integer, 0, " NOT NULL DEFAULT 0"}, {"CONTATORE", Kind::Integer},
        {"OPERATORE", Kind::Text, 255}, {"RULLINO", Kind::Integer}, {"DATA", Kind::Date},
        {"PRIORITA", Kind::Integer, 0, " NOT NULL DEFAULT 200"}, {"SPOOLERID", Kind::Integer},
        {"PRINT_LAYOUT", Kind::Integer}, {"MIRROR", Kind::Integer}, {"FORMATO_CARTA", Kind::Integer},
        {"NUMERO_COPIE", Kind::Integer}, {"NOME_FILE", Kind::Text, 255}, {"FG_IMAGE_NAME", Kind::Text, 255},
        {"BG_IMAGE_NAME", Kind::Text, 255}, {"ICON_IMAGE_NAME", Kind::Text, 255}, {"ASPECT_RATIO", Kind::Real},
        {"IMAGEX", Kind::Integer}, {"IMAGEY", Kind::Integer}, {"CROPLEFT", Kind::Integer}, {"CROPTOP", Kind::Integer},
        {"CROPRIGHT", Kind::Integer}, {"CROPBOTTOM", Kind::Integer}, {"ZOOM", Kind::Integer},
        {"ROTATION", Kind::Integer}, {"RED", Kind::Integer}, {"GREEN", Kind::Integer}, {"BLUE", Kind::Integer},
        {"CONTRAST", Kind::Integer}, {"BRIGHTNESS", Kind::Integer}, {"SATURATION", Kind::Integer},
        {"ICONX", Kind::Integer}, {"ICONY", Kind::Integer}, {"ICONZOOM", Kind::Integer},
        {"ICONROTATION", Kind::Integer}, {"TEXT", Kind::Text, 4096}, {"TEXTX", Kind::Integer},
        {"TEXTY", Kind::Integer}, {"TEXTZOOM", Kind::Integer}, {"TEXTROTATION", Kind::Integer},
        {"TEXTALIGN", Kind::Integer}, {"TEXTCOLOR", Kind::Integer}, {"FONTSTYLE", Kind::Integer},
        {"FONTNAME", Kind::Text, 255}, {"PAGE", Kind::LongText}, {"PRODOTTO", Kind::Text, 256},
        // The claim on a printing job (spooler/PrintClaims.h): the station's
        // name, its process instance and the claim's last refresh in seconds
        // of the database's clock. Tables made by older stations lack them.
        {"STAZIONE_STAMPA", Kind::Text, 255}, {"ISTANZA_STAMPA", Kind::Text, 128}, {"ORA_STAMPA", Kind::BigInt},
    };
    return cols;
}

const std::vector<Column>& StoryColumns()
{
    static const std::vector<Column> cols = {
        {"ID", Kind::Id}, {"OPERATORE", Kind::Text, 255}, {"DATA", Kind::Date},
        {"IMPORTATE", Kind::Integer, 0, " NOT NULL DEFAULT 0"}, {"STAMPATE", Kind::Integer, 0, " NOT NULL DEFAULT 0"},
        {"FORMATO_CARTA", Kind::Integer}, {"PRODOTTO", Kind::Text, 255},
    };
    return cols;
}

std::string TypeOf(const Column& c, odbc::Dialect d)
{
    char buf[48];
    switch (c.kind) {
    case Kind::Id:
        return d == odbc::Dialect::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
               : d == odbc::Dialect::Postgres ? "SERIAL PRIMARY KEY"
                                              : "INTEGER PRIMARY KEY";
    case Kind::Integer: return "INTEGER";
    case Kind::BigInt: return d == odbc::Dialect::Sqlite ? "INTEGER" : "BIGINT";
    case Kind::Real: return "REAL";
    case Kind::Text: std::snprintf(buf, sizeof buf, "VARCHAR(%d)", c.size); return buf;
    case Kind::LongText: return "TEXT";
    case Kind::Date: return "TIMESTAMP";
    }
    return "INTEGER";
}

std::string CreateTableSql(const char* table, const std::vector<Column>& cols, odbc::Dialect d)
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS \"") + table + "\" (";
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i)
            sql += ", ";
        sql += std::string("[") + cols[i].name + "] " + TypeOf(cols[i], d) + cols[i].extra;
    }
    return sql + ")";
}

bool SameColumnName(const std::string& a, const std::string& b, odbc::Dialect d)
{
    if (d != odbc::Dialect::Sqlite)
        return a == b;
    // SQLite's names ignore letter case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Adds the columns an older station's table lacks, as the catalogue lists them.
void AddMissingColumns(odbc::OdbcConnection& c, const char* table, const std::vector<Column>& cols)
{
    const std::vector<std::string> present = c.TableColumns(table);
    for (const Column& col : cols) {
        if (col.kind == Kind::Id)
            continue;
        const bool found = std::any_of(present.begin(), present.end(), [&](const std::string& name) {
            return SameColumnName(name, col.name, c.GetDialect());
        });
        if (!found)
            c.Execute(std::string("ALTER TABLE \"") + table + "\" ADD COLUMN [" + col.name + "] "
                      + TypeOf(col, c.GetDialect()));
    }
}

// Runs work in one transaction that also takes the table's write lock first,
// so stations adding rows meanwhile wait instead of slipping in between.
template <typename Work> void InWriteTransaction(odbc::OdbcConnection& c, const char* table, Work work)
{
    const bool sqlite = c.GetDialect() == odbc::Dialect::Sqlite;
    if (sqlite)
        c.Execute("BEGIN IMMEDIATE");
    else
        c.SetAutoCommit(false);
    try {
        if (c.GetDialect() == odbc::Dialect::Postgres)
            c.Execute(std::string("LOCK TABLE \"") + table + "\" IN SHARE ROW EXCLUSIVE MODE");
        work();
        if (sqlite)
            c.Execute("COMMIT");
        else {
            c.Commit();
            c.SetAutoCommit(true);
        }
    } catch (...) {
        try {
            if (sqlite)
                c.Execute("ROLLBACK");
            else {
                c.Rollback();
                c.SetAutoCommit(true);
            }
        } catch (const odbc::DbException&) {
            c.MarkBroken();
        }
        throw;
    }
}

const char* const kStoryKey = "[OPERATORE], [DATA], [FORMATO_CARTA], [PRODOTTO]";
const char* const kStoryIndex = "CREATE UNIQUE INDEX IF NOT EXISTS \"Story_Chiave\" ON \"Story\" "
                                "([OPERATORE], [DATA], [FORMATO_CARTA], [PRODOTTO])";

// Older stations find a counter row and insert one when none is there, so
// two of them counting at once leave two rows of one key. Each such group
// becomes its oldest row with the summed counts, and the unique key that the
// counting upsert needs is made in the same transaction.
void MergeStoryDuplicatesAndIndex(odbc::OdbcConnection& c)
{
    const std::string key = kStoryKey;
    const std::string groups = "SELECT " + key + ", MIN([ID]) AS k, COALESCE(SUM([IMPORTATE]), 0) AS i, "
                               "COALESCE(SUM([STAMPATE]), 0) AS p FROM \"Story\" WHERE [OPERATORE] IS NOT NULL "
                               "AND [DATA] IS NOT NULL AND [FORMATO_CARTA] IS NOT NULL AND [PRODOTTO] IS NOT NULL "
                               "GROUP BY " + key + " HAVING COUNT(*) > 1";
    InWriteTransaction(c, "Story", [&] {
        c.Execute("UPDATE \"Story\" SET [IMPORTATE] = d.i, [STAMPATE] = d.p FROM (" + groups
                  + ") AS d WHERE \"Story\".[ID] = d.k");
        c.Execute("DELETE FROM \"Story\" WHERE [ID] IN (SELECT s.[ID] FROM \"Story\" AS s JOIN (" + groups
                  + ") AS d ON s.[OPERATORE] = d.[OPERATORE] AND s.[DATA] = d.[DATA] AND "
                    "s.[FORMATO_CARTA] = d.[FORMATO_CARTA] AND s.[PRODOTTO] = d.[PRODOTTO] WHERE s.[ID] <> d.k)");
        c.Execute(kStoryIndex);
    });
}

enum Table { kFotografie, kSpooler, kStory, kTableCount };

void EnsureTable(odbc::OdbcConnection& c, Table t)
{
    const odbc::Dialect d = c.GetDialect();
    switch (t) {
    case kFotografie:
        c.Execute(CreateTableSql("Fotografie", FotoColumns(), d));
        c.Execute("CREATE INDEX IF NOT EXISTS \"Fotografie_Operatore_ID\" ON \"Fotografie\" ([OPERATORE], [ID])");
        break;
    case kSpooler:
        c.Execute(CreateTableSql("Spooler", SpoolerColumns(), d));
        AddMissingColumns(c, "Spooler", SpoolerColumns());
        c.Execute("CREATE INDEX IF NOT EXISTS \"Spooler_Coda\" ON \"Spooler\" ([STATO], [PRIORITA], [SPOOLERID], [ID])");
        break;
    case kStory:
        c.Execute(CreateTableSql("Story", StoryColumns(), d));
        try {
            c.Execute(kStoryIndex);
        } catch (const odbc::DbException& e) {
            if (c.IsBroken() || e.IsConnectionError())
                throw;
            MergeStoryDuplicatesAndIndex(c);
        }
        // The reports read a range of days in day order: with this index the
        // database reads just those days, already sorted, instead of scanning
        // and sorting the whole table. Only speed depends on it, so a
        // database that refuses it (no right to make indexes) still serves.
        try {
            c.Execute("CREATE INDEX IF NOT EXISTS \"Story_Data\" ON \"Story\" ([DATA], [ID])");
        } catch (const odbc::DbException& e) {
            if (c.IsBroken() || e.IsConnectionError())
                throw;
        }
        break;
    case kTableCount: break;
    }
}

// Per connection string: which tables are set up, and when a table whose
// set-up failed may be tried again.
struct SetupState {
    bool ready[kTableCount] = {false, false, false};
    std::chrono::steady_clock::time_point retryAfter[kTableCount];
    bool AllReady() const { return ready[0] && ready[1] && ready[2]; }
};

constexpr std::chrono::seconds kSetupRetry{30};

std::mutex& EnsureMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, SetupState>& SetupStates()
{
    static std::map<std::string, SetupState> s;
    return s;
}

// Sets up the tables not ready yet; a table that fails leaves the others
// working. Returns the first failure, if any.
std::optional<odbc::DbException> SetUpTables(odbc::OdbcConnection& c, SetupState& state, bool force)
{
    std::optional<odbc::DbException> first;
    const auto now = std::chrono::steady_clock::now();
    for (int t = 0; t < kTableCount; ++t) {
        if (state.ready[t] || (!force && now < state.retryAfter[t]))
            continue;
        try {
            EnsureTable(c, static_cast<Table>(t));
            state.ready[t] = true;
        } catch (const odbc::DbException& e) {
            state.retryAfter[t] = now + kSetupRetry;
            if (!first)
                first = e;
            if (c.IsBroken() || e.IsConnectionError())
                break;
        }
    }
    return first;
}

// The value of a connection string's attribute (the first one, name without case).
std::string ConnectAttribute(const std::string& connect, const std::string& key)
{
    const std::string cs = odbc::OdbcConnection::StripOdbcPrefix(connect);
    size_t pos = 0;
    while (pos < cs.size()) {
        size_t end = cs.find(';', pos);
        if (end == std::string::npos)
            end = cs.size();
        const std::string part = cs.substr(pos, end - pos);
        const size_t eq = part.find('=');
        if (eq != std::string::npos) {
            std::string k = part.substr(0, eq);
            for (char& ch : k)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (k == key)
                return part.substr(eq + 1);
        }
        pos = end + 1;
    }
    return {};
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The embedded database's folder must exist before the driver creates its file.
void PrepareEmbeddedFolder(const std::string& connect)
{
    const std::string driver = ConnectAttribute(connect, "driver");
    if (driver.find("SQLite") == std::string::npos && driver.find("sqlite") == std::string::npos)
        return;
    const std::string file = SqliteDatabaseFile(ConnectAttribute(connect, "database"));
    if (file.empty())
        return;
    std::error_code ec;
    const auto parent = std::filesystem::path(file).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
}

} // namespace

std::string SqliteDatabaseValue(const std::string& file)
{
    // The driver reads "Database=" up to the next ';' and knows no braces,
    // but it opens SQLite URI names: a path that the attribute cannot carry
    // as it is goes as "file:" with its special bytes percent-escaped.
    bool plain = !file.empty() && file.front() != ' ' && file.back() != ' ' && file.rfind("file:", 0) != 0;
    for (unsigned char ch : file)
        if (ch < 0x20 || ch == 0x7f || std::string_view(";{}%?#").find(static_cast<char>(ch)) != std::string_view::npos)
            plain = false;
    if (plain)
        return file;
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char ch : file) {
        if (std::isalnum(ch) || std::string_view("/._~-").find(static_cast<char>(ch)) != std::string_view::npos) {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += hex[ch >> 4];
            uri += hex[ch & 15];
        }
    }
    return uri;
}

std::string SqliteDatabaseFile(const std::string& value)
{
    if (value.rfind("file:", 0) != 0)
        return value;
    std::string path = value.substr(5);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.rfind("//", 0) == 0) {
        // An authority: empty or "localhost" before the path.
        const size_t slash = path.find('/', 2);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && HexDigit(path[i + 1]) >= 0 && HexDigit(path[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

std::string DefaultConnectionString(int databaseType)
{
    switch (databaseType) {
    case 0:
        return "ODBC;DRIVER=SQLite3;Database="
               + SqliteDatabaseValue(profile::GetText(profile::program::DatabasePath) + "Data.db")
               + ";Timeout=5000;JournalMode=WAL";
    case 1: return "ODBC;DSN=Data_pg;UID=postgres";
    default: return "";
    }
}

std::string SharedConnectionString()
{
    const int type = profile::GetInt(profile::database::DatabaseType);
    return profile::GetText(profile::database::OdbcDefaultConnection, DefaultConnectionString(type));
}

void EnsureSharedTables(odbc::OdbcConnection& c)
{
    SetupState state;
    if (auto failure = SetUpTables(c, state, true))
        throw *failure;
}

odbc::ConnectionLease OpenSharedDatabase()
{
    const std::string connect = SharedConnectionString();
    {
        std::lock_guard<std::mutex> lock(EnsureMutex());
        SetupState& state = SetupStates()[connect];
        if (!state.AllReady()) {
            PrepareEmbeddedFolder(connect);
            // One thread sets the tables up; later connections skip it. A
            // table that fails is tried again later, and the operations on
            // the other tables go on.
            odbc::ConnectionLease lease = odbc::ConnectionPool::Instance().Acquire(connect);
            const auto failure = SetUpTables(*lease, state, false);
            if (failure && (lease->IsBroken() || failure->IsConnectionError()))
                throw *failure;
            return lease;
        }
    }
    return odbc::ConnectionPool::Instance().Acquire(connect);
}

bool EnsureSharedTables()
{
    try {
        const std::string connect = SharedConnectionString();
        odbc::ConnectionLease lease = OpenSharedDatabase();
        std::lock_guard<std::mutex> lock(EnsureMutex());
        SetupState& state = SetupStates()[connect];
        if (!state.AllReady())
            SetUpTables(*lease, state, true);
        return state.AllReady();
    } catch (const odbc::DbException&) {
        return false;
    }
}

std::string StationClaimName()
{
    std::string host;
    if (!app::GetLocalHostName(host))
        host = "localhost";
    app::CKeyWinApp* a = app::AfxGetApp();
    return host + "/" + std::to_string(a ? a->SpoolerId() : -1);
}

} // namespace tvx::spooler
