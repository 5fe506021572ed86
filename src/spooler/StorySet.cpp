#include "spooler/StorySet.h"

#include "app/Helpers.h"
#include "platform/odbc/OdbcStatement.h"
#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

#include <vector>

namespace tvx::spooler {
namespace {
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    app::SplitString(text, ";", parts);
    return parts;
}
} // namespace

CStorySet::CStorySet(threads::Clock& clock) : clock_(clock), openType_(GetOdbcSetType()) {}

int CStorySet::AddCounts(const std::string& op, long imported, long printed, long formatCode,
                         const std::string& product, bool quiet)
{
    const odbc::COleDateTime today = odbc::COleDateTime::FromTimeT(clock_.Now()).StartOfDay();
    const std::string dbOperator = DatabaseText(op), dbProduct = DatabaseText(product);
    if (CharacterCount(dbOperator) > 255 || CharacterCount(dbProduct) > 255) {
        if (!quiet)
            ShowDBMessage(CharacterCount(dbOperator) > 255
                              ? "The counts were not stored: the operator code is longer than 255 characters."
                              : "The counts were not stored: the product name is longer than 255 characters.");
        return 0;
    }
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        odbc::OdbcStatement st(*db);
        // The empty product is stored as '' (never NULL), so that the unique
        // key finds the row again.
        st.Prepare("INSERT INTO \"Story\" ([OPERATORE], [DATA], [IMPORTATE], [STAMPATE], [FORMATO_CARTA], "
                   "[PRODOTTO]) VALUES (?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT ([OPERATORE], [DATA], [FORMATO_CARTA], [PRODOTTO]) DO UPDATE SET "
                   "[IMPORTATE] = \"Story\".[IMPORTATE] + excluded.[IMPORTATE], "
                   "[STAMPATE] = \"Story\".[STAMPATE] + excluded.[STAMPATE]");
        st.BindAll({dbOperator, today, int32_t(imported), int32_t(printed), int32_t(formatCode), dbProduct});
        st.Execute();
        return 1;
    } catch (const odbc::DbException& e) {
        if (!quiet)
            ShowDBError(e);
        return 0;
    }
}

int CStorySet::AddCountsForOperators(const std::string& operators, long imported, long printed, long formatCode,
                                     const std::string& product, bool quiet)
{
    for (const std::string& op : SplitList(operators))
        if (!AddCounts(op, imported, printed, formatCode, product, quiet))
            return 0;
    return 1;
}

long CStorySet::Sum(const char* column, const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                    const std::string& operators)
{
    std::string where = "([FORMATO_CARTA] & 1073741823) >= 1 AND ([FORMATO_CARTA] & 1073741823) <= 16";
    std::vector<odbc::SqlValue> params;
    if (from.IsValid()) {
        where += " AND [DATA] >= ?";
        params.emplace_back(from);
    }
    if (to.IsValid()) {
        where += " AND [DATA] < ?";
        params.emplace_back(to);
    }
    const std::vector<std::string> ops = SplitList(operators);
    if (!ops.empty()) {
        where += " AND (";
        for (size_t i = 0; i < ops.size(); ++i) {
            where += i ? " OR [OPERATORE] = ?" : "[OPERATORE] = ?";
            params.emplace_back(DatabaseText(ops[i]));
        }
        where += ")";
    }
    try {
        odbc::ConnectionLease db = OpenSharedDatabase();
        odbc::OdbcStatement st(*db);
        st.Prepare(std::string("SELECT SUM([") + column + "]) FROM \"Story\" WHERE " + where);
        st.BindAll(params);
        st.Execute();
        return st.Fetch() ? static_cast<long>(st.GetInt64(1)) : 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return 0;
    }
}

long CStorySet::SumImported(const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                            const std::string& operators)
{
    return Sum("IMPORTATE", from, to, operators);
}

long CStorySet::SumPrinted(const odbc::COleDateTime& from, const odbc::COleDateTime& to,
                           const std::string& operators)
{
    return Sum("STAMPATE", from, to, operators);
}

} // namespace tvx::spooler
