#include "app/RuntimeClass.h"
#include "printers/FilePrt.h"
#include "printers/Printer.h"
#include "printers/WindowsPrt.h"

namespace tvx::printers {

void RegisterPrinterClasses()
{
    // A second registration of a name is refused by the class list, so this
    // may run more than once.
    app::RegisterRuntimeClass<CWindowsPrt>("CWindowsPrt");
    app::RegisterRuntimeClass<CFilePrt>("CFilePrt");
}

} // namespace tvx::printers
