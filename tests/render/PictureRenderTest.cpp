// Pictures, frames, effects, badges, backgrounds and the selection outline
// (of pictures and texts)
// drawn on llvmpipe and probed pixel by pixel. The page is 200 x 100 pixels:
// page point (x, y) lands on pixel (100 + 100 x, 50 - 100 y).

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "image/IplImage.h"
#include "page/CorniceTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/TemplateXml.h"
#include "page/TestoTreeNode.h"
#include "platform/d3d9/D3D9Window.h"
#include "render/D3DImage.h"
#include "render/D3DObj.h"
#include "render/D3DSelection.h"
#include "TestEnv.h"

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;
using namespace tvx::treeNode;

namespace {

struct Rgb {
    int r, g, b;
};

// A photo file of bands of colour from left to right.
void WritePhoto(const std::string& path, int width, int height, const std::vector<Rgb>& bands)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image::CIplImage img;
    ASSERT_TRUE(img.Create(width, height, false));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < width; ++x) {
            const Rgb& c = bands[static_cast<std::size_t>(x * static_cast<int>(bands.size()) / width)];
            row[3 * x] = static_cast<uint8_t>(c.b);
            row[3 * x + 1] = static_cast<uint8_t>(c.g);
            row[3 * x + 2] = static_cast<uint8_t>(c.r);
        }
    }
    ASSERT_TRUE(img.Save(path, 2, false, 95));
}

class PictureRenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        root_ = test::Sandbox() / "pictures";
        profile::SetText(profile::program::DatabasePath, (root_ / "db").string() + "/");
        profile::SetText(profile::program::EffectPath, (root_ / "effects").string() + "/");
        profile::SetText(profile::program::FramePath, (root_ / "frames").string() + "/");
        profile::SetInt(profile::program::ThumbnailSize, 3000);
        window_ = CreateRenderWindow("Rendering", WS_POPUP, WS_EX_LEFT, 0, 0, 200, 100, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(obj_.CreateDevice(window_, 1, 0, nullptr, true, true));
        ASSERT_GE(obj_.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, target_.out()), 0);
    }
    void TearDown() override
    {
        doc_.reset();
        target_.reset();
        obj_.ReleaseDevice();
        if (window_)
            DestroyRenderWindow(window_);
    }
    // The device made again with the texture limit.
    void UseTextureLimit(int size)
    {
        profile::SetInt(profile::program::MaxTextureSize, size);
        obj_.ReleaseDevice();
        target_.reset();
        ASSERT_TRUE(obj_.CreateDevice(window_, 1, 0, nullptr, true, true));
        ASSERT_GE(obj_.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, target_.out()), 0);
        ASSERT_EQ(obj_.GetCaps().MaxTextureWidth, static_cast<UINT>(size));
    }
    // A page of one photo slot 0.6 high at the centre with the effect v.jpg:
    // left half black (fades out), right half grey 128 (unchanged).
    void LoadEffectPage(const std::string& photo)
    {
        WritePhoto((root_ / "effects" / "v.jpg").string(), 64, 64, {{0, 0, 0}, {128, 128, 128}});
        Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina><immagine name="images/OP/1/)" + photo +
             R"(" scale_x="0.6" scale_y="0.6" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1">
          <effetto name="v.jpg" rotate="0" mirror="2"/>
        </immagine></pagina></matrimonio>)");
    }
    Device9* Dev() { return obj_.GetDevice(); }
    std::string Photo(const std::string& name) const { return (root_ / "db" / "images" / "OP" / "1" / name).string(); }

    void Load(const std::string& xml, bool interactive = true)
    {
        doc_ = ParseTemplateXml(xml, &obj_);
        ASSERT_TRUE(doc_);
        doc_->SetInteractive(interactive);
        ASSERT_NE(doc_->GetCurrentPage(), nullptr);
        doc_->GetCurrentPage()->SetOutlineVisible(false);
    }
    void Begin()
    {
        Dev()->SetRenderTarget(0, target_.get());
        if (obj_.GetDepthSurface())
            Dev()->SetDepthStencilSurface(obj_.GetDepthSurface());
        Dev()->SetTransform(D3DTS_PROJECTION, &obj_.GetProjection());
        Dev()->SetTransform(D3DTS_VIEW, &obj_.GetView());
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        Dev()->BeginScene();
    }
    void End()
    {
        Dev()->EndScene();
        D3DSURFACE_DESC d;
        target_->GetDesc(&d);
        width_ = static_cast<int>(d.Width);
        D3DLOCKED_RECT lr;
        ASSERT_GE(target_->LockRect(&lr, nullptr, D3DLOCK_READONLY), 0);
        pixels_.assign(d.Width * d.Height, 0);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&pixels_[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        target_->UnlockRect();
    }
    void DrawPage()
    {
        Begin();
        doc_->GetCurrentPage()->Draw(0);
        End();
    }
    Rgb At(float x, float y) const
    {
        const int px = static_cast<int>(std::lround(100 + 100 * x)), py = static_cast<int>(std::lround(50 - 100 * y));
        const DWORD c = pixels_[static_cast<std::size_t>(py * width_ + px)];
        return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)};
    }
    static bool Near(const Rgb& a, const Rgb& b, int tolerance = 12)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }

    std::unique_ptr<app::CKeyWinApp> app_;
    std::filesystem::path root_;
    HWND window_ = nullptr;
    CD3DObj obj_;
    Ref<Surface9> target_;
    std::unique_ptr<CMatrimonioTreeNode> doc_;
    std::vector<DWORD> pixels_;
    int width_ = 0;
};

