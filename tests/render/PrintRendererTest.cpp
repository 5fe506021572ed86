// The print renderer on a real device (EGL, llvmpipe): tiling, the three
// tile copies, the channel settings, failures, concurrent renders, and the
// page text path through the page model.
//
// Most cases draw a small document of this file (IPrintDocument): a page of
// four coloured corners and a solid rectangle whose edges lie on pixel
// boundaries, so one render and a tiled one must agree.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "page/PrintDocument.h"
#include "platform/ui/OperatorPrompt.h"
#include "platform/ui/UiDispatcher.h"
#include "render/PrintRenderer.h"

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;
using image::CIplImage;

namespace {

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
};

std::atomic<int> g_loads{0};

// The page text is the aspect; "nopage" has no page, "nocopy" cannot be
// copied, "missing" holds a photo that cannot be read.
class PatternDocument : public IPrintDocument {
public:
    PatternDocument(float aspect, CD3DObj* device, bool pages = true, bool copyable = true, bool missing = false)
        : aspect_(aspect), device_(device), pages_(pages), copyable_(copyable), missing_(missing)
    {
    }
    bool HasPages() const override { return pages_; }
    float GetAspect() const override { return aspect_; }
    std::unique_ptr<IPrintDocument> CloneForPrint(CD3DObj* device) const override
    {
        if (!copyable_) return nullptr;
        return std::make_unique<PatternDocument>(aspect_, device, pages_, true, missing_);
    }
    bool SelectPrintPage() override { return pages_; }
    void DrawPage(int pass) override
    {
        EXPECT_EQ(pass, 0);
        // A photo on this page loads through the render's cache.
        if (auto* cache = CPrintPictureCache::ActiveFor(device_))
            cache->Get("photo", [](CIplImage& into) {
                ++g_loads;
                return into.Create(64, 64, true) == 1;
            });
        if (missing_) {
            CIplImage photo;
            unreadable_ = LoadPrintPicture(device_, "no-such-photo.jpg", 2, 1024, photo) == 0;
        }
        Device9* d = device_->GetDevice();
        d->SetTexture(0, nullptr);
        d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        const float w = aspect_ / 2;
        // Top-left red, top-right green, bottom-left blue, bottom-right white.
        const Vertex page[4] = {{-w, 0.5f, 0, 0xFFFF0000u},
                                {w, 0.5f, 0, 0xFF00FF00u},
                                {-w, -0.5f, 0, 0xFF0000FFu},
                                {w, -0.5f, 0, 0xFFFFFFFFu}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, page, sizeof(Vertex));
        // A grey rectangle from page x -0.25 to 0.1 and y -0.3 to 0.2: whole
        // pixels of a page 400 pixels high.
        const Vertex rect[4] = {{-0.25f, 0.2f, 0, 0xFF808080u},
                                {0.1f, 0.2f, 0, 0xFF808080u},
                                {-0.25f, -0.3f, 0, 0xFF808080u},
                                {0.1f, -0.3f, 0, 0xFF808080u}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, rect, sizeof(Vertex));
    }
    void ReleaseDeviceObjects() override {}
    bool HasUnreadablePictures() const override { return unreadable_; }

private:
    float aspect_;
    CD3DObj* device_;
    bool pages_, copyable_, missing_;
    bool unreadable_ = false;
};

std::unique_ptr<IPrintDocument> PatternFactory(std::string_view text, CD3DObj* device)
{
    if (text == "garbage") return nullptr;
    if (text == "nopage") return std::make_unique<PatternDocument>(1.5f, device, false);
    if (text == "nocopy") return std::make_unique<PatternDocument>(1.5f, device, true, false);
    if (text == "missing") return std::make_unique<PatternDocument>(1.5f, device, true, true, true);
    return std::make_unique<PatternDocument>(std::strtof(std::string(text).c_str(), nullptr), device);
}

// Largest difference of one channel between two images of one layout.
int MaxDifference(const CIplImage& a, const CIplImage& b, int channels)
{
    int worst = 0;
    for (int y = 0; y < a.GetHeight(); ++y) {
        const uint8_t* p = a.GetRowPtr(y);
        const uint8_t* q = b.GetRowPtr(y);
        for (int x = 0; x < a.GetWidth(); ++x)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(int(p[x * a.GetChannels() + c]) - int(q[x * b.GetChannels() + c])));
    }
    return worst;
}

// Blue, green, red of the picture pixel (x, y), y counted from the top.
std::array<int, 3> PixelAt(const CIplImage& img, int x, int yFromTop)
{
    const uint8_t* p = img.GetRowPtr(img.GetHeight() - 1 - yFromTop) + x * img.GetChannels();
    return {p[0], p[1], p[2]};
}

class PrintRendererTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        prompt_ = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt_);
        SetPrintDocumentFactory(&PatternFactory);
        Limit(1024); // one tile for the 600 x 400 page
        g_loads = 0;
    }
    void TearDown() override
    {
        renderer_.Shutdown();
        SetPrintDocumentFactory(nullptr);
    }
    // The device's texture limit; tiles are this less "Buffer Gap" (128).
    void Limit(int size) { profile::SetInt(profile::program::MaxTextureSize, size); }
    // A render with the limit in force on a fresh first device.
    void Render(CIplImage& out, const std::string& text, int longSide, int limit)
    {
        Limit(limit);
        EXPECT_TRUE(renderer_.CreateDevice());
        EXPECT_TRUE(renderer_.RenderPage(text, out, longSide)) << text;
    }

    std::unique_ptr<app::CKeyWinApp> app_;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt_;
    CPrintRenderer renderer_;
};

TEST_F(PrintRendererTest, OneTilePageIsUprightAndSized)
{
    CIplImage out;
    Render(out, "1.5", 600, 1024);
    ASSERT_EQ(out.GetWidth(), 600);
    ASSERT_EQ(out.GetHeight(), 400);
    EXPECT_EQ(out.GetChannels(), 4);
    // Corners (blue, green, red): top-left red, top-right green, bottom-left
    // blue, bottom-right white; memory row 0 is the bottom line.
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(PixelAt(out, 0, 0), {0, 0, 255}));
    EXPECT_TRUE(near(PixelAt(out, 599, 0), {0, 255, 0}));
    EXPECT_TRUE(near(PixelAt(out, 0, 399), {255, 0, 0}));
    EXPECT_TRUE(near(PixelAt(out, 599, 399), {255, 255, 255}));
    // The grey rectangle: pixels 200..339 across, 120..319 down.
    EXPECT_TRUE(near(PixelAt(out, 200, 120), {128, 128, 128}));
    EXPECT_TRUE(near(PixelAt(out, 339, 319), {128, 128, 128}));
    EXPECT_FALSE(near(PixelAt(out, 199, 120), {128, 128, 128}));
    EXPECT_FALSE(near(PixelAt(out, 340, 319), {128, 128, 128}));
}

TEST_F(PrintRendererTest, TiledRenderMatchesOneTileForEveryCopyType)
{
    CIplImage whole;
    Render(whole, "1.5", 600, 1024);
    ASSERT_TRUE(whole.IsValid());
    // Tiles of 128 x 128: 5 x 4 tiles with margins 20 and 56. Tiles of 896
    // (limit 1024) at 1800 x 1200: 3 x 2 tiles, two strips per tile row.
    CIplImage large;
    Render(large, "1.5", 1800, 8192);
    ASSERT_TRUE(large.IsValid());
    for (int type : {0, 1, 2}) {
        profile::SetInt(profile::program::CopyRectType, type);
        CIplImage tiled;
    Render(tiled, "1.5", 600, 256);
        ASSERT_EQ(tiled.GetWidth(), 600);
        EXPECT_LE(MaxDifference(whole, tiled, 4), 2) << "copy type " << type;
        CIplImage tiledLarge;
    Render(tiledLarge, "1.5", 1800, 1024);
        ASSERT_EQ(tiledLarge.GetHeight(), 1200);
        EXPECT_LE(MaxDifference(large, tiledLarge, 4), 2) << "copy type " << type;
    }
}

TEST_F(PrintRendererTest, ChannelSettings)
{
    CIplImage four;
    Render(four, "0.75", 600, 256);
    ASSERT_EQ(four.GetChannels(), 4);
    EXPECT_EQ(four.GetWidth(), 450);
    EXPECT_EQ(four.GetHeight(), 600);

    profile::SetInt(profile::program::CopyToRGB, 1);
    CIplImage three;
    Render(three, "0.75", 600, 256);
    ASSERT_EQ(three.GetChannels(), 3);
    EXPECT_LE(MaxDifference(four, three, 3), 0);

    // "sRGB Print" with "Copy To RGB": one whole copy into three channels,
    // the same colours (not a blank print).
    profile::SetInt(profile::print::SRgbPrint, 1);
    CIplImage whole;
    Render(whole, "0.75", 600, 256);
    ASSERT_EQ(whole.GetChannels(), 3);
    EXPECT_LE(MaxDifference(four, whole, 3), 0);

    profile::SetInt(profile::program::CopyToRGB, 0);
    CIplImage same;
    Render(same, "0.75", 600, 256);
    ASSERT_EQ(same.GetChannels(), 4);
    EXPECT_LE(MaxDifference(four, same, 4), 0);
}

TEST_F(PrintRendererTest, PhotosDecodeOncePerRender)
{
    CIplImage out;
    Render(out, "1.5", 600, 256); // 20 tiles
    ASSERT_TRUE(out.IsValid());
    EXPECT_EQ(g_loads.load(), 1);
    EXPECT_EQ(renderer_.LastRenderDecodes(), 1);
    // The cache lives for one render only.
    EXPECT_EQ(CPrintPictureCache::ActiveFor(&renderer_), nullptr);
    Render(out, "1.5", 600, 256);
    EXPECT_EQ(g_loads.load(), 2);
}

