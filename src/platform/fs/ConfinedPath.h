#pragma once
// Names that come from data (templates, print-job page text, database rows
// written by other stations) are joined under a configured folder only when
// they cannot leave it. Such names may use '\' (Windows stations) or '/'.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::fs {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The pieces of a path split at '/' and '\'; empty pieces are dropped.
std::vector<std::string_view> SplitPathComponents(std::string_view path);

// True for one ordinary file or folder name: not empty, not "." or "..",
// no separator, no NUL, and not a drive ("c:" or "c:name").
bool IsPlainComponent(std::string_view component);

// The folder with a '/' appended when it does not end with a separator.
std::string WithTrailingSlash(std::string folder);

// root (a folder) followed by the relative name, its pieces joined with '/'.
// Nothing when the root is empty or the name could leave the root: an empty
// name, a leading separator (a root), a drive, a "..", a NUL. "." pieces and
// doubled separators are dropped. The result always lies lexically under root.
std::optional<std::string> JoinConfined(std::string_view root, std::string_view relative);

} // namespace tvx::fs
