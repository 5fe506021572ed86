#pragma once
// Helpers shared by every layer: files and folders, the program folder,
// splitting of delimited lists, key=value scanning. None keeps state between
// calls; all may run on any thread. Paths use '/' on this system; where a
// helper takes a path apart it accepts '\' as well, since names carried in
// data may come from Windows stations.

#include "app/HostName.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::app {

// False only when the path is known not to exist (no such file, or a piece of
// the path is not a folder); any other failure, access denied included, is true.
bool FileExists(const std::string& path);
// The decision of FileExists for the errno of a failed stat.
bool FileExistsAfterError(int err);

// The program folder, ending with '/': "Exe Folder Location" of "Program
// Settings", whose default (written back) is the folder of the executable.
std::string GetExeFolder();

// Creates every missing level of the folder ('/' or '\' between levels).
// Returns whether the folder exists afterwards.
bool MakeDirectories(const std::string& path);

// Deletes every file and subfolder below folder, and the folder itself when
// removeFolder is true. Errors are ignored: what cannot be deleted stays.
// Symbolic links are removed, never followed.
void DeleteTree(const std::string& folder, bool removeFolder);

// Copies the files and subfolders of source into target (created when
// missing; both name folders), replacing files that exist. Hidden entries
// (names starting with '.') and special files (devices, sockets, pipes) are
// skipped, as are links to folders. True only when every copy succeeded; a
// source that cannot be listed gives true with nothing copied.
bool CopyTree(const std::string& source, const std::string& target);

// Clears pieces, then appends the pieces of text between delimiter characters
// (no empty pieces). Returns their number.
int SplitString(std::string_view text, std::string_view delimiters, std::vector<std::string>& pieces);

// Position of the n-th occurrence of ch counted from the end of text (n = 1:
// the last one); the first character of the text is never examined. n <= 0
// gives the last position of the text. npos for an empty text or fewer than
// n occurrences.
size_t FindNthLastChar(std::string_view text, char ch, int n);
// The same for any of the characters of set.
size_t FindNthLastOf(std::string_view text, std::string_view set, int n);

// Length of the file (its low 32 bits), 0 when it cannot be opened for reading.
uint32_t GetFileLength(const std::string& path);

// key=value scanning with a format "<key>=%<conversion>".
// Text form ("%s"): when line begins with "<key>=", value is the rest of the
// line and the result 1, else 0. A format without "=%", or whose conversion
// does not fit the output, gives 0.
int ScanKeyValue(std::string_view line, std::string_view format, std::string& value);
// Number forms ("%d" or "%i" for int; "%f", "%lf", "%g", "%e" for double):
// the line is scanned with the format; returns the number of values read (0 or 1).
int ScanKeyValue(std::string_view line, std::string_view format, int& value);
int ScanKeyValue(std::string_view line, std::string_view format, double& value);
// Applies ScanKeyValue to each line of text that ends with a line feed (the
// line feed and a carriage return before it removed, at most 255 characters
// used), in order; 1 at the first line that matches, 0 when none does.
int ScanKeyValueLines(std::string_view text, std::string_view format, std::string& value);
int ScanKeyValueLines(std::string_view text, std::string_view format, int& value);
int ScanKeyValueLines(std::string_view text, std::string_view format, double& value);

// The part after the last separator; empty when there is none.
std::string GetFileNamePart(std::string_view path);
// The part up to and including the last separator; empty when there is none.
std::string GetFolderPart(std::string_view path);

// Makes the file (or folder) writable by its owner, then deletes it; true on success.
bool DeleteFileForced(const std::string& path);
bool RemoveFolderForced(const std::string& path);

} // namespace tvx::app
