/*
 * Shows a list of page previews in which the current row stands for the document the host has on
 * show, while other rows can hold stored copies. Switching rows, by a row's first button or by
 * selecting it, copies the live document into the row being left; a page stored in the new row
 * then goes to the host and is dropped here. The second button asks the host to print. InitList
 * has to run before AddRow, since it creates the two columns the rows fill.
 */
#include "controls/ButtonListCtrl.h"

#include "controls/PageThumbnail.h"

#include "controls/ButtonST.h"
#include "controls/StationColors.h"
#include "page/MatrimonioTreeNode.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXCore.h"
#include "platform/d3d9/D3DXMath.h"
#include "platform/d3d9/D3DXRenderToSurface.h"
#include "platform/d3d9/D3DXTexture.h"
#include "render/D3DObj.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tvx::controls {

using namespace tvx::d3d9;

// The table owns the cell widget, and the cell its two buttons, so these pointers must not be
// deleted here. The page belongs to the record; it is null until the row is first stored, and
// again once SelectRow makes the row current.
struct CButtonListCtrl::Row {
    CButtonST* select = nullptr;
    CButtonST* print = nullptr;
    QWidget* cell = nullptr;
    std::unique_ptr<treeNode::CMatrimonioTreeNode> page;
    int frameIndex = -1;
    QImage thumbnail;
};

namespace {

constexpr int kRowHeight = 100;
constexpr int kLabelWidth = 90;
constexpr int kLabelHeight = 40;

// Draws the frame label of the second column; the first column is the
// thumbnail.
class LabelDelegate : public QStyledItemDelegate {
public:
    explicit LabelDelegate(CButtonListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() == 0) {
            const QImage image = list_->RowThumbnail(index.row());
            painter->fillRect(option.rect, StationBlue());
            if (!image.isNull())
                painter->drawImage(option.rect.topLeft(), image);
            return;
        }
        painter->fillRect(option.rect, StationBlue());
        // QRect::bottom() is the last pixel inside, hence the + 1: a row 100 high starting at 0
        // gives 99 + 1 - 40, so the label begins at 60. LabelRect repeats this sum and must change
        // with it.
        const QRect label(option.rect.left() + 3, option.rect.bottom() + 1 - kLabelHeight, kLabelWidth, kLabelHeight);
        painter->fillRect(label, list_->IsLabelCurrent(index.row()) ? QColor(0, 255, 0) : StationBlue());
        painter->setFont(list_->LabelFont());
        painter->setPen(QColor(244, 239, 1));
        painter->drawText(label, Qt::AlignCenter, list_->LabelText(index.row()));
    }

private:
    CButtonListCtrl* list_;
};

} // namespace

CButtonListCtrl::CButtonListCtrl(IPreviewListHost& host, QWidget* parent) : QTableWidget(parent), host_(host)
{
    setObjectName("1022");
    connect(this, &QTableWidget::itemSelectionChanged, this, [this] { OnListSelection(); });
}

CButtonListCtrl::~CButtonListCtrl() { RemoveAllRows(); }

void CButtonListCtrl::InitList()
{
    if (!initialised_) {
        initialised_ = true;
        setColumnCount(2);
        setHorizontalHeaderLabels({QString(), QString()});
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
        setColumnWidth(0, kThumbnailSize);
        setColumnWidth(1, kThumbnailSize);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setDefaultSectionSize(kRowHeight);
        setIconSize(QSize(kThumbnailSize, kThumbnailSize));
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setShowGrid(false);
        setFocusPolicy(Qt::ClickFocus);
        setItemDelegate(new LabelDelegate(this));
        font_ = QFont("Arial", 30, QFont::Bold);
    }
    QPalette p = palette();
    p.setColor(QPalette::Base, StationBlue());
    setPalette(p);
}

CButtonListCtrl::Row* CButtonListCtrl::RowAt(int row) const
{
    return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].get() : nullptr;
}