#define EXPECT_RGB_TOL(actual, R_, G_, B_, tol) EXPECT_TRUE(Near(actual, Rgb{R_, G_, B_}, tol)) \
    << "got " << (actual).r << "," << (actual).g << "," << (actual).b
#define EXPECT_RGB(actual, R_, G_, B_) EXPECT_RGB_TOL(actual, R_, G_, B_, 12)

const char* kNeutral = R"( red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1")";

std::string Slot(const std::string& attrs) { return "<immagine " + attrs + kNeutral + "/>"; }

TEST_F(PictureRenderTest, TwoSlotsFilledFromTwoPhotosShowEachPhotoInItsSlot)
{
    WritePhoto(Photo("a.jpg"), 80, 40, {{220, 20, 20}});
    WritePhoto(Photo("b.jpg"), 80, 40, {{20, 20, 220}});
    Load("<matrimonio pageWidth=\"200\" pageHeight=\"100\"><pagina>" +
         Slot(R"(bookmark="1" pos_x="-0.5" pos_y="0" scale_x="0.4" scale_y="0.4" rotation="0")") +
         Slot(R"(bookmark="2" pos_x="0.5" pos_y="0" scale_x="0.4" scale_y="0.4" rotation="0")") +
         "</pagina></matrimonio>");
    CTreeNode::NodeList pictures;
    doc_->CollectByTag(kTagImmagine, pictures);
    ASSERT_EQ(pictures.size(), 2u);
    const char* names[] = {"images\\OP\\1\\a.jpg", "images/OP/1/b.jpg"};
    for (int i = 0; i < 2; ++i) {
        auto* picture = static_cast<CImgTreeNode*>(pictures[static_cast<std::size_t>(i)]);
        picture->SetName(names[i]);
        picture->SetLoaded(false);
    }
    DrawPage();
    EXPECT_RGB(At(-0.5f, 0.0f), 220, 20, 20);
    EXPECT_RGB(At(0.5f, 0.0f), 20, 20, 220);
    EXPECT_RGB(At(0.0f, 0.0f), 255, 255, 255);   // the white page between them
    EXPECT_RGB(At(-0.5f, 0.3f), 255, 255, 255);  // above the first slot (0.2 high)
    auto* first = static_cast<CImgTreeNode*>(pictures[0]);
    EXPECT_FLOAT_EQ(first->GetBaseWidth(), 2.0f);  // the photo's aspect
    EXPECT_TRUE(first->HitTestPoint(-0.5f + 0.39f, 0.19f, nullptr, false));
    EXPECT_FALSE(first->HitTestPoint(-0.5f + 0.41f, 0.0f, nullptr, false));
}

// The page's outline: a black centre line over the page and its items, drawn
// again after the device objects were released, and absent once hidden.
TEST_F(PictureRenderTest, PageOutlineDrawsTheCentreLineOverTheItems)
{
    WritePhoto(Photo("o.jpg"), 40, 40, {{200, 200, 200}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>)" +
         Slot(R"(name="images/OP/1/o.jpg" pos_x="0" pos_y="-0.25" scale_x="0.4" scale_y="0.4")") +
         "</pagina></matrimonio>");
    CPaginaTreeNode* page = doc_->GetCurrentPage();
    // One of the pixel columns next to x = 0 takes the line.
    auto blackAt = [this](float y) {
        for (const float x : {-0.01f, 0.0f, 0.01f}) {
            const Rgb c = At(x, y);
            if (std::max({c.r, c.g, c.b}) < 60)
                return true;
        }
        return false;
    };
    struct Case {
        bool visible, released;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
        page->SetOutlineVisible(c.visible);
        if (c.released)
            page->ReleaseDeviceObjects();
        DrawPage();
        EXPECT_EQ(blackAt(0.25f), c.visible) << "on the page, visible " << c.visible << " released " << c.released;
        EXPECT_EQ(blackAt(-0.25f), c.visible) << "over the picture";
        EXPECT_RGB(At(0.1f, 0.25f), 255, 255, 255);
        EXPECT_RGB(At(0.1f, -0.25f), 200, 200, 200);
    }
}

