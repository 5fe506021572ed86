// A whole template printed through the page model: a coloured background, a
// turned photo and a second photo cut to a masked frame, rendered as one tile
// and as many tiles, against a golden picture kept beside this file.
//
// The golden picture was made by this renderer, checked by eye and is checked
// against what the interactive tree shows of the same template on screen; it
// guards against changes that move, drop or recolour what a print shows. Set
// TAVOLUX_WRITE_GOLDEN=1 to write it again after a deliberate change.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "page/PrintDocument.h"
#include "platform/ui/OperatorPrompt.h"
#include "render/PrintRenderer.h"
#include "ScreenPrintSupport.h"
#include "TestEnv.h"

using namespace tvx;
using namespace tvx::render;
using image::CIplImage;

namespace {

const char* kColours = R"( red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1")";

std::string Template(const std::string& colours = kColours)
{
    return std::string(R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)") +
           R"(<sfondo red="0.9" green="0.8" blue="0.6"/>)" +
           R"(<immagine name="images/OP/1/a.jpg" pos_x="-0.35" pos_y="0.1" scale_x="0.5" scale_y="0.5" rotation="0.2")" +
           colours + R"( alpha="1"/>)" +
           R"(<cornice name="frame.jpg" masked="1" pos_x="0.35" pos_y="-0.05" scale_x="0.35" scale_y="0.35")" +
           colours + R"( alpha="0">)" +
           R"(<immagine name="images/OP/1/b.jpg" scale_x="1.2" scale_y="1.2")" + colours + R"( alpha="1"/>)" +
           R"(</cornice></pagina></matrimonio>)";
}

class PrintGoldenTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        treeNode::RegisterPrintDocumentFactory();
        const auto root = test::Sandbox() / "golden";
        profile::SetText(profile::program::DatabasePath, (root / "db").string() + "/");
        profile::SetText(profile::program::FramePath, (root / "frames").string() + "/");
        test::WriteBandedPhoto((root / "db/images/OP/1/a.jpg").string(), 600, 400, 200, 80, 40);
        test::WriteBandedPhoto((root / "db/images/OP/1/b.jpg").string(), 400, 600, 40, 120, 200);
        test::WriteBandedPhoto((root / "frames/frame.jpg").string(), 300, 300, 250, 250, 250);
        // The screen loads the photos as large as the print does.
        profile::SetInt(profile::program::ThumbnailSize, 3000);
    }
    void TearDown() override
    {
        renderer_.Shutdown();
        SetPrintDocumentFactory(nullptr);
    }
    std::unique_ptr<app::CKeyWinApp> app_;
    CPrintRenderer renderer_;
};

using test::Mismatch;
using test::ToQImage;