bool CButtonListCtrl::AddRow(const std::string& name)
{
    const int row = RowCount();
    // Each row uses two command ids, so row 3 takes offsets 6 and 7. The test comes before
    // anything is inserted, which leaves the table unchanged when the ids run out.
    if (kFirstCommand + 2 * row + 1 > kLastCommand)
        return false;
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem());
    setItem(row, 1, new QTableWidgetItem());
    auto record = std::make_unique<Row>();
    record->thumbnail = QImage(kThumbnailSize, kThumbnailSize, QImage::Format_RGB32);
    record->thumbnail.fill(Qt::white);
    // The buttons sit on a transparent cell widget over the second column.
    record->cell = new QWidget();
    record->select = new CButtonST(record->cell, kFirstCommand + 2 * row);
    record->select->setText(QString::fromStdString(name));
    QFont small = record->select->font();
    small.setPointSize(7);
    record->select->setFont(small);
    // Both buttons end at y 51, above the label that starts at 60; the second one begins at x 52,
    // where this one stops.
    record->select->setGeometry(4, 4, 48, 48);
    record->select->SetBitmaps(157, 156);
    record->print = new CButtonST(record->cell, kFirstCommand + 2 * row + 1);
    record->print->setGeometry(52, 4, 48, 48);
    record->print->SetBitmaps(151, 146);
    for (CButtonST* b : {record->select, record->print}) {
        QPalette p = b->palette();
        p.setColor(QPalette::Button, StationBlue());
        b->setPalette(p);
        connect(b, &CButtonST::commandTriggered, this, [this](int command) { OnCommand(command); });
    }
    setCellWidget(row, 1, record->cell);
    rows_.push_back(std::move(record));
    return true;
}

void CButtonListCtrl::RemoveAllRows()
{
    internalSelection_ = true;
    setRowCount(0);  // deletes the cell widgets and their buttons
    rows_.clear();   // and the stored pages
    internalSelection_ = false;
    // The first row added later thus counts as current without a SelectRow call; while the list is
    // empty, RowAt(0) gives null.
    currentRow_ = 0;
}

// Null does not mean a bad row alone: the current row's page is with the host, and a row never
// stored has none.
const treeNode::CMatrimonioTreeNode* CButtonListCtrl::StoredPage(int row) const
{
    const Row* r = RowAt(row);
    return r ? r->page.get() : nullptr;
}

int CButtonListCtrl::StoredFrameIndex(int row) const
{
    const Row* r = RowAt(row);
    return r ? r->frameIndex : -1;
}

QImage CButtonListCtrl::RowThumbnail(int row) const
{
    const Row* r = RowAt(row);
    return r ? r->thumbnail : QImage();
}

CButtonST* CButtonListCtrl::SelectButton(int row) const
{
    const Row* r = RowAt(row);
    return r ? r->select : nullptr;
}

CButtonST* CButtonListCtrl::PrintButton(int row) const
{
    const Row* r = RowAt(row);
    return r ? r->print : nullptr;
}

QRect CButtonListCtrl::LabelRect(int row) const
{
    const QRect cell = visualRect(model()->index(row, 1));
    return QRect(cell.left() + 3, cell.bottom() + 1 - kLabelHeight, kLabelWidth, kLabelHeight);
}

QString CButtonListCtrl::LabelText(int row) const
{
    const Row* r = RowAt(row);
    if (!r)
        return {};
    // The current row follows the host's live frame, the others keep the index saved when they
    // were left. A row never stored has -1, which skips FrameNumberAt and shows "--".
    const int index = row == currentRow_ ? host_.CurrentFrameIndex() : r->frameIndex;
    const long number = index < 0 ? -1 : host_.FrameNumberAt(index);
    return number < 0 ? QStringLiteral("--") : QString::number(number);
}