TEST_F(PictureRenderTest, ColourFactorsAreBakedAndAlphaBlendsAtDrawTime)
{
    WritePhoto(Photo("g.jpg"), 40, 40, {{200, 200, 200}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <immagine name="images/OP/1/g.jpg" pos_x="-0.5" scale_x="0.4" scale_y="0.4" red="0.5" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
        <immagine name="images/OP/1/g.jpg" pos_x="0" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="0.5"/>
        <immagine name="images/OP/1/g.jpg" pos_x="0.5" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    DrawPage();
    const Rgb reduced = At(-0.5f, 0.0f), halfAlpha = At(0.0f, 0.0f), plain = At(0.5f, 0.0f);
    EXPECT_RGB(plain, 200, 200, 200);
    EXPECT_LT(reduced.r, plain.r - 40);      // less red
    EXPECT_GE(reduced.g, reduced.r + 40);
    EXPECT_RGB_TOL(halfAlpha, 228, 228, 228, 8);  // half over white
    // The stored factors are what the node writes; the texture got them.
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(1));
    EXPECT_FLOAT_EQ(node->GetPicture()->GetAlpha(), 0.5f);
}

// The texel x, y of the picture's first tile (row 0 the top).
Rgb TileTexel(CD3DImage& picture, int x, int y)
{
    image::CIplImage* tile = picture.LockTile(0);
    EXPECT_NE(tile, nullptr);
    if (!tile)
        return Rgb{-1, -1, -1};
    const uint8_t* p = tile->GetRowPtr(y) + 4 * x;
    const Rgb c{p[2], p[1], p[0]};
    picture.UnlockTile(tile, 0);
    return c;
}

// The colours are baked again only when a factor changes, or when the tile
// pixels may have been changed since (a tile was locked).
TEST_F(PictureRenderTest, SameFactorsKeepTheBakeAndALockedTileIsBakedAgain)
{
    WritePhoto(Photo("b.jpg"), 40, 40, {{200, 100, 50}});
    CD3DImage picture(&obj_);
    ASSERT_EQ(picture.LoadPicture(Photo("b.jpg"), true), 1);
    auto texel = [&]() { return TileTexel(picture, 20, 20); };
    auto overwrite = [&]() {
        image::CIplImage* tile = picture.LockTile(0);
        ASSERT_NE(tile, nullptr);
        tile->Fill(0);
        picture.UnlockTile(tile, 0);
    };
    const Rgb plain = texel();
    EXPECT_RGB(plain, 200, 100, 50);
    picture.SetColorFactors(0.5f, 1, 1, 1, 0.5f, 1, 1, true);
    const Rgb reduced = texel();
    EXPECT_LT(reduced.r, plain.r - 40);
    // The same factors again leave the baked pixels as they are.
    picture.SetColorFactors(0.5f, 1, 1, 1, 0.5f, 1, 1, true);
    EXPECT_RGB_TOL(texel(), reduced.r, reduced.g, reduced.b, 0);
    // A tile written by someone else is baked again, even with the same factors.
    overwrite();
    picture.SetColorFactors(0.5f, 1, 1, 1, 0.5f, 1, 1, true);
    EXPECT_RGB_TOL(texel(), reduced.r, reduced.g, reduced.b, 0);
    overwrite();
    picture.SetRed(0.5f, true);
    EXPECT_RGB_TOL(texel(), reduced.r, reduced.g, reduced.b, 0);
    // Back to neutral gives the photo's own colours.
    picture.SetRed(1.0f, true);
    EXPECT_RGB_TOL(texel(), plain.r, plain.g, plain.b, 0);
}

TEST_F(PictureRenderTest, TilesFollowTheTextureLimitAndJoinSeamlessly)
{
    ASSERT_NO_FATAL_FAILURE(UseTextureLimit(64));
    WritePhoto(Photo("t.jpg"), 150, 50, {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <immagine name="images/OP/1/t.jpg" scale_x="0.5" scale_y="0.5" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    DrawPage();
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    const CD3DImage& pic = *node->GetPicture();
    EXPECT_EQ(pic.GetTileColumns(), 3);
    EXPECT_EQ(pic.GetTileRows(), 1);
    EXPECT_EQ(pic.GetTileWidth(), 64);
    EXPECT_EQ(pic.GetTileHeight(), 64);
    EXPECT_NEAR(pic.GetUExtent(), 150.0f / 192.0f, 1e-6);
    EXPECT_NEAR(pic.GetVExtent(), 50.0f / 64.0f, 1e-6);
    // The quad is 3 x 0.5 = 1.5 page units wide: three bands of 0.5, the
    // last one across the seam of the second and third tiles (x 128).
    EXPECT_RGB(At(-0.5f, 0.0f), 220, 30, 30);
    EXPECT_RGB(At(0.0f, 0.1f), 30, 200, 30);
    EXPECT_RGB(At(0.5f, -0.1f), 30, 30, 220);
    EXPECT_RGB(At(0.3f, 0.0f), 30, 30, 220);
    EXPECT_RGB(At(0.0f, 0.3f), 255, 255, 255);
}

// A limit that is no power of two: a picture that fits gets one tile no
// larger than the limit, and is drawn.
TEST_F(PictureRenderTest, LimitThatIsNoPowerOfTwoStillGivesOneTile)
{
    ASSERT_NO_FATAL_FAILURE(UseTextureLimit(48));
    WritePhoto(Photo("n.jpg"), 40, 20, {{220, 30, 30}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <immagine name="images/OP/1/n.jpg" scale_x="0.5" scale_y="0.5" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    DrawPage();
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    const CD3DImage& pic = *node->GetPicture();
    EXPECT_FALSE(pic.LoadFailed());
    EXPECT_EQ(pic.GetTileColumns(), 1);
    EXPECT_EQ(pic.GetTileRows(), 1);
    EXPECT_EQ(pic.GetTileWidth(), 48);
    EXPECT_EQ(pic.GetTileHeight(), 32);
    EXPECT_RGB(At(0.0f, 0.0f), 220, 30, 30);
}

// The mask and the effect textures stay within a limit that is no power of
// two: a 64 x 64 mask or effect on a device limited to 48 is still made.
TEST_F(PictureRenderTest, MaskAndEffectFitALimitThatIsNoPowerOfTwo)
{
    ASSERT_NO_FATAL_FAILURE(UseTextureLimit(48));
    WritePhoto(Photo("m.jpg"), 40, 20, {{220, 30, 30}});
    WritePhoto(Photo("m.msk.jpg"), 64, 64, {{255, 255, 255}});
    LoadEffectPage("m.jpg");
    DrawPage();
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    EXPECT_TRUE(node->GetPicture()->HasAlphaMask());
    ASSERT_TRUE(node->GetPicture()->HasEffect());
    EXPECT_RGB(At(-0.4f, 0.0f), 255, 255, 255);  // quad spans -0.6..0.6
    EXPECT_RGB(At(0.4f, 0.0f), 220, 30, 30);
}

TEST_F(PictureRenderTest, MaskedFrameShowsItsPhotoOnlyInsideTheMask)
{
    WritePhoto(Photo("p.jpg"), 60, 60, {{30, 30, 220}});
    WritePhoto((root_ / "frames" / "f.jpg").string(), 60, 30, {{30, 200, 30}});
    // The frame's own picture is made fully transparent: pass 3 then only
    // clears the stencil, and what shows is the photo cut to the frame.
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <cornice name="f.jpg" masked="1" scale_x="0.2" scale_y="0.2" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="0">
          <immagine name="images/OP/1/p.jpg" scale_x="0.8" scale_y="0.8" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
        </cornice>
        <immagine name="images/OP/1/p.jpg" pos_x="0.6" scale_x="0.2" scale_y="0.2" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    DrawPage();
    EXPECT_RGB(At(0.0f, 0.0f), 30, 30, 220);       // inside the frame (0.4 x 0.2)
    EXPECT_RGB(At(0.0f, 0.3f), 255, 255, 255);     // photo area outside the mask
    EXPECT_RGB(At(0.3f, 0.0f), 255, 255, 255);
    EXPECT_RGB(At(0.6f, 0.0f), 30, 30, 220);       // the stencil was cleared again
    // An opaque frame covers its photo in pass 3.
    auto* frame = static_cast<CCorniceTreeNode*>(doc_->GetCurrentPage()->Child(0));
    frame->SetAlpha(1.0f, false);
    DrawPage();
    EXPECT_RGB(At(0.0f, 0.0f), 30, 200, 30);
    EXPECT_RGB(At(0.0f, 0.3f), 255, 255, 255);
}

TEST_F(PictureRenderTest, EffectGreenFadesThePictureAcrossTheWholeQuad)
{
    WritePhoto(Photo("e.jpg"), 100, 50, {{220, 30, 30}});
    LoadEffectPage("e.jpg");
    DrawPage();
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    ASSERT_TRUE(node->GetPicture()->HasEffect());
    EXPECT_RGB(At(-0.4f, 0.0f), 255, 255, 255);  // quad spans -0.6..0.6
    EXPECT_RGB(At(0.4f, 0.0f), 220, 30, 30);
    // Mirrored horizontally the sides change places.
    node->SetEffectMirror(0);
    DrawPage();
    EXPECT_RGB(At(-0.4f, 0.0f), 220, 30, 30);
    EXPECT_RGB(At(0.4f, 0.0f), 255, 255, 255);
}

TEST_F(PictureRenderTest, EmptySlotShowsItsBadgeAndBackgroundColourFillsThePage)
{
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <sfondo red="0" green="0.5" blue="1"/>
        <immagine bookmark="3" pos_x="-0.5" scale_x="0.6" scale_y="0.6" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    DrawPage();
    EXPECT_RGB_TOL(At(0.6f, 0.3f), 0, 128, 255, 3);
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    ASSERT_TRUE(node->GetPicture()->IsBadge());
    EXPECT_FLOAT_EQ(node->GetBaseWidth(), 1.0f);
    // The badge texture shows in its quad, and the number in black.
    bool anyBadge = false, anyBlack = false;
    for (float x = -0.78f; x <= -0.22f; x += 0.02f)
        for (float y = -0.28f; y <= 0.28f; y += 0.02f) {
            const Rgb c = At(x, y);
            const bool black = c.r < 40 && c.g < 40 && c.b < 40;
            anyBadge = anyBadge || (!Near(c, {0, 128, 255}, 3) && !black);
            anyBlack = anyBlack || (c.r < 40 && c.g < 40 && c.b < 40);
        }
    EXPECT_TRUE(anyBadge);
    EXPECT_TRUE(anyBlack);  // the number, in black
}

TEST_F(PictureRenderTest, PrintTreeFailsOnAMissingPhotoAndReleasesEachPicture)
{
    WritePhoto(Photo("ok.jpg"), 40, 40, {{20, 200, 20}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <immagine name="images/OP/1/ok.jpg" pos_x="-0.5" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
        <immagine name="images/OP/1/missing.jpg" pos_x="0.5" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
        <immagine name="../../../etc/passwd" scale_x="0.1" scale_y="0.1" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)", false);
    DrawPage();
    EXPECT_RGB(At(-0.5f, 0.0f), 20, 200, 20);
    // The print fails at its first missing picture: nothing after it is drawn.
    const auto& failures = doc_->GetPictureLoadFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "images/OP/1/missing.jpg");
    auto* last = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(2));
    EXPECT_FALSE(last->GetPicture()->LoadFailed());
    doc_->ClearPictureLoadFailures();
    doc_->GetCurrentPage()->TakeChild(doc_->GetCurrentPage()->Child(1));
    DrawPage();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "../../../etc/passwd");
    auto* node = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(0));
    EXPECT_FALSE(node->IsLoaded());  // released right after drawing
    EXPECT_EQ(node->GetPicture()->GetTileColumns(), 0);
}

TEST_F(PictureRenderTest, SelectionHandlesAreFoundInOrderAndFollowTheRotation)
{
    CD3DSelection outline(&obj_);
    ASSERT_TRUE(outline.Create());
    outline.SetBaseWidth(2.0f);
    outline.SetScale(0.3f, 0.4f);
    outline.SetPosition(0.1f, 0.0f);
    // Just above the top edge centre (0.1, 0.2) both the top-edge handle and
    // the rotation handle (0.03 higher; each reaches twice its half size)
    // answer: the rotation handle is asked first.
    EXPECT_EQ(outline.HitTestHandles(0.1f, 0.215f), 1);
    EXPECT_EQ(outline.HitTestHandles(0.1f, 0.23f), 1);
    EXPECT_EQ(outline.HitTestHandles(0.1f, 0.2f), 3);
    EXPECT_EQ(outline.HitTestHandles(-0.2f, 0.2f), 2);
    EXPECT_EQ(outline.HitTestHandles(0.4f, 0.0f), 5);
    EXPECT_EQ(outline.HitTestHandles(0.4f, -0.2f), 6);
    EXPECT_EQ(outline.HitTestHandles(0.1f, -0.2f), 7);
    EXPECT_EQ(outline.HitTestHandles(-0.2f, 0.0f), 9);
    EXPECT_EQ(outline.HitTestHandles(0.1f, 0.0f), 0);
    // Turned by 90 degrees: the top centre is at (-0.1, 0), the rotation
    // handle 0.03 further left.
    outline.SetPosition(0.1f, 0.0f);
    outline.SetRotation(1.5707964f);
    outline.HitTestHandles(0, 0);
    EXPECT_NEAR(outline.GetHandle(1).GetX(), 0.1f - 0.2f - 0.03f, 1e-5);
    EXPECT_NEAR(outline.GetHandle(1).GetY(), 0.0f, 1e-5);
    // Drawn: the red outline over a cleared target.
    Begin();
    outline.SetRotation(0.0f);
    outline.Draw(true);
    End();
    const Rgb edge = At(0.1f, -0.2f + 0.005f);
    const Rgb edgeBelow = At(0.1f, -0.2f);
    EXPECT_TRUE(edge.r > 200 || edgeBelow.r > 200);
}

TEST_F(PictureRenderTest, NodeHandlesOnlyWhenSelected)
{
    WritePhoto(Photo("h.jpg"), 40, 40, {{200, 200, 200}});
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <immagine name="images/OP/1/h.jpg" scale_x="0.4" scale_y="0.4" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>
      </pagina></matrimonio>)");
    CPaginaTreeNode* page = doc_->GetCurrentPage();
    CTreeNode* node = page->Child(0);
    DrawPage();
    EXPECT_EQ(page->HitTestHandles(0.2f, 0.0f), 0);
    node->SetSelected(true);
    node->UpdateSelectionFrame();
    EXPECT_EQ(page->HitTestHandles(0.2f, 0.0f), 5);
    EXPECT_EQ(page->GetActiveHandleNode(), node);
}

// A text's outline lies on the text's box, its handles answer only while the
// text is selected, and they follow the text when it moves.
TEST_F(PictureRenderTest, TextOutlineFollowsItsBoxAndHandlesAnswerOnlyWhenSelected)
{
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>
        <testo testo="Ab" pos_x="-0.1" pos_y="0.05" scale_x="0.3" scale_y="0.3" blue="200" alpha="1" lfFaceName="Liberation Sans" lfHeight="-40" lfWeight="400"/>
      </pagina></matrimonio>)");
    CPaginaTreeNode* page = doc_->GetCurrentPage();
    auto* node = dynamic_cast<CTestoTreeNode*>(page->Child(0));
    ASSERT_NE(node, nullptr);
    DrawPage();  // builds the mesh
    ASSERT_GT(node->GetBaseWidth(), 0.0f);
    CBoundingBox box;
    node->GetBoundingBox(box, false);
    const float cx = (box.minX + box.maxX) / 2, cy = (box.minY + box.maxY) / 2;
    EXPECT_NEAR(box.maxY - box.minY, 0.3f, 1e-4);

    // Not selected: no handle, and the node draws no outline.
    EXPECT_EQ(node->HitTestHandles(box.maxX, cy), 0);
    EXPECT_EQ(page->HitTestHandles(box.maxX, cy), 0);

    node->SetSelected(true);
    Begin();
    page->Draw(0);
    node->UpdateSelectionFrame();
    End();
    auto redNear = [this](float x, float y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const Rgb c = At(x + dx * 0.01f, y + dy * 0.01f);
                if (c.r > 200 && c.g < 80 && c.b < 80)
                    return true;
            }
        return false;
    };
    // The red lines run along the box's edges (away from the handles), and
    // not inside or outside it.
    EXPECT_TRUE(redNear(box.minX + 0.06f, box.maxY));
    EXPECT_TRUE(redNear(box.minX + 0.06f, box.minY));
    EXPECT_TRUE(redNear(box.minX, cy + 0.07f));
    EXPECT_TRUE(redNear(box.maxX, cy - 0.07f));
    EXPECT_FALSE(redNear(box.minX + 0.06f, cy + 0.07f));
    EXPECT_FALSE(redNear(box.minX - 0.06f, cy + 0.07f));

    // Each handle answers its number at its place.
    struct HandleAt {
        float x, y;
        int number;
    };
    const HandleAt handles[] = {{cx, box.maxY + 0.03f, 1}, {box.minX, box.maxY, 2}, {box.maxX, box.maxY, 4},
                                {box.maxX, cy, 5},         {box.maxX, box.minY, 6}, {cx, box.minY, 7},
                                {box.minX, box.minY, 8},   {box.minX, cy, 9},       {cx, cy, 0}};
    for (const HandleAt& h : handles)
        EXPECT_EQ(page->HitTestHandles(h.x, h.y), h.number) << "at " << h.x << ", " << h.y;
    EXPECT_EQ(page->HitTestHandles(box.maxX, cy), 5);
    EXPECT_EQ(page->GetActiveHandleNode(), node);

    // Moved, the handles go with the text before the next draw.
    node->MoveBy(0.1f, 0.0f);
    EXPECT_EQ(node->HitTestHandles(box.maxX + 0.1f, cy), 5);
    EXPECT_EQ(node->HitTestHandles(box.maxX, cy), 0);
    node->SetSelected(false);
    EXPECT_EQ(node->HitTestHandles(box.maxX + 0.1f, cy), 0);
}

} // namespace

