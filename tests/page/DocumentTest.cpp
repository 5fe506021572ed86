// The document root: page list, copies for other devices, undo and redo.
#include "page/MatrimonioTreeNode.h"
#include "page/PlaceholderTreeNode.h"
#include "page/TemplateXml.h"
#include "app/StationPaths.h"

#include "PageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tvx::treeNode;
using tvx::treeNode::test::ChildNames;
using tvx::treeNode::test::TestItem;

namespace {

std::unique_ptr<CMatrimonioTreeNode> Doc(const std::string& pages, const std::string& attributes = "")
{
    auto doc = ParseTemplateXml("<matrimonio " + attributes + ">" + pages + "</matrimonio>", nullptr);
    EXPECT_TRUE(doc);
    return doc;
}

// An edit as the page's editing operations make it: snapshot, then change.
void AddPicture(CMatrimonioTreeNode& doc, const std::string& name)
{
    CPaginaTreeNode* page = doc.GetCurrentPage();
    page->BeginChange();
    auto node = std::make_unique<CPlaceholderTreeNode>(kTagImmagine, page);
    node->SetAttribute("name", name);
    page->AddChild(std::move(node), true);
}

std::string PageNames(const CMatrimonioTreeNode& doc)
{
    std::string s;
    for (int i = 0; i < doc.GetPageCount(); ++i)
        s += (i ? "|" : "") + ChildNames(*doc.GetPage(i));
    return s;
}

char gDeviceA, gDeviceB;
CD3DObj* DeviceA() { return reinterpret_cast<CD3DObj*>(&gDeviceA); }
CD3DObj* DeviceB() { return reinterpret_cast<CD3DObj*>(&gDeviceB); }

} // namespace

TEST(Document, EmptyDocumentAndAspect)
{
    CMatrimonioTreeNode empty(nullptr, nullptr);
    EXPECT_EQ(empty.Tag(), kTagMatrimonio);
    EXPECT_EQ(empty.GetCurrentPageIndex(), -1);
    EXPECT_EQ(empty.GetCurrentPage(), nullptr);
    EXPECT_FLOAT_EQ(empty.GetAspect(), 2.0f);
    EXPECT_EQ(empty.GetMaxPageCount(), 1);
    empty.BeginChange();  // no page: nothing
    empty.Undo();
    EXPECT_EQ(empty.FirstPage(), -1);
    EXPECT_EQ(WritePageText(empty),
              R"(<matrimonio paginacorrente="-1" numMinPage="1" numMaxPage="1" pageWidth="100" pageHeight="50" rifilo="2" />)");
    struct Case {
        int w, h;
        float aspect;
    } cases[] = {{150, 100, 1.5f}, {100, 50, 2.0f}, {100, 100, 1.0f}, {150, 0, 2.0f}, {150, -5, 2.0f}};
    for (const Case& c : cases) {
        empty.SetPageSize(c.w, c.h);
        EXPECT_FLOAT_EQ(empty.GetAspect(), c.aspect) << c.w << "x" << c.h;
    }
}

TEST(Document, CopyForAnotherDeviceIsFreshAndKeepsTheCurrentPage)
{
    auto doc = ParseTemplateXml(R"(<matrimonio paginacorrente="1" numMaxPage="9" pageWidth="150" pageHeight="100" rifilo="4">
        <pagina><immagine name="a"/></pagina><pagina><immagine name="b"/><immagine name="c"/></pagina></matrimonio>)",
                                DeviceA());
    ASSERT_TRUE(doc);
    AddPicture(*doc, "d");
    doc->GetCurrentPage()->Child(0)->SetSelected(true);
    doc->CopyPage();
    doc->SetTemplatePath("templates/sposi.mtt");
    doc->SetInteractive(false);

    auto copy = doc->CloneForDevice(DeviceB());
    EXPECT_EQ(copy->GetD3D(), DeviceB());
    EXPECT_EQ(copy->GetCurrentPage()->Child(0)->GetD3D(), DeviceB());
    EXPECT_FALSE(copy->GetCurrentPage()->Child(0)->IsInteractive());
    EXPECT_EQ(copy->GetCurrentPageIndex(), 1);
    EXPECT_EQ(copy->GetTemplatePath(), "templates/sposi.mtt");
    EXPECT_EQ(PageNames(*copy), "a|b c d");
    EXPECT_FALSE(copy->CanUndo());
    EXPECT_EQ(copy->GetPageClipboard(), nullptr);
    EXPECT_EQ(copy->GetCurrentPage()->CountSelected(), 0);
    EXPECT_TRUE(copy->GetCurrentPage()->Selection().empty());
    EXPECT_EQ(copy->GetLastPageOperation().code, 0);
    EXPECT_EQ(WritePageText(*copy), WritePageText(*doc));
    // Clone of a whole document is a document too.
    auto clone = doc->Clone(nullptr);
    auto* asDoc = dynamic_cast<CMatrimonioTreeNode*>(clone.get());
    ASSERT_TRUE(asDoc);
    EXPECT_EQ(asDoc->GetD3D(), DeviceA());
    EXPECT_EQ(WritePageText(*asDoc), WritePageText(*doc));
}