void CButtonListCtrl::StoreCurrent()
{
    Row* r = RowAt(currentRow_);
    if (!r)
        return;
    // The old copy goes first, so the row ends up without a page when the host has no document.
    r->page.reset();
    if (treeNode::CMatrimonioTreeNode* doc = host_.CurrentDocument()) {
        r->page = doc->CloneForDevice(host_.ViewDevice());
        r->frameIndex = host_.CurrentFrameIndex();
    }
}

// Neither saves the old document nor moves the table's selection. StoreCurrent must run before
// this, because it writes to the row that currentRow_ still names, and a stored page must reach
// the host first, because it is destroyed here.
void CButtonListCtrl::SelectRow(int row)
{
    if (Row* r = RowAt(row))
        r->page.reset();  // the station now holds that page
    host_.SetCurrentPreview(row);
    currentRow_ = row;
    viewport()->update();
}

// The flag keeps OnListSelection from treating a selection made by code as a click that switches
// pages.
void CButtonListCtrl::MarkRowSelected(int row)
{
    if (!RowAt(row))
        return;
    internalSelection_ = true;
    selectRow(row);
    internalSelection_ = false;
}

bool CButtonListCtrl::OnCommand(int command)
{
    if (command < kFirstCommand || command > kLastCommand)
        return false;
    // Even offsets select and odd ones print: offset 5 gives row 2 and remainder 1, the print
    // button of the third row.
    const int row = (command - kFirstCommand) / 2;
    Row* r = RowAt(row);
    if (!r)
        return true;
    treeNode::CMatrimonioTreeNode* page = row == currentRow_ ? host_.CurrentDocument() : r->page.get();
    // The command counts as handled though nothing happens. Selecting such a row in the list, by
    // contrast, lets it take over the current document.
    if (!page)
        return true;
    if ((command - kFirstCommand) % 2 == 1) {
        host_.RequestPrint(page, 0);
        return true;
    }
    if (row == currentRow_)
        return true;
    // The live document has to be copied before SetCurrentPage replaces it.
    StoreCurrent();
    host_.SetCurrentPage(*r->page, r->frameIndex);
    SelectRow(row);
    MarkRowSelected(row);
    return true;
}

void CButtonListCtrl::OnListSelection()
{
    if (internalSelection_)
        return;
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (ranges.isEmpty())
        return;
    const int row = ranges.front().topRow();
    if (row == currentRow_ || !RowAt(row))
        return;
    if (RowAt(row)->page) {
        // A row that shows a page of its own brings it back.
        OnCommand(kFirstCommand + 2 * row);
        return;
    }
    // A row without a page yet takes over the document on show.
    StoreCurrent();
    // The host's document stays on show: the row just left keeps a copy, and this row now stands
    // for the live one.
    SelectRow(row);
}

void CButtonListCtrl::SetRowThumbnail(treeNode::CTreeNode* page, int row)
{
    Row* r = RowAt(row);
    if (!r)
        return;
    QImage picture(kThumbnailSize, kThumbnailSize, QImage::Format_RGB32);
    picture.fill(Qt::white);
    render::CD3DObj* owner = host_.ViewDevice();
    if (owner && page)
        picture = RenderPageThumbnail(*owner, *page, kThumbnailSize, {0.9f, 0xFFDCDCDCu});
    else {
        QPainter painter(&picture);
        painter.setPen(QColor(192, 192, 192));
        // The outline reaches one pixel beyond the given width and height, so the - 1 keeps its
        // right and bottom lines inside the picture.
        painter.drawRect(0, 0, kThumbnailSize - 1, kThumbnailSize - 1);
    }
    r->thumbnail = picture;
    viewport()->update(visualRect(model()->index(row, 0)).united(visualRect(model()->index(row, 1))));
}

// The table's own handler is not called, so arrow keys never move the selection; a key the host
// declines goes on to the parent widget.
void CButtonListCtrl::keyPressEvent(QKeyEvent* event)
{
    // The list takes no keys of its own: they go to the keypad.
    if (host_.OfferKey(event))
        event->accept();
    else
        event->ignore();
}

} // namespace tvx::controls