TEST_F(PrintRendererTest, FailuresLeaveNoImage)
{
    CIplImage out;
    // Before CreateDevice.
    ASSERT_TRUE(out.Create(10, 10, true));
    EXPECT_FALSE(renderer_.RenderPage("1.5", out, 600));
    EXPECT_FALSE(out.IsValid());

    ASSERT_TRUE(renderer_.CreateDevice());
    const struct {
        const char* text;
        int longSide;
    } cases[] = {{"garbage", 600}, {"nopage", 600}, {"nocopy", 600}, {"missing", 600}, {"0", 600},
                 {"-2", 600},      {"1.5", 0},      {"1.5", 40000}, {"1e-9", 600}};
    for (const auto& c : cases) {
        ASSERT_TRUE(out.Create(10, 10, true));
        EXPECT_FALSE(renderer_.RenderPage(c.text, out, c.longSide)) << c.text << " " << c.longSide;
        EXPECT_FALSE(out.IsValid()) << c.text;
    }
    // Without a registered document kind nothing renders.
    SetPrintDocumentFactory(nullptr);
    EXPECT_FALSE(renderer_.RenderPage("1.5", out, 600));
    // And the renderer still works after all of them.
    SetPrintDocumentFactory(&PatternFactory);
    EXPECT_TRUE(renderer_.RenderPage("1.5", out, 600));
    EXPECT_EQ(out.GetWidth(), 600);
}

TEST_F(PrintRendererTest, TwoThreadsTakeTurns)
{
    CIplImage reference;
    Render(reference, "1.5", 600, 256);
    ASSERT_TRUE(reference.IsValid());
    CIplImage a, b;
    std::atomic<int> done{0};
    bool okA = false, okB = false;
    std::thread ta([&] { okA = renderer_.RenderPage("1.5", a, 600); ++done; });
    std::thread tb([&] { okB = renderer_.RenderPage("1.5", b, 600); ++done; });
    // Keep the user-interface thread serving while they run.
    while (done.load() < 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ta.join();
    tb.join();
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);
    EXPECT_LE(MaxDifference(reference, a, 4), 0);
    EXPECT_LE(MaxDifference(reference, b, 4), 0);
}

// ---- the page text through the page model

class PrintPageTextTest : public PrintRendererTest {
protected:
    void SetUp() override
    {
        PrintRendererTest::SetUp();
        treeNode::RegisterPrintDocumentFactory();
    }
};

TEST_F(PrintPageTextTest, PageTextsAndTheirFailures)
{
    ASSERT_TRUE(renderer_.CreateDevice());
    CIplImage out;
    const char* twoPages =
        "<matrimonio paginacorrente=\"1\" pageWidth=\"150\" pageHeight=\"100\"><pagina/><pagina/></matrimonio>";
    ASSERT_TRUE(renderer_.RenderPage(twoPages, out, 300));
    EXPECT_EQ(out.GetWidth(), 300);
    EXPECT_EQ(out.GetHeight(), 200);
    // An empty page prints white.
    EXPECT_EQ(PixelAt(out, 150, 100), (std::array<int, 3>{255, 255, 255}));

    const char* bad[] = {"", "<matrimonio", "<matrimonio pageWidth=\"150\" pageHeight=\"100\"/>",
                         "<matrimonio pageWidth=\"0\" pageHeight=\"100\"><pagina/></matrimonio>",
                         "not xml at all"};
    for (const char* text : bad) {
        ASSERT_TRUE(out.Create(4, 4, true));
        EXPECT_FALSE(renderer_.RenderPage(text, out, 300)) << text;
        EXPECT_FALSE(out.IsValid()) << text;
    }
}

TEST(PrintDocument, PrintsTheCurrentPageWithoutOutline)
{
    const char* text = "<matrimonio paginacorrente=\"2\" pageWidth=\"120\" pageHeight=\"80\">"
                       "<pagina/><pagina/><pagina/></matrimonio>";
    auto parsed = treeNode::CreatePrintDocument(text, nullptr);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->HasPages());
    EXPECT_FLOAT_EQ(parsed->GetAspect(), 1.5f);
    auto copy = parsed->CloneForPrint(nullptr);
    ASSERT_TRUE(copy);
    auto* doc = static_cast<treeNode::CPrintDocument*>(copy.get());
    EXPECT_FALSE(doc->Document()->IsInteractive());
    ASSERT_TRUE(copy->SelectPrintPage());
    EXPECT_EQ(doc->Page(), doc->Document()->GetPage(2));
    EXPECT_FALSE(doc->Page()->IsOutlineVisible());
    // The screen copy keeps its outline.
    auto* original = static_cast<treeNode::CPrintDocument*>(parsed.get());
    EXPECT_TRUE(original->Document()->GetPage(2)->IsOutlineVisible());

    auto empty = treeNode::CreatePrintDocument("<matrimonio/>", nullptr);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->HasPages());
    EXPECT_FALSE(empty->SelectPrintPage());
    EXPECT_FALSE(treeNode::CreatePrintDocument("<<<", nullptr));
}

} // namespace
