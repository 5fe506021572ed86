#include "app/Language.h"

#include "app/Helpers.h"
#include "app/IniFile.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/StringTable.h"

namespace tvx::app {
namespace {

const std::string* Lookup(const std::string& language, std::string_view key)
{
    static thread_local std::shared_ptr<const IniFile> held; // keeps the value alive for the caller
    held = CachedIniFile(LanguageFilePath());
    return held ? held->Find(language, key) : nullptr;
}

} // namespace

std::string LanguageFilePath()
{
    CKeyWinApp* app = AfxGetApp();
    return GetExeFolder() + (app ? app->AppName() : std::string("Tavolux")) + ".txt";
}

std::string ExpandLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TranslateText(std::string_view text)
{
    std::string language = profile::GetText(profile::program::Language);
    if (language.empty())
        language = "ITA"; // the lookup is made for "ITA" too, so it can replace Italian texts
    const std::string* value = Lookup(language, text);
    return ExpandLineBreaks(value && !value->empty() ? std::string_view(*value) : text);
}

std::string LoadTranslatedString(unsigned id)
{
    const std::string_view text = FindStringResource(id);
    return text.empty() ? std::string() : TranslateText(text);
}

bool TranslateControlText(std::string_view caption, std::string_view controlText, std::string& result)
{
    const std::string language = profile::GetText(profile::program::Language);
    if (language.empty() || language == "ITA")
        return false;
    std::string key;
    key.reserve(caption.size() + controlText.size() + 1);
    key.append(caption).append("_").append(controlText);
    const std::string* value = Lookup(language, key);
    result = ExpandLineBreaks(value && !value->empty() ? std::string_view(*value) : controlText);
    return true;
}

} // namespace tvx::app
