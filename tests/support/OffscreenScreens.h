#pragma once
// Virtual screens for widget tests: writes the offscreen platform's screen
// list and points QT_QPA_PLATFORM at it. Built as a global, before the test
// main makes the QApplication; the file goes when the program ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tvx::test {

class OffscreenScreens {
public:
    // screens: the JSON objects of the screens, separated by commas.
    OffscreenScreens(const std::string& name, const std::string& screens)
    {
        file_ = std::filesystem::temp_directory_path() / ("tvx-" + name + "-screens-" + std::to_string(getpid()) + ".json");
        std::ofstream(file_) << "{\"screens\":[" << screens << "]}";
        const std::string platform = "offscreen:configfile=" + file_.string();
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
    ~OffscreenScreens()
    {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    OffscreenScreens(const OffscreenScreens&) = delete;
    OffscreenScreens& operator=(const OffscreenScreens&) = delete;

    // One screen's JSON object at 96 dpi.
    static std::string Screen(const std::string& name, int x, int y, int width, int height)
    {
        return "{\"name\":\"" + name + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
               ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
               ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}";
    }

private:
    std::filesystem::path file_;
};

} // namespace tvx::test
