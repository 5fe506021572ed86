#pragma once
// One print job as it travels between the print command, the spooler loop
// and the print threads: the twelve job fields of a "Spooler" row. The
// row's [ID] is not part of the record; operations return it beside it.

#include "platform/odbc/OleDateTime.h"

#include <string>

namespace tvx::spooler {

class CSpoolFoto {
public:
    CSpoolFoto() = default;
    virtual ~CSpoolFoto() = default;
    CSpoolFoto(const CSpoolFoto&) = default;
    CSpoolFoto& operator=(const CSpoolFoto&) = default;

    std::string m_page;          // [PAGE]: the page document as template XML text
    std::string m_operator;      // [OPERATORE]
    long m_roll = 0;             // [RULLINO]
    long m_counter = 0;          // [CONTATORE]
    odbc::COleDateTime m_date;   // [DATA]
    long m_copies = 0;           // [NUMERO_COPIE]: bits 0-15 copies, bit 16 finish, bits 17-19 fit
    long m_priority = 0;         // [PRIORITA]: 0, 100 or 200
    long m_spoolerId = 0;        // [SPOOLERID]
    long m_paperMask = 0;        // [FORMATO_CARTA]: bit n = media code n; bit 31 split
    bool m_mirror = false;       // [MIRROR]
    long m_codeLayout = 0;       // [PRINT_LAYOUT]
    std::string m_product;       // [PRODOTTO]

    friend bool operator==(const CSpoolFoto& a, const CSpoolFoto& b)
    {
        return a.m_page == b.m_page && a.m_operator == b.m_operator && a.m_roll == b.m_roll
               && a.m_counter == b.m_counter && a.m_date == b.m_date && a.m_copies == b.m_copies
               && a.m_priority == b.m_priority && a.m_spoolerId == b.m_spoolerId && a.m_paperMask == b.m_paperMask
               && a.m_mirror == b.m_mirror && a.m_codeLayout == b.m_codeLayout && a.m_product == b.m_product;
    }
};

// Job states of [STATO].
enum JobState : long { JobQueued = 0, JobPrinting = 1, JobPaused = 2 };

} // namespace tvx::spooler
