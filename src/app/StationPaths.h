#pragma once
#include <string>

namespace tvx::app {

// The station root, the folder of the station's own files (on Windows
// stations the fixed "c:\strandino\"): the
// value of TAVOLUX_ROOT, else $HOME/strandino/; always absolute and ending in
// '/'. Read from the environment at each call (cheap), so tests can move it.
std::string StationRoot();

// The folder of the running executable, ending in '/'; "./" when it cannot be read.
std::string ExecutableFolder();

} // namespace tvx::app