namespace {

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Shown on screen, a photo of the photo folder gets its preview appended; a
// frame, a background or a group picture is only read, wherever its name
// points.
TEST_F(PictureRenderTest, OnlyPhotosOfThePhotoFolderTakeAPreview)
{
    profile::SetInt(profile::program::ThumbnailSize, 256);
    profile::SetText(profile::program::ApplicationPath, (root_ / "app").string() + "/");
    WritePhoto(Photo("p.jpg"), 600, 400, {{30, 30, 220}});
    WritePhoto((root_ / "frames" / "f.jpg").string(), 600, 400, {{30, 200, 30}});
    WritePhoto((root_ / "app" / "sfondi" / "fiori.jpg").string(), 600, 400, {{200, 30, 30}});
    const std::string frame = FileBytes((root_ / "frames" / "f.jpg").string());
    const std::string background = FileBytes((root_ / "app" / "sfondi" / "fiori.jpg").string());
    const std::string photo = FileBytes(Photo("p.jpg"));
    Load(R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>)" +
         Slot(R"(name="images/OP/1/p.jpg" pos_x="-0.5" scale_x="0.4" scale_y="0.4")") +
         Slot(R"(name="sfondi\fiori.jpg" pos_x="0.5" scale_x="0.4" scale_y="0.4")") +
         R"(<cornice name="f.jpg" scale_x="0.2" scale_y="0.2")" + kNeutral + "/>" +
         R"(<gruppo name=")" + (root_ / "db" / "images" / "OP" / "1" / "p.jpg").string() +
         R"(" scale_x="0.2" scale_y="0.2")" + kNeutral + "/></pagina></matrimonio>");
    DrawPage();
    EXPECT_RGB(At(-0.5f, 0.0f), 30, 30, 220);
    EXPECT_RGB(At(0.5f, 0.0f), 200, 30, 30); // a two-part name, under the application folder
    EXPECT_GT(FileBytes(Photo("p.jpg")).size(), photo.size());
    EXPECT_EQ(FileBytes((root_ / "frames" / "f.jpg").string()), frame);
    EXPECT_EQ(FileBytes((root_ / "app" / "sfondi" / "fiori.jpg").string()), background);
    // The group's absolute name resolves to nothing: the photo is not touched again.
    auto* group = static_cast<CImgTreeNode*>(doc_->GetCurrentPage()->Child(3));
    EXPECT_EQ(group->PicturePath(), "");
}

