#pragma once
// Kodak 6800 dye-sublimation printers on USB, through the vendor library
// "CHCUSB_KODAK.DLL". A unit is known by its 8-byte serial number; paper
// sizes are built in (a whole 15x22 sheet, or two 10x15 pictures on a split
// sheet) and the registry can override them per paper, per unit and per
// split sheet.

#include "printers/ChcusbPrinter.h"

namespace tvx::printers {

class CKodak6800 : public CChcusbFamilyPrinter<CKodak6800> {
public:
    static const ChcusbTraits kTraits;
};

// The status texts of the Kodak 6800 and Shinko 1245 libraries.
inline constexpr ChcusbStatusText kChcusbStatusTexts[] = {
    {0, "The printer is ready"},
    {1000, "Memory Full"},
    {1002, "Cannot load SDKUsbCtrl DLL"},
    {1003, "Cannot load SDKColorMatch DLL"},
    {1004, "Cannot open USBport"},
    {1005, "Cannot accessthe specified profile"},
    {1006, "Specified parameter error"},
    {1008, "Printer with selected number is not found"},
    {1500, "Printer is used another process."},
    {2000, "The printer cannot be recognized"},
    {2100, "The printer is busy"},
    {2202, "The ink ribbon is being taken up"},
    {2204, "The operator panel is being used"},
    {2205, "The printer is initializing at the power-on time."},
    {2301, "The specified paper information is not available to the currently"},
    {2305, "No Paper"},
    {2306, "No ink ribbon"},
    {2307, "Paper Jam"},
    {2309, "Cover Open"},
    {2500, "Serviceman Call"},
    {2504, "Undefined error"},
    {2600, "USBcommunication error"},
};

} // namespace tvx::printers
