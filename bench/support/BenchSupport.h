#pragma once
#include <string>

namespace tvx::bench {

// Points HOME, TAVOLUX_ROOT and TAVOLUX_REGISTRY at a fresh temporary folder so
// that a benchmark never reads or writes the user's real files. Returns it.
std::string IsolateEnvironment();

} // namespace tvx::bench
