// Seeds an empty station root with a demo station: sample templates of our
// own (a page with two photo slots and a text, the wall's page), the label
// text beside the program, and the settings of a station that prints into
// files ("File Printer" 1, "PrintOut/") on the embedded database.
//
//   tavolux-seed [program folder]
//
// The station root is $TAVOLUX_ROOT (the station's own rule); a root that
// already holds "Pagimo/PageTemplate/default.mtt" is left as it is.

#include "app/Helpers.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/StationPaths.h"
#include "image/IplImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tvx;

namespace {

const char* kDefaultTemplate = R"(<matrimonio pageWidth="150" pageHeight="100"><pagina>
<immagine name="placeholder.jpg" bookmark="1" pos_x="-0.36" pos_y="0.04" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
<immagine name="placeholder.jpg" bookmark="2" pos_x="0.36" pos_y="0.04" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
<testo testo="Tavolux" pos_x="0" pos_y="-0.3" scale_x="0.12" scale_y="0.12" red="40" green="40" blue="120" alpha="1" lfFaceName="Liberation Sans" lfHeight="-40" lfWeight="700"/>
</pagina></matrimonio>
)";

const char* kPreviewTemplate = R"(<matrimonio pageWidth="160" pageHeight="90"><pagina>
<immagine name="placeholder.jpg" bookmark="1" pos_x="0" pos_y="0" scale_x="0.8" scale_y="0.8" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
</pagina></matrimonio>
)";

const char* kLabel = "{shop}\n{date}\n{code}\n";

// The slots' picture until a frame fills them: a light grey 4:3 photo.
bool WritePlaceholder(const std::string& path)
{
    image::CIplImage img;
    if (!img.Create(400, 300, false, true, 225))
        return false;
    return img.Save(path, 2, false, 90) != 0;
}

bool Write(const std::string& path, const char* text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    app::CKeyWinApp station;
    station.SetRegistryKey("Orvenda");
    station.SetAppName("Tavolux");
    const std::string root = app::StationRoot();
    const std::string templates = root + "Pagimo/PageTemplate/";
    if (std::filesystem::exists(templates + "default.mtt")) {
        std::printf("tavolux-seed: %s already holds a station\n", root.c_str());
        return 0;
    }
    bool ok = Write(templates + "default.mtt", kDefaultTemplate) && Write(root + "preview.mtt", kPreviewTemplate)
              && WritePlaceholder(root + "placeholder.jpg");
    if (argc > 1)
        ok = Write(std::string(argv[1]) + "/label.txt", kLabel) && ok;
    std::filesystem::create_directories(root + "PrintOut");

    profile::SetText(profile::program::ApplicationPath, root);
    profile::SetText(profile::program::DatabasePath, root + "db/");
    profile::SetText(profile::program::Operator, "CAM1;CAM2");
    profile::SetText(profile::program::TemplateName, root + "preview.mtt");
    profile::SetInt(profile::print::FilePrinter, 1);
    // The print buttons' papers include the file printer's (media codes 15 and 14).
    for (int button = 0; button < 2; ++button)
        profile::SetInt(profile::print::MediaSize, button, 15 | (1 << 14) | (1 << 15));
    std::printf("tavolux-seed: demo station written under %s\n", root.c_str());
    return ok ? 0 : 1;
}