TEST(Document, TwoEditsAndOneUndoThenRedo)
{
    auto doc = Doc("<pagina><immagine name=\"a\"/></pagina>");
    AddPicture(*doc, "b");
    AddPicture(*doc, "c");
    CPageUndo* undo = doc->GetPageUndo(0);
    EXPECT_EQ(undo->UndoCount(), 2u);
    EXPECT_TRUE(doc->IsModified());

    doc->Undo();
    EXPECT_EQ(PageNames(*doc), "a b");
    EXPECT_EQ(undo->UndoCount(), 1u);
    EXPECT_EQ(undo->RedoCount(), 1u);
    EXPECT_EQ(doc->GetCurrentPage()->Parent(), doc.get());

    doc->Redo();
    EXPECT_EQ(PageNames(*doc), "a b c");
    EXPECT_EQ(undo->UndoCount(), 2u);
    EXPECT_EQ(undo->RedoCount(), 0u);
    doc->Redo();  // nothing to redo
    EXPECT_EQ(PageNames(*doc), "a b c");

    doc->Undo();
    doc->Undo();
    doc->Undo();  // nothing left
    EXPECT_EQ(PageNames(*doc), "a");
    EXPECT_FALSE(doc->CanUndo());
    EXPECT_TRUE(doc->CanRedo());
    // A new edit clears what could be redone.
    AddPicture(*doc, "x");
    EXPECT_FALSE(doc->CanRedo());
    EXPECT_EQ(PageNames(*doc), "a x");
    doc->Undo();
    EXPECT_EQ(PageNames(*doc), "a");
}

TEST(Document, UndoHistoryIsBoundedAndPerPage)
{
    auto doc = Doc("<pagina/><pagina/>");
    for (int i = 0; i < 60; ++i)
        AddPicture(*doc, std::to_string(i));
    EXPECT_EQ(doc->GetPageUndo(0)->UndoCount(), CPageUndo::kMaxSnapshots);
    EXPECT_EQ(doc->GetPageUndo(1)->UndoCount(), 0u);
    for (int i = 0; i < 60; ++i)
        doc->Undo();
    // The oldest ten snapshots are gone: undo stops after the fiftieth.
    EXPECT_EQ(doc->GetCurrentPage()->ChildCount(), 10u);
    EXPECT_EQ(doc->GetPageUndo(0)->RedoCount(), CPageUndo::kMaxSnapshots);
    doc->NextPage();
    EXPECT_FALSE(doc->CanUndo());
}

TEST(Document, SnapshotKeepsSelectionAndClipboardAndReleasesTheReplacedPage)
{
    auto doc = Doc("<pagina/>");
    CPaginaTreeNode* page = doc->GetCurrentPage();
    auto* a = new TestItem(page, 0.1f, 0.1f);
    page->AddChild(std::unique_ptr<CTreeNode>(a), true);
    page->AddChild(std::make_unique<TestItem>(page), true);
    page->AddToClipboard(std::make_unique<TestItem>(page));
    a->SetSelected(true);
    doc->BeginChange();
    a->SetSelected(false);
    page->ClearClipboard();
    page->AddChild(std::make_unique<TestItem>(page), true);

    doc->Undo();
    EXPECT_EQ(a->released, 1);  // the replaced page let go of its device objects
    CPaginaTreeNode* restored = doc->GetCurrentPage();
    ASSERT_NE(restored, page);
    ASSERT_EQ(restored->ChildCount(), 2u);
    EXPECT_TRUE(restored->Child(0)->IsSelected());
    ASSERT_EQ(restored->Selection().size(), 1u);
    EXPECT_EQ(restored->Selection()[0], restored->Child(0));
    EXPECT_EQ(restored->Clipboard().size(), 1u);
    EXPECT_FLOAT_EQ(restored->Child(0)->GetX(), 0.1f);
}

TEST(Document, WritingClearsUnsavedButKeepsHistory)
{
    auto doc = Doc("<pagina/>");
    EXPECT_FALSE(doc->IsModified());
    AddPicture(*doc, "a");
    EXPECT_TRUE(doc->GetCurrentPage()->IsUnsaved());
    EXPECT_TRUE(doc->IsModified());
    WritePageText(*doc);
    EXPECT_FALSE(doc->GetCurrentPage()->IsUnsaved());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(doc->CanUndo());
}