TEST_F(PrintGoldenTest, TemplateMatchesTheGoldenPictureInOneTileAndInMany)
{
    const std::string golden = std::string(TVX_TEST_DATA_DIR) + "/print_golden.png";
    profile::SetInt(profile::program::MaxTextureSize, 4096);
    ASSERT_TRUE(renderer_.CreateDevice());
    CIplImage one;
    ASSERT_TRUE(renderer_.RenderPage(Template(), one, 600));
    ASSERT_EQ(one.GetWidth(), 600);
    ASSERT_EQ(one.GetHeight(), 400);
    const QImage got = ToQImage(one);
    if (std::getenv("TAVOLUX_WRITE_GOLDEN")) {
        ASSERT_TRUE(got.save(QString::fromStdString(golden)));
    }

    QImage want(QString::fromStdString(golden));
    ASSERT_FALSE(want.isNull()) << golden;
    want = want.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(want.size(), got.size());
    EXPECT_LT(Mismatch(got, want, 8), 0.002);
    // The golden picture is what the screen shows of the same template.
    QImage screen;
    test::DrawOnScreen(Template(), 600, 400, screen);
    EXPECT_LT(Mismatch(screen, want, 10), 0.01);
    // Each picture decoded once, ahead of the drawing; decoded as each is
    // drawn instead, the print is the same to the last level.
    EXPECT_EQ(renderer_.LastRenderDecodes(), 3);
    renderer_.SetDecodeAhead(false);
    CIplImage inTurn;
    ASSERT_TRUE(renderer_.RenderPage(Template(), inTurn, 600));
    renderer_.SetDecodeAhead(true);
    EXPECT_EQ(Mismatch(ToQImage(inTurn), got, 0), 0.0);
    EXPECT_EQ(renderer_.LastRenderDecodes(), 3);

    // Tiles of 128 pixels (a texture size of 256 and the largest gap that
    // still leaves tiles of half of it) give the picture of one tile.
    profile::SetInt(profile::program::MaxTextureSize, 256);
    profile::SetInt(profile::program::BufferGap, 0);
    ASSERT_TRUE(renderer_.CreateDevice());
    CIplImage single;
    ASSERT_TRUE(renderer_.RenderPage(Template(), single, 240));
    profile::SetInt(profile::program::BufferGap, 128);
    ASSERT_TRUE(renderer_.CreateDevice());
    EXPECT_EQ(renderer_.GetPrintTileLimit(), std::make_pair(128, 128));
    CIplImage tiled;
    ASSERT_TRUE(renderer_.RenderPage(Template(), tiled, 240));
    EXPECT_LT(Mismatch(ToQImage(tiled), ToQImage(single), 8), 0.002);
    profile::SetInt(profile::program::MaxTextureSize, 4096);

    // Colours that are not the photos' own go through the colour bake (a
    // contrast a hair from neutral changes no level): the same picture, the
    // right way up.
    profile::SetInt(profile::program::BufferGap, 0);
    ASSERT_TRUE(renderer_.CreateDevice());
    CIplImage baked;
    ASSERT_TRUE(renderer_.RenderPage(
        Template(R"( red="1" green="1" blue="1" brightness="1" contrast="0.5001" saturation="1")"), baked, 600));
    EXPECT_LT(Mismatch(ToQImage(baked), want, 8), 0.002);

    // A photo that cannot be read fails the print.
    std::filesystem::remove(test::Sandbox() / "golden/db/images/OP/1/b.jpg");
    CIplImage missing;
    EXPECT_FALSE(renderer_.RenderPage(Template(), missing, 600));
    EXPECT_FALSE(missing.IsValid());
}

// The pictures a page draws, for decoding ahead: each file once, in tree
// order (a frame before the photo it holds), a slot badge none.
TEST_F(PrintGoldenTest, PicturePathsListWhatThePageDraws)
{
    const std::string text = std::string(R"(<matrimonio paginacorrente="1" pageWidth="150" pageHeight="100">)") +
                             R"(<pagina><immagine name="images/OP/1/other.jpg"/></pagina><pagina>)" +
                             R"(<immagine name="images/OP/1/a.jpg"/><immagine bookmark="2"/>)" +
                             R"(<cornice name="frame.jpg"><immagine name="images/OP/1/b.jpg"/></cornice>)" +
                             R"(<immagine name="images/OP/1/a.jpg"/></pagina></matrimonio>)";
    auto document = treeNode::CreatePrintDocument(text, nullptr);
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->SelectPrintPage());
    const auto root = test::Sandbox() / "golden";
    const std::vector<std::string> want = {(root / "db/images/OP/1/a.jpg").string(), (root / "frames/frame.jpg").string(),
                                           (root / "db/images/OP/1/b.jpg").string()};
    EXPECT_EQ(document->PicturePaths(), want);
}

// Listing the pictures of a page is linear in their number: four times the
// names take about four times as long (a search of the list for each name
// would take sixteen).
TEST_F(PrintGoldenTest, PicturePathsOfManyNamesTakeLinearTime)
{
    auto seconds = [](int count) {
        std::string text = R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)";
        for (int i = 0; i < count; ++i) text += R"(<immagine name="images/OP/1/)" + std::to_string(i) + R"(.jpg"/>)";
        text += "</pagina></matrimonio>";
        auto document = treeNode::CreatePrintDocument(text, nullptr);
        EXPECT_TRUE(document && document->SelectPrintPage());
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(document->PicturePaths().size(), static_cast<std::size_t>(count));
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        return times[1];
    };
    const double small = seconds(6000), large = seconds(24000);
    EXPECT_LT(large / small, 8.0) << small << " s, " << large << " s";
}

} // namespace
