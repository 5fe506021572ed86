#pragma once
// Runs a program with an argument vector (never through a shell) and waits
// for it to end.

#include <chrono>
#include <string>
#include <vector>

namespace tvx::app {

// argv[0] is looked up in PATH. Standard input is /dev/null; output (when not
// null) receives what the program writes to standard output, standard error
// is discarded. A program still running after timeout is killed. Returns its
// exit status, or -1 when it could not be started, was killed or timed out.
int RunProcess(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds timeout = std::chrono::minutes(2));

} // namespace tvx::app