// A photo decoded ahead (on another thread) is what the next load of its
// path shows, without reading the file again; a load of another path, or
// the second load, reads the file; an unreadable photo is still reported.
TEST_F(PictureRenderTest, APreparedPhotoServesTheNextLoadOfItsPathOnly)
{
    WritePhoto(Photo("b.jpg"), 40, 40, {{200, 100, 50}});
    WritePhoto(Photo("c.jpg"), 40, 40, {{40, 60, 220}});
    CD3DImage picture(&obj_);
    auto texel = [&]() { return TileTexel(picture, 20, 20); };
    std::thread([&] { picture.PreparePicture(Photo("b.jpg")); }).join();
    WritePhoto(Photo("b.jpg"), 40, 40, {{30, 200, 60}});
    ASSERT_EQ(picture.LoadPicture(Photo("b.jpg"), true), 1);
    EXPECT_RGB(texel(), 200, 100, 50);  // the prepared pixels
    ASSERT_EQ(picture.LoadPicture(Photo("b.jpg"), true), 1);
    EXPECT_RGB(texel(), 30, 200, 60);  // taken once: the file as it is now

    picture.PreparePicture(Photo("c.jpg"));
    ASSERT_EQ(picture.LoadPicture(Photo("b.jpg"), true), 1);
    EXPECT_RGB(texel(), 30, 200, 60);
    WritePhoto(Photo("c.jpg"), 40, 40, {{240, 220, 40}});
    ASSERT_EQ(picture.LoadPicture(Photo("c.jpg"), true), 1);
    EXPECT_RGB(texel(), 240, 220, 40);  // the other path's decode was dropped

    picture.PreparePicture(Photo("missing.jpg"));
    ASSERT_EQ(picture.LoadPicture(Photo("missing.jpg"), true), 1);
    EXPECT_TRUE(picture.LoadFailed());

    // Texture row 0 is the photo's top line, prepared or not.
    QImage halves(40, 40, QImage::Format_RGB32);
    halves.fill(QColor(220, 30, 30));
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            halves.setPixelColor(x, y, QColor(40, 60, 220));
    ASSERT_TRUE(halves.save(QString::fromStdString(Photo("h.jpg")), "JPEG", 95));
    for (bool prepared : {true, false}) {
        if (prepared)
            picture.PreparePicture(Photo("h.jpg"));
        ASSERT_EQ(picture.LoadPicture(Photo("h.jpg"), true), 1);
        EXPECT_RGB(TileTexel(picture, 20, 5), 220, 30, 30) << prepared;
        EXPECT_RGB(TileTexel(picture, 20, 35), 40, 60, 220) << prepared;
    }
}

