#include "app/RuntimeClass.h"
#include "printers/FilePrt.h"
#include "printers/Kodak6800.h"
#include "printers/Shinko.h"
#include "printers/Shinko2145.h"
#include "printers/Kodak8650.h"
#include "printers/Mitsubishi.h"
#include "printers/Printer.h"
#include "printers/SonyUP.h"
#include "printers/SonyUP150.h"
#include "printers/WindowsPrt.h"

namespace tvx::printers {

void RegisterPrinterClasses()
{
    // A second registration of a name is refused by the class list, so this
    // may run more than once.
    app::RegisterRuntimeClass<CWindowsPrt>("CWindowsPrt");
    app::RegisterRuntimeClass<CFilePrt>("CFilePrt");
    app::RegisterRuntimeClass<CKodak6800>("CKodak6800");
    app::RegisterRuntimeClass<CShinko2145>("CShinko2145");
    app::RegisterRuntimeClass<CShinko>("CShinko");
    app::RegisterRuntimeClass<CKodak8650>("CKodak8650");
    app::RegisterRuntimeClass<CSonyUP>("CSonyUP");
    app::RegisterRuntimeClass<CMitsu9X>("CMitsu9X");
    app::RegisterRuntimeClass<CMitsu9>("CMitsu9");
    app::RegisterRuntimeClass<CMitsu8>("CMitsu8");
    app::RegisterRuntimeClass<CMitsu3020>("CMitsu3020");
    app::RegisterRuntimeClass<CSonyUP150>("CSonyUP150");
}

} // namespace tvx::printers
