#pragma once
// The printer classes the station's spooler discovers: the manager's own
// table, and the JPEG-file printer ("CFilePrt", prints into "PrintOut/")
// when "File Printer" of "Print Settings" is 1.

#include <string>
#include <vector>

namespace tvx::station {

std::vector<std::string> StationPrinterClasses();

} // namespace tvx::station
