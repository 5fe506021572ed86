#pragma once
// A main frame for the view, control-bar and preview-list tests: it owns the
// current document (a template with four photos), the main view and the
// control bar, and records what the station would do on the frame's side.

#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "image/IplImage.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/TemplateXml.h"
#include "station/ChildView.h"
#include "station/CtrlBar.h"
#include "station/StationFrame.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tvx::station::test {

struct Rgb {
    int r, g, b;
};

// A photo of one colour (bottom-up rows, written as JPEG).
inline void WritePhoto(const std::string& path, int width, int height, Rgb c)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image::CIplImage img;
    ASSERT_TRUE(img.Create(width, height, false));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(c.b);
            row[3 * x + 1] = static_cast<uint8_t>(c.g);
            row[3 * x + 2] = static_cast<uint8_t>(c.r);
        }
    }
    ASSERT_TRUE(img.Save(path, 2, false, 95));
}

// The four photos of the templates: red, green, blue, yellow; 400 x 300.
inline std::filesystem::path WriteTestPhotos()
{
    const auto root = tvx::test::Sandbox() / "station-photos";
    profile::SetText(profile::program::DatabasePath, (root / "db").string() + "/");
    profile::SetInt(profile::program::ThumbnailSize, 3000);
    const Rgb colours[] = {{220, 30, 30}, {30, 200, 60}, {40, 60, 220}, {240, 220, 40}};
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (int i = 0; i < 4; ++i)
        if (!std::filesystem::exists(root / "db/images/OP/1" / names[i]))
            WritePhoto((root / "db/images/OP/1" / names[i]).string(), 400, 300, colours[i]);
    return root;
}

// A page 200 x 100: four pictures of slot 2 along the top, and at the
// bottom two overlapping pictures (slots 1 and 3). Each picture is 0.3 high
// and 0.4 wide (a 4:3 photo scaled by 0.3).
inline std::string FourPhotoTemplate(int pageWidth = 200, int pageHeight = 100)
{
    auto pic = [](const char* name, int slot, float x, float y) {
        return std::string(R"(<immagine name="images/OP/1/)") + name + R"(" bookmark=")" + std::to_string(slot) +
               R"(" pos_x=")" + std::to_string(x) + R"(" pos_y=")" + std::to_string(y) +
               R"(" scale_x="0.3" scale_y="0.3" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>)";
    };
    return R"(<matrimonio pageWidth=")" + std::to_string(pageWidth) + R"(" pageHeight=")" +
           std::to_string(pageHeight) + R"("><pagina>)" + pic("a.jpg", 2, -0.72f, 0.22f) +
           pic("b.jpg", 2, -0.24f, 0.22f) + pic("c.jpg", 2, 0.24f, 0.22f) + pic("d.jpg", 2, 0.72f, 0.22f) +
           pic("a.jpg", 1, -0.1f, -0.22f) + pic("b.jpg", 3, 0.1f, -0.22f) + "</pagina></matrimonio>";
}

// The centres and colours of the top row of FourPhotoTemplate.
struct TopPhoto {
    float x, y;
    QColor c;
};
inline const TopPhoto kTopPhotos[] = {{-0.72f, 0.22f, QColor(220, 30, 30)},
                                      {-0.24f, 0.22f, QColor(30, 200, 60)},
                                      {0.24f, 0.22f, QColor(40, 60, 220)},
                                      {0.72f, 0.22f, QColor(240, 220, 40)}};

class TestFrame : public IStationFrame {
public:
    TestFrame()
    {
        view = std::make_unique<CChildView>(*this);
        bar = std::make_unique<CCtrlBar>(*this);
    }
    ~TestFrame() override
    {
        bar.reset();
        doc.reset();
        view.reset();
    }

    // Loads the template onto the view's device (outline off, as the station does).
    void Load(const std::string& xml)
    {
        loading = true;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            doc = treeNode::ParseTemplateXml(xml, view.get());
            ASSERT_TRUE(doc);
            ASSERT_NE(doc->GetCurrentPage(), nullptr);
            doc->GetCurrentPage()->SetOutlineVisible(false);
        }
        loading = false;
        view->InvalidatePage();
    }
    treeNode::CPaginaTreeNode* Page() const { return doc ? doc->GetCurrentPage() : nullptr; }
    treeNode::CImgTreeNode* Picture(int index) const
    {
        return dynamic_cast<treeNode::CImgTreeNode*>(Page()->Child(static_cast<std::size_t>(index)));
    }

    treeNode::CMatrimonioTreeNode* CurrentDocument() override { return doc.get(); }
    std::recursive_mutex& PageLock() override { return lock; }
    bool IsLoading() const override { return loading; }
    void SetLoading(bool flag) override { loading = flag; }
    int CurrentFrameIndex() const override { return frameIndex; }
    long FrameNumberAt(long index) const override
    {
        return index >= 0 && index < static_cast<long>(counters.size()) ? counters[static_cast<std::size_t>(index)]
                                                                         : -1;
    }
    int Show(int index)
    {
        frameIndex = index;
        return static_cast<int>(FrameNumberAt(index));
    }
    int ShowFrameNumber(int number) override
    {
        shownNumbers.push_back(number);
        for (std::size_t i = 0; i < counters.size(); ++i)
            if (counters[i] == number)
                return Show(static_cast<int>(i));
        frameIndex = -1;
        return -1;
    }
    int ShowNextFrame() override
    {
        ++nextCalls;
        const int count = static_cast<int>(counters.size());
        return Show(std::min(frameIndex + 1, count - 1));
    }
    int ShowPreviousFrame() override
    {
        ++previousCalls;
        const int count = static_cast<int>(counters.size());
        int i = std::max(frameIndex - 1, 0);
        if (i >= count)
            i = count - 1;
        return Show(i);
    }
    void RequestPrint(treeNode::CMatrimonioTreeNode* document, int printSize) override
    {
        if (document)
            prints.push_back({document, printSize});
        bar->ResetCopies();
    }
    void SetCurrentPage(const treeNode::CMatrimonioTreeNode& source, int index) override
    {
        loading = true;
        std::lock_guard<std::recursive_mutex> guard(lock);
        doc = source.CloneForDevice(view.get());
        if (doc->GetCurrentPage()) {
            frameIndex = index;
            doc->GetCurrentPage()->SetOutlineVisible(false);
            loading = false;
            view->ResetDevice(false);
        }
        ++pageSwitches;
    }
    CChildView* MainView() override { return view.get(); }
    CCtrlBar* ControlBar() override { return bar.get(); }
    int OnMouseWheel(Qt::KeyboardModifiers modifiers, int delta, const QPoint& point) override
    {
        return view->OnMouseWheel(modifiers, delta, point);
    }

    struct Print {
        treeNode::CMatrimonioTreeNode* document;
        int size;
    };
    std::unique_ptr<treeNode::CMatrimonioTreeNode> doc;
    std::recursive_mutex lock;
    bool loading = false;
    int frameIndex = 0;
    std::vector<long> counters;
    std::vector<int> shownNumbers;
    std::vector<Print> prints;
    int nextCalls = 0, previousCalls = 0, pageSwitches = 0;
    std::unique_ptr<CChildView> view;
    std::unique_ptr<CCtrlBar> bar;
};

// Share of pixels in the rectangle within tolerance of the colour.
inline double ShareNear(const QImage& image, const QRect& rect, QColor c, int tolerance = 24)
{
    int near = 0, all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QColor p = image.pixelColor(x, y);
            ++all;
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                ++near;
        }
    return all ? static_cast<double>(near) / all : 0.0;
}

} // namespace tvx::station::test
