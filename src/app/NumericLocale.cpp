#include "app/NumericLocale.h"

#include <clocale>

namespace tvx::app {

void UseCNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

} // namespace tvx::app
