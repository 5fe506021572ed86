#include "spooler/SharedDatabase.h"

#include "app/HostName.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/odbc/OdbcStatement.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace tvx::spooler {
namespace {

enum class Kind { Id, Integer, Real, Text, LongText, Date };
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
        // Which station took a printing job; not part of the original table.
        {"STAZIONE_STAMPA", Kind::Text, 255},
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

bool HasColumn(odbc::OdbcConnection& c, const char* table, const char* column)
{
    try {
        odbc::OdbcStatement st(c);
        st.ExecuteDirect(std::string("SELECT [") + column + "] FROM \"" + table + "\" WHERE 1=0");
        return true;
    } catch (const odbc::DbException&) {
        return false;
    }
}

std::mutex& EnsureMutex()
{
    static std::mutex m;
    return m;
}
std::set<std::string>& EnsuredStrings()
{
    static std::set<std::string> s;
    return s;
}

// The embedded database's folder must exist before the driver creates its file.
void PrepareEmbeddedFolder(const std::string& connect)
{
    const std::string cs = odbc::OdbcConnection::StripOdbcPrefix(connect);
    auto findKey = [&](const std::string& key) -> std::string {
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
    };
    std::string driver = findKey("driver");
    if (driver.find("SQLite") == std::string::npos && driver.find("sqlite") == std::string::npos)
        return;
    const std::string file = findKey("database");
    if (file.empty())
        return;
    std::error_code ec;
    const auto parent = std::filesystem::path(file).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
}

} // namespace

std::string DefaultConnectionString(int databaseType)
{
    switch (databaseType) {
    case 0:
        return "ODBC;DRIVER=SQLite3;Database=" + profile::GetText(profile::program::DatabasePath)
               + "Data.db;Timeout=5000;JournalMode=WAL";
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
    const odbc::Dialect d = c.GetDialect();
    c.Execute(CreateTableSql("Fotografie", FotoColumns(), d));
    c.Execute(CreateTableSql("Spooler", SpoolerColumns(), d));
    c.Execute(CreateTableSql("Story", StoryColumns(), d));
    // A table made by an older station lacks the claim column.
    if (!HasColumn(c, "Spooler", "STAZIONE_STAMPA"))
        c.Execute("ALTER TABLE \"Spooler\" ADD COLUMN [STAZIONE_STAMPA] VARCHAR(255)");
    c.Execute("CREATE INDEX IF NOT EXISTS \"Fotografie_Operatore_ID\" ON \"Fotografie\" ([OPERATORE], [ID])");
    c.Execute("CREATE INDEX IF NOT EXISTS \"Spooler_Coda\" ON \"Spooler\" ([STATO], [PRIORITA], [SPOOLERID], [ID])");
    c.Execute("CREATE UNIQUE INDEX IF NOT EXISTS \"Story_Chiave\" ON \"Story\" "
              "([OPERATORE], [DATA], [FORMATO_CARTA], [PRODOTTO])");
}

odbc::ConnectionLease OpenSharedDatabase()
{
    const std::string connect = SharedConnectionString();
    {
        std::lock_guard<std::mutex> lock(EnsureMutex());
        if (!EnsuredStrings().count(connect)) {
            PrepareEmbeddedFolder(connect);
            // One thread creates the tables; later connections skip it.
            odbc::ConnectionLease lease = odbc::ConnectionPool::Instance().Acquire(connect);
            EnsureSharedTables(*lease);
            EnsuredStrings().insert(connect);
            return lease;
        }
    }
    return odbc::ConnectionPool::Instance().Acquire(connect);
}

bool EnsureSharedTables()
{
    try {
        odbc::ConnectionLease lease = OpenSharedDatabase();
        return true;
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
