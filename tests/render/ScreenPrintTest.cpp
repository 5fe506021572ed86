// Screen and print must agree: each template is drawn on the interactive tree
// the way the main view draws it (its own device, a back buffer at print
// size, the page filling it) and rendered through the print renderer at the
// same size, and the two pictures are compared. Neither side is the oracle
// of itself: a fault on one side shows as a difference.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScreenPrintSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PrintDocument.h"
#include "page/TemplateXml.h"
#include "platform/ui/OperatorPrompt.h"
#include "render/D3DObj.h"
#include "render/PrintRenderer.h"
#include "TestEnv.h"

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;
using image::CIplImage;

namespace {

constexpr int kWidth = 300, kHeight = 200;

const char* kNeutral = R"( red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1")";

std::string Page(const std::string& items)
{
    return R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)" + items +
           "</pagina></matrimonio>";
}

std::string Photo(const std::string& name, const std::string& place, const std::string& alpha = "1")
{
    return R"(<immagine name=")" + name + R"(" )" + place + kNeutral + R"( alpha=")" + alpha + R"("/>)";
}

std::string Text(const std::string& text, const std::string& place, const std::string& alpha = "1")
{
    return R"(<testo testo=")" + text + R"(" )" + place +
           R"( red="200" green="30" blue="30" alpha=")" + alpha +
           R"(" specular_red="0" specular_green="0" specular_blue="0" specular_highlights="0" shadow="0")"
           R"( lfFaceName="Arial" lfHeight="-40" lfWeight="700"/>)";
}

struct Sample {
    const char* name;
    std::string page;
    // A colour the page must show somewhere (its texts' own), checked on
    // both sides: a fault that turned both black would agree.
    QColor shows = {};
};

std::vector<Sample> Samples()
{
    const std::string a = "images/OP/1/a.jpg", b = "images/OP/1/b.jpg";
    return {
        {"photos and a background colour",
         Page(R"(<sfondo red="0.9" green="0.8" blue="0.6"/>)" +
              Photo(a, R"(pos_x="-0.35" pos_y="0.1" scale_x="0.5" scale_y="0.5" rotation="0.2")") +
              Photo(b, R"(pos_x="0.4" scale_x="0.4" scale_y="0.4")", "0.5"))},
        {"flat text", Page(Text("Tavolux", R"(scale_x="0.3" scale_y="0.3")")), QColor(200, 30, 30)},
        {"mirrored text",
         Page(Text("Tavolux", R"(pos_y="0.2" scale_x="-0.3" scale_y="0.3")") +
              Text("Tavolux", R"(pos_y="-0.2" scale_x="0.3" scale_y="-0.3" scale_z="0.05")")),
         QColor(200, 30, 30)},
        {"coloured group",
         Page(R"(<gruppo scale_x="1" scale_y="1" red="0.25" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1">)" +
              Photo(a, R"(pos_x="-0.3" scale_x="0.5" scale_y="0.5")") + "</gruppo>")},
        {"transparent group holding a text",
         Page(R"(<gruppo scale_x="1" scale_y="1")" + std::string(kNeutral) + R"( alpha="0.5">)" +
              Photo(a, R"(pos_x="-0.3" scale_x="0.5" scale_y="0.5")") +
              Text("Tavolux", R"(pos_x="0.3" scale_x="0.25" scale_y="0.25")", "0.4") + "</gruppo>")},
        {"coloured frame",
         Page(R"(<cornice name="frame.jpg" pos_x="0.2" scale_x="0.6" scale_y="0.6" red="1" green="0.5" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="0.6">)" +
              Photo(b, R"(pos_x="0.2" scale_x="0.5" scale_y="0.5")") + "</cornice>")},
        {"masked frame",
         Page(R"(<cornice name="frame.jpg" masked="1" pos_x="0.35" pos_y="-0.05" scale_x="0.35" scale_y="0.35")" +
              std::string(kNeutral) + R"( alpha="0">)" + Photo(b, R"(pos_x="0.35" scale_x="0.5" scale_y="0.5")") +
              "</cornice>")},
        {"effect", Page(R"(<immagine name=")" + a + R"(" scale_x="0.6" scale_y="0.6")" + kNeutral +
                        R"( alpha="1"><effetto name="v.jpg" rotate="0" mirror="2"/></immagine>)")},
        {"background picture and a badge",
         Page(R"(<sfondo red="1" green="1" blue="1"><immagine name="sfondi\fiori.jpg" scale_x="1" scale_y="1")" +
              std::string(kNeutral) + R"( alpha="1"/></sfondo>)" +
              R"(<immagine bookmark="2" pos_x="0.4" scale_x="0.3" scale_y="0.3")" + kNeutral + R"( alpha="1"/>)")},
    };
}

class ScreenPrintTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        treeNode::RegisterPrintDocumentFactory();
        root_ = test::Sandbox() / "screenprint";
        profile::SetText(profile::program::ApplicationPath, (root_ / "app").string() + "/");
        profile::SetText(profile::program::DatabasePath, (root_ / "db").string() + "/");
        profile::SetText(profile::program::FramePath, (root_ / "frames").string() + "/");
        profile::SetText(profile::program::EffectPath, (root_ / "effects").string() + "/");
        // The screen loads the photos as large as the print does.
        profile::SetInt(profile::program::ThumbnailSize, 3000);
        test::WriteBandedPhoto((root_ / "db/images/OP/1/a.jpg").string(), 600, 400, 200, 80, 40);
        test::WriteBandedPhoto((root_ / "db/images/OP/1/b.jpg").string(), 400, 600, 40, 120, 200);
        test::WriteBandedPhoto((root_ / "frames/frame.jpg").string(), 300, 300, 250, 250, 250);
        test::WriteBandedPhoto((root_ / "effects/v.jpg").string(), 64, 64, 128, 128, 128);
        test::WriteBandedPhoto((root_ / "app/sfondi/fiori.jpg").string(), 600, 400, 90, 160, 90);
    }
    void TearDown() override
    {
        renderer_.Shutdown();
        SetPrintDocumentFactory(nullptr);
    }

    std::unique_ptr<app::CKeyWinApp> app_;
    std::filesystem::path root_;
    CPrintRenderer renderer_;
};

TEST_F(ScreenPrintTest, EveryTemplatePrintsWhatTheScreenShows)
{
    ASSERT_TRUE(renderer_.CreateDevice());
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.name);
        QImage screen;
        test::DrawOnScreen(s.page, kWidth, kHeight, screen);
        ASSERT_FALSE(screen.isNull());
        CIplImage printed;
        ASSERT_TRUE(renderer_.RenderPage(s.page, printed, kWidth));
        const QImage print = test::ToQImage(printed);
        ASSERT_EQ(print.size(), screen.size());
        // TAVOLUX_KEEP_PICTURES=<folder> keeps both pictures of each sample there.
        if (const char* keep = std::getenv("TAVOLUX_KEEP_PICTURES")) {
            const std::string base = (std::filesystem::path(keep) / s.name).string();
            screen.save(QString::fromStdString(base + " screen.png"));
            print.save(QString::fromStdString(base + " print.png"));
        }
        // Edges may resample differently; the pictures must agree elsewhere.
        EXPECT_LT(test::Mismatch(screen, print, 10), 0.01);
        // And show something: a sample that drew nothing on either side
        // would agree trivially.
        QImage white(screen.size(), screen.format());
        white.fill(Qt::white);
        EXPECT_GT(test::Mismatch(print, white, 10), 0.02);
        if (s.shows.isValid()) {
            QImage colour(screen.size(), screen.format());
            colour.fill(s.shows);
            EXPECT_LT(test::Mismatch(screen, colour, 12), 0.98);
            EXPECT_LT(test::Mismatch(print, colour, 12), 0.98);
        }
    }
}

} // namespace
