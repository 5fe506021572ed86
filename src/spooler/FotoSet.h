#pragma once
// The photo table "Fotografie", written by the acquisition stations. A
// filter is SQL text over bracketed columns with "?" for each of its bound
// values; the recordset reads its rows in [ID] order and keeps its
// connection until it is closed, so the frame collector's one recordset
// serves the whole life of its thread.

#include "platform/odbc/ConnectionPool.h"
#include "platform/odbc/OdbcStatement.h"

#include <memory>
#include <string>
#include <vector>

namespace tvx::spooler {

struct SqlFilter {
    std::string text;                    // e.g. "[OPERATORE] = ?"
    std::vector<odbc::SqlValue> params;  // one per "?"
};

class CFotoSet {
public:
    CFotoSet();
    ~CFotoSet();
    CFotoSet(const CFotoSet&) = delete;
    CFotoSet& operator=(const CFotoSet&) = delete;

    // Stores the filter and runs it; true when a row is current. A database
    // error is shown and gives false.
    bool SetFilter(const SqlFilter& filter);
    // The filter and "[ID] > lastId"; true when a row is current; false on a
    // database error, shown to nobody.
    bool FilterAfter(const SqlFilter& filter, long lastId);
    bool IsOpen() const { return statement_ != nullptr; }
    bool IsEOF() const { return eof_; }
    // Moves to the next row; false at the end or on an error.
    bool MoveNext();
    // Deletes the current row; true when it did.
    bool DeleteCurrent();
    void Close();

    // The current row, every column of the table.
    long m_ID = 0;
    std::string m_OPERATORE;
    odbc::COleDateTime m_DATA;
    long m_RULLINO = 0, m_CONTATORE = 0;
    std::string m_NOME_FILE;
    long m_POSIZIONE = 0;
    std::string m_FG_IMAGE_NAME, m_BG_IMAGE_NAME, m_ICON_IMAGE_NAME;
    float m_ASPECT_RATIO = 0;
    long m_IMAGEX = 0, m_IMAGEY = 0, m_CROPLEFT = 0, m_CROPTOP = 0, m_CROPRIGHT = 0, m_CROPBOTTOM = 0;
    int m_ZOOM = 0, m_ROTATION = 0, m_RED = 0, m_GREEN = 0, m_BLUE = 0, m_CONTRAST = 0, m_BRIGHTNESS = 0,
        m_SATURATION = 0;
    long m_ICONX = 0, m_ICONY = 0;
    int m_ICONZOOM = 0, m_ICONROTATION = 0;
    std::string m_TEXT;
    long m_TEXTX = 0, m_TEXTY = 0;
    int m_TEXTZOOM = 0;
    long m_TEXTROTATION = 0;
    int m_TEXTALIGN = 0;
    long m_TEXTCOLOR = 0;
    int m_FONTSTYLE = 0;
    std::string m_FONTNAME, m_EVENTO;

private:
    bool Run(const SqlFilter& filter, bool showErrors);
    void ReadRow();

    odbc::ConnectionLease db_;
    std::unique_ptr<odbc::OdbcStatement> statement_;
    bool eof_ = true;
};

} // namespace tvx::spooler
