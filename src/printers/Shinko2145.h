#pragma once
// Shinko 2145 dye-sublimation printers on USB, through the vendor library
// "S2145usb.dll" (the chcusb entry points with the prefix "S2145_"). A unit
// is known by its label record; the paper is a paper number from the
// printer's paper list. A split job goes on one split sheet when the printer
// holds two rolls of the same paper, else on two whole sheets in one job.

#include "printers/ChcusbPrinter.h"

namespace tvx::printers {

class CShinko2145 : public CChcusbFamilyPrinter<CShinko2145> {
public:
    static const ChcusbTraits kTraits;
};

} // namespace tvx::printers