TEST(Document, PageListOperations)
{
    auto doc = Doc(R"(<pagina><immagine name="p0"/></pagina><pagina><immagine name="p1"/></pagina>)",
                   R"(numMinPage="1" numMaxPage="4")");
    auto* leaving = new TestItem(doc->GetPage(0));
    doc->GetPage(0)->AddChild(std::unique_ptr<CTreeNode>(leaving), true);

    EXPECT_EQ(doc->NextPage(), 1);
    EXPECT_EQ(leaving->released, 1);  // the page that stops being current lets go
    EXPECT_EQ(doc->NextPage(), 1);    // no further page
    EXPECT_EQ(doc->PreviousPage(), 0);
    EXPECT_EQ(doc->PreviousPage(), 0);
    EXPECT_EQ(doc->LastPage(), 1);
    doc->GoToPage(7);
    EXPECT_EQ(doc->GetCurrentPageIndex(), 1);
    EXPECT_EQ(doc->FirstPage(), 0);

    doc->InsertPage(-1);  // after the current page
    EXPECT_EQ(doc->GetCurrentPageIndex(), 1);
    EXPECT_EQ(PageNames(*doc), "p0 -||p1");
    EXPECT_TRUE(doc->IsUnsaved());
    EXPECT_EQ(doc->GetLastPageOperation().code, CMatrimonioTreeNode::kPageInserted);
    doc->InsertPage(99);  // past the end: appended
    EXPECT_EQ(doc->GetCurrentPageIndex(), 3);
    EXPECT_TRUE(doc->IsPageListFull());
    doc->InsertPage(0);  // full: nothing
    EXPECT_EQ(doc->GetPageCount(), 4);

    doc->GoToPage(2);
    doc->MovePageUp();
    EXPECT_EQ(PageNames(*doc), "p0 -|p1||");
    EXPECT_EQ(doc->GetCurrentPageIndex(), 1);
    const auto moved = doc->GetLastPageOperation();
    EXPECT_EQ(moved.code, CMatrimonioTreeNode::kPageMoved);
    EXPECT_EQ(moved.index, 2);
    EXPECT_EQ(moved.otherIndex, 1);
    doc->MovePageDown();
    doc->MovePageDown();
    EXPECT_EQ(PageNames(*doc), "p0 -|||p1");
    doc->MovePageDown();  // already last
    EXPECT_EQ(doc->GetCurrentPageIndex(), 3);

    doc->CutPage();
    EXPECT_EQ(PageNames(*doc), "p0 -||");
    EXPECT_EQ(doc->GetCurrentPageIndex(), 2);
    ASSERT_NE(doc->GetPageClipboard(), nullptr);
    EXPECT_EQ(ChildNames(*doc->GetPageClipboard()), "p1");
    EXPECT_EQ(doc->GetLastPageOperation().code, CMatrimonioTreeNode::kPageRemoved);
    doc->FirstPage();
    doc->PastePage();  // after the current page
    EXPECT_EQ(PageNames(*doc), "p0 -|p1||");
    EXPECT_EQ(doc->GetCurrentPageIndex(), 1);

    // Cutting the first page keeps a current page.
    doc->FirstPage();
    doc->CutPage();
    EXPECT_EQ(doc->GetCurrentPageIndex(), 0);
    EXPECT_NE(doc->GetCurrentPage(), nullptr);
    EXPECT_EQ(PageNames(*doc), "p1||");
    // At the minimum page count cutting is refused.
    doc->CutPage();
    doc->CutPage();
    EXPECT_EQ(doc->GetPageCount(), 1);
    EXPECT_TRUE(doc->IsPageListAtMinimum());
    // Every page keeps its own history through the moves.
    for (int i = 0; i < doc->GetPageCount(); ++i)
        EXPECT_NE(doc->GetPageUndo(i), nullptr);
    EXPECT_EQ(doc->GetPageUndo(doc->GetPageCount()), nullptr);
}

TEST(Document, QuestionsFromDeepNodesReachTheDocument)
{
    auto doc = ParseTemplateXml(R"(<matrimonio><pagina><gruppo><cornice><immagine><effetto/></immagine></cornice></gruppo></pagina></matrimonio>)",
                                DeviceA());
    ASSERT_TRUE(doc);
    CTreeNode* deep = doc->GetPage(0)->Child(0)->Child(0)->Child(0)->Child(0);
    EXPECT_EQ(deep->Tag(), kTagEffetto);
    EXPECT_EQ(deep->GetD3D(), DeviceA());
    EXPECT_TRUE(deep->IsInteractive());
    doc->SetInteractive(false);
    EXPECT_FALSE(deep->IsInteractive());
    EXPECT_FALSE(deep->UseBookmarkNumbers());
    EXPECT_EQ(deep->NextBookmarkNumber(), 1);
    EXPECT_EQ(deep->NextBookmarkNumber(), 2);
    deep->BeginChange();
    EXPECT_TRUE(doc->CanUndo());
}

TEST(Document, SaveBackBufferFailsClearlyWithoutADevice)
{
    auto doc = Doc("<pagina/>");
    EXPECT_FALSE(doc->SaveBackBuffer());
    EXPECT_FALSE(std::filesystem::exists(tvx::app::StationRoot() + "currpage.jpg"));
}
