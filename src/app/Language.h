#pragma once
// Run-time translation of the station's Italian texts through the language
// file "<program folder>/Tavolux.txt": one section per language, named by
// "Language" of "Program Settings" (default "ITA"); keys are the Italian
// texts, dialog texts use "<caption>_<control text>". In values the two
// characters '\' 'n' stand for a line break. The file is read once and kept
// in memory until it changes; "Language" is read at every call.
//
// A translated text is a text, never a printf format: callers put values in
// with string operations.

#include <string>
#include <string_view>

namespace tvx::app {

// The language file's path: GetExeFolder() followed by "<app name>.txt".
std::string LanguageFilePath();

// The translation of text, or text itself when the file has none (an empty
// value counts as none), with "\n" sequences turned into line feeds. Any thread.
std::string TranslateText(std::string_view text);

// The string resource id (empty when there is none) through TranslateText. Any thread.
std::string LoadTranslatedString(unsigned id);

// False, result untouched, when dialog texts are not translated ("Language"
// empty or exactly "ITA"). Otherwise true with result set to the value of
// "<caption>_<controlText>", or controlText when there is none, with "\n"
// sequences turned into line feeds.
bool TranslateControlText(std::string_view caption, std::string_view controlText, std::string& result);

// Every "\n" (backslash, n) of text replaced by a line feed.
std::string ExpandLineBreaks(std::string_view text);

} // namespace tvx::app
