#pragma once
// The display remapping: "DisplayRemapping.xml" in the program folder lets an
// installation swap or redirect monitor numbers without touching settings.
//
//   <anyRoot>
//     <Display original="0" remapped="2"/>
//     <Display original="2" remapped="0"/>
//   </anyRoot>
//
// From the first child element named "Display" on, every element at that
// level (whatever its name) is an entry; a missing number reads as 0, a later
// entry for the same number replaces an earlier one. The table is
// process-wide and guarded by a lock: it is loaded on the user-interface
// thread and read by the video wall's thread too.

#include <map>
#include <string>

namespace tvx::render {

inline constexpr const char* kDisplayRemappingFile = "DisplayRemapping.xml";

// Loads the entries of the file into the table. False when the file cannot be
// read or parsed (or is oversized or nested too deeply); the table then stays
// as it was.
bool LoadDisplayRemapping(const std::string& path);
// The same for the file in the program folder.
bool LoadDisplayRemapping();

// The remapped number of a display, or the number itself without an entry.
int RemapDisplay(int display);

// A copy of the table (given number to remapped number).
std::map<int, int> DisplayRemapTable();
// Empties the table (tests; the station never removes entries).
void ClearDisplayRemapping();

} // namespace tvx::render
