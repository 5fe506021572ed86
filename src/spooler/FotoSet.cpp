#include "spooler/FotoSet.h"

#include "spooler/SharedDatabase.h"
#include "spooler/SqlLiterals.h"

namespace tvx::spooler {
namespace {
const char* const kColumns =
    "[ID], [OPERATORE], [DATA], [RULLINO], [CONTATORE], [NOME_FILE], [POSIZIONE], [FG_IMAGE_NAME], "
    "[BG_IMAGE_NAME], [ICON_IMAGE_NAME], [ASPECT_RATIO], [IMAGEX], [IMAGEY], [CROPLEFT], [CROPTOP], [CROPRIGHT], "
    "[CROPBOTTOM], [ZOOM], [ROTATION], [RED], [GREEN], [BLUE], [CONTRAST], [BRIGHTNESS], [SATURATION], [ICONX], "
    "[ICONY], [ICONZOOM], [ICONROTATION], [TEXT], [TEXTX], [TEXTY], [TEXTZOOM], [TEXTROTATION], [TEXTALIGN], "
    "[TEXTCOLOR], [FONTSTYLE], [FONTNAME], [EVENTO]";
} // namespace

CFotoSet::CFotoSet() = default;

CFotoSet::~CFotoSet() { Close(); }

void CFotoSet::Close()
{
    statement_.reset();
    db_ = odbc::ConnectionLease();
    eof_ = true;
}

bool CFotoSet::Run(const SqlFilter& filter, bool showErrors)
{
    try {
        if (!db_ || db_->IsBroken()) {
            statement_.reset();
            db_ = OpenSharedDatabase();
        }
        if (!statement_)
            statement_ = std::make_unique<odbc::OdbcStatement>(*db_);
        std::string sql = std::string("SELECT ") + kColumns + " FROM \"Fotografie\"";
        if (!filter.text.empty())
            sql += " WHERE " + filter.text;
        statement_->Prepare(sql + " ORDER BY [ID]");
        statement_->BindAll(filter.params);
        statement_->Execute();
        eof_ = !statement_->Fetch();
        if (!eof_)
            ReadRow();
        return !eof_;
    } catch (const odbc::DbException& e) {
        if (showErrors)
            ShowDBError(e);
        // The next filter starts again with a fresh connection.
        statement_.reset();
        db_.Discard();
        db_ = odbc::ConnectionLease();
        eof_ = true;
        return false;
    }
}

bool CFotoSet::SetFilter(const SqlFilter& filter) { return Run(filter, true); }

bool CFotoSet::FilterAfter(const SqlFilter& filter, long lastId)
{
    SqlFilter f = filter;
    f.text = f.text.empty() ? "[ID] > ?" : f.text + " AND [ID] > ?";
    f.params.emplace_back(int32_t(lastId));
    return Run(f, false);
}

bool CFotoSet::MoveNext()
{
    if (!statement_ || eof_)
        return false;
    try {
        eof_ = !statement_->Fetch();
        if (!eof_)
            ReadRow();
        return !eof_;
    } catch (const odbc::DbException&) {
        Close();
        return false;
    }
}

bool CFotoSet::DeleteCurrent()
{
    if (!statement_ || eof_)
        return false;
    try {
        odbc::OdbcStatement del(*db_);
        del.Prepare("DELETE FROM \"Fotografie\" WHERE [ID] = ?");
        del.BindInt(1, int32_t(m_ID));
        del.Execute();
        return del.RowCount() > 0;
    } catch (const odbc::DbException& e) {
        ShowDBError(e);
        return false;
    }
}

void CFotoSet::ReadRow()
{
    const odbc::OdbcStatement& s = *statement_;
    int c = 1;
    m_ID = s.GetInt(c++);
    m_OPERATORE = s.GetText(c++);
    m_DATA = s.IsNull(c) ? odbc::COleDateTime(0.0, odbc::COleDateTime::null) : s.GetDate(c);
    ++c;
    m_RULLINO = s.GetInt(c++);
    m_CONTATORE = s.GetInt(c++);
    m_NOME_FILE = s.GetText(c++);
    m_POSIZIONE = s.GetInt(c++);
    m_FG_IMAGE_NAME = s.GetText(c++);
    m_BG_IMAGE_NAME = s.GetText(c++);
    m_ICON_IMAGE_NAME = s.GetText(c++);
    m_ASPECT_RATIO = static_cast<float>(s.GetDouble(c++));
    for (long* f : {&m_IMAGEX, &m_IMAGEY, &m_CROPLEFT, &m_CROPTOP, &m_CROPRIGHT, &m_CROPBOTTOM})
        *f = s.GetInt(c++);
    for (int* f : {&m_ZOOM, &m_ROTATION, &m_RED, &m_GREEN, &m_BLUE, &m_CONTRAST, &m_BRIGHTNESS, &m_SATURATION})
        *f = s.GetInt(c++);
    m_ICONX = s.GetInt(c++);
    m_ICONY = s.GetInt(c++);
    m_ICONZOOM = s.GetInt(c++);
    m_ICONROTATION = s.GetInt(c++);
    m_TEXT = s.GetText(c++);
    m_TEXTX = s.GetInt(c++);
    m_TEXTY = s.GetInt(c++);
    m_TEXTZOOM = s.GetInt(c++);
    m_TEXTROTATION = s.GetInt(c++);
    m_TEXTALIGN = s.GetInt(c++);
    m_TEXTCOLOR = s.GetInt(c++);
    m_FONTSTYLE = s.GetInt(c++);
    m_FONTNAME = s.GetText(c++);
    m_EVENTO = s.GetText(c++);
}

} // namespace tvx::spooler
