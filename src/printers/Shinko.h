#pragma once
// Shinko 1245 dye-sublimation printers on USB, through the vendor library
// "chcusb.dll". A unit is known by a label it keeps (written at the first
// scan when it has none); the paper comes from the printer's paper list,
// matched against a built-in table by the paper's length in lines.

#include "printers/ChcusbPrinter.h"

namespace tvx::printers {

class CShinko : public CChcusbFamilyPrinter<CShinko> {
public:
    static const ChcusbTraits kTraits;
};

} // namespace tvx::printers
