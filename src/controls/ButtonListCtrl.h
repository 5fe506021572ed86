#pragma once
// The preview list: one row per preview display, each with a 96 x 96
// thumbnail of the page that display shows, the frame number of that page
// on a label (green on the current row), a select button (command
// 1024 + 2 x row) and a print button (1025 + 2 x row).
//
// Exactly the current row has no stored page: its page is the station's
// current document. Every other row keeps its own copy of the page it shows
// (owned by the list, freed with the row) and the frame index of that page.
// Selecting a row in the list runs its select command, so its page comes
// back; a row that has shown nothing yet takes over the page on show.
// The list reaches the station through IPreviewListHost.

#include <QImage>
#include <QTableWidget>

#include <memory>
#include <string>
#include <vector>

class QKeyEvent;

namespace tvx::render {
class CD3DObj;
}
namespace tvx::treeNode {
class CMatrimonioTreeNode;
class CTreeNode;
} // namespace tvx::treeNode

namespace tvx::controls {

class CButtonST;

// What the preview list needs of the station (the main frame and its view).
class IPreviewListHost {
public:
    virtual ~IPreviewListHost() = default;
    // The document on show (null when none) and the frame index it shows.
    virtual treeNode::CMatrimonioTreeNode* CurrentDocument() = 0;
    virtual int CurrentFrameIndex() = 0;
    // The counter of the frame at index, -1 when there is no such frame.
    virtual long FrameNumberAt(long index) = 0;
    // The main view's device owner: stored pages are bound to it and the
    // thumbnails are drawn with it (null while it has no device).
    virtual render::CD3DObj* ViewDevice() = 0;
    // Makes a copy of page the current document, showing frame index.
    virtual void SetCurrentPage(const treeNode::CMatrimonioTreeNode& page, int frameIndex) = 0;
    // Queues a print of page with print button printSize.
    virtual void RequestPrint(treeNode::CMatrimonioTreeNode* page, int printSize) = 0;
    // The preview display that mirrors the current document.
    virtual void SetCurrentPreview(int row) = 0;
    // The keypad: true when it took the key.
    virtual bool OfferKey(QKeyEvent* event) = 0;
};

class CButtonListCtrl : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int kFirstCommand = 1024;
    static constexpr int kLastCommand = 1056;
    static constexpr int kThumbnailSize = 96;

    explicit CButtonListCtrl(IPreviewListHost& host, QWidget* parent = nullptr);
    ~CButtonListCtrl() override;

    // The one-time set-up (columns, image size, font); every call sets the
    // background colour again.
    void InitList();
    // Appends a row whose select button shows name; true when it was added.
    bool AddRow(const std::string& name);
    // Removes every row (their stored pages are freed).
    void RemoveAllRows();
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // Draws page (or nothing: a white picture) into row's thumbnail; a row
    // that does not exist is left alone.
    void SetRowThumbnail(treeNode::CTreeNode* page, int row);
    // Commands 1024..1056: even select, odd print; false for others.
    bool OnCommand(int command);
    // Marks a row selected in the list without running the row switch
    // (the station selects row 0 at start-up).
    void MarkRowSelected(int row);

    int CurrentRow() const { return currentRow_; }
    const treeNode::CMatrimonioTreeNode* StoredPage(int row) const;
    int StoredFrameIndex(int row) const;
    QImage RowThumbnail(int row) const;
    CButtonST* SelectButton(int row) const;
    CButtonST* PrintButton(int row) const;
    // The frame label of a row, in viewport coordinates, and its text.
    QRect LabelRect(int row) const;
    QString LabelText(int row) const;
    bool IsLabelCurrent(int row) const { return row == currentRow_; }
    const QFont& LabelFont() const { return font_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Row;
    Row* RowAt(int row) const;
    void StoreCurrent();
    void SelectRow(int row);
    void OnListSelection();

    IPreviewListHost& host_;
    std::vector<std::unique_ptr<Row>> rows_;
    QFont font_;
    int currentRow_ = 0;
    bool initialised_ = false;
    bool internalSelection_ = false;
};

} // namespace tvx::controls
