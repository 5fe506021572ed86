#include "station/StationPrinters.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "printers/PrinterMgr.h"

namespace tvx::station {

std::vector<std::string> StationPrinterClasses()
{
    std::vector<std::string> classes = printers::CPrinterMgr::DefaultClassTable();
    if (profile::GetInt(profile::print::FilePrinter) != 0)
        classes.push_back("CFilePrt");
    return classes;
}

} // namespace tvx::station
