#pragma once
#include <string>

namespace tvx::app {

// The machine's host name as the system reports it; false when it cannot be read.
bool GetLocalHostName(std::string& name);

// The first label of a host name ("kiosk1" of "kiosk1.example.org").
std::string ShortHostName(const std::string& name);

// Compares two host names by their first label, ignoring letter case.
bool SameHost(const std::string& a, const std::string& b);

} // namespace tvx::app
