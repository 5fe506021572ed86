#pragma once
// Turns a resource name stored in a page template, a print job's page text or
// a photo row into a full path on this station.

#include <string>

namespace tvx::app {

// Resource kinds of ResolvePath.
inline constexpr int ResolvePhoto = 0;  // photo of a frame: "Database Path" + "images/" + last three components
inline constexpr int ResolveFrame = 1;  // "Frame Path" + name
inline constexpr int ResolveEffect = 2; // "Effect Path" + name
inline constexpr int ResolveImage = 3;  // "Image Path" + name
inline constexpr int ResolveGroup = 4;  // any other kind: "Application Path" + name

// Reads "Application Path", "Database Path", "Frame Path", "Effect Path" and
// "Image Path" of "Program Settings" at every call (defaults written back).
//
// Names may use '\' or '/'. A photo name keeps exactly its last three
// components (operator code, roll, file name), so a photo recorded by another
// station under its own database folder resolves into this station's one.
// A photo name of fewer than three components (a background
// "sfondi\fiori.jpg", a logo "logo.png") and the names of every other kind
// (group pictures) are relative to "Application Path". Frame, effect and
// image names are relative to their folder. Relative names may hold
// subfolders. A name that would leave its folder (a "..", a leading
// separator, a drive, a NUL) resolves to an empty text, so the caller's load
// fails.
std::string ResolvePath(int kind, const std::string& name);

// Whether the path names a file below the photo folder ("Database Path" +
// "images/"), read at the call: only such photos get a preview appended to
// them; every other picture is only read.
bool IsInPhotoFolder(const std::string& path);

} // namespace tvx::app