// Photos prepared while the caller goes on: once WaitFirst(n) returns, the
// first n pictures hold their decodes (a later change of the file is not
// seen), a second picture of a path already given is not decoded ahead
// (it reads the file at its draw), and a later picture is ready after its
// own wait.
TEST_F(PictureRenderTest, PicturesPreparedAheadAreReadyOnceTheirWaitReturns)
{
    const char* names[] = {"a.jpg", "b.jpg", "a.jpg", "c.jpg"};
    const float xs[] = {-0.75f, -0.25f, 0.25f, 0.75f};
    WritePhoto(Photo("a.jpg"), 60, 40, {{220, 20, 20}});
    WritePhoto(Photo("b.jpg"), 60, 40, {{20, 220, 20}});
    WritePhoto(Photo("c.jpg"), 60, 40, {{20, 20, 220}});
    std::string xml = R"(<matrimonio pageWidth="200" pageHeight="100"><pagina>)";
    for (int i = 0; i < 4; ++i)
        xml += Slot(std::string(R"(name="images/OP/1/)") + names[i] + R"(" pos_x=")" + std::to_string(xs[i]) +
                    R"(" pos_y="0" scale_x="0.2" scale_y="0.2" rotation="0")");
    Load(xml + "</pagina></matrimonio>");
    std::vector<CImgTreeNode*> pictures;
    CollectUnloadedPictures(*doc_, pictures);
    ASSERT_EQ(pictures.size(), 4u);
    for (int threads : {0, 1, 3}) {
        WritePhoto(Photo("a.jpg"), 60, 40, {{220, 20, 20}});
        WritePhoto(Photo("b.jpg"), 60, 40, {{20, 220, 20}});
        WritePhoto(Photo("c.jpg"), 60, 40, {{20, 20, 220}});
        for (CImgTreeNode* p : pictures)
            p->SetLoaded(false);
        {
            CPicturePreparation preparation(pictures, threads);
            preparation.WaitFirst(2);
            WritePhoto(Photo("a.jpg"), 60, 40, {{240, 240, 30}});
            WritePhoto(Photo("b.jpg"), 60, 40, {{30, 240, 240}});
            preparation.WaitFirst(4);
            WritePhoto(Photo("c.jpg"), 60, 40, {{240, 30, 240}});
        }
        DrawPage();
        EXPECT_RGB(At(xs[0], 0.0f), 220, 20, 20) << threads;
        EXPECT_RGB(At(xs[1], 0.0f), 20, 220, 20) << threads;
        EXPECT_RGB(At(xs[2], 0.0f), 240, 240, 30) << threads;  // the same path again: read at its draw
        EXPECT_RGB(At(xs[3], 0.0f), 20, 20, 220) << threads;
    }
}
