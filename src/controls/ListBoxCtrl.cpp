#include "controls/ListBoxCtrl.h"

#include "platform/registry/RegistryStore.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelection>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tvx::controls {

namespace {

constexpr int kTextBufferChars = 255;  // a cell's text buffer holds 256 with its end
constexpr int kMaxBeforeDots = 252;
constexpr int kImageWidth = 16;

// Boundaries of the characters of text (as the reader sees them), 0 first.
std::vector<int> CharacterBounds(const QString& text)
{
    std::vector<int> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        bounds.push_back(static_cast<int>(finder.position()));
    if (bounds.back() != text.size())
        bounds.push_back(static_cast<int>(text.size()));
    return bounds;
}

Qt::Alignment ToQt(int align)
{
    switch (align) {
    case CListBoxCtrl::kRight: return Qt::AlignRight | Qt::AlignVCenter;
    case CListBoxCtrl::kCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

QString ShortenCellText(const QString& text, const QFontMetrics& metrics, int cellWidth)
{
    if (text.isEmpty())
        return text;
    std::vector<int> bounds = CharacterBounds(text);
    int count = static_cast<int>(bounds.size()) - 1;
    QString cell = count > kTextBufferChars ? text.left(bounds[kTextBufferChars]) : text;
    count = std::min(count, kTextBufferChars);
    const int room = cellWidth - 4;
    if (metrics.horizontalAdvance(cell) < room)
        return cell;
    const QString dots = QStringLiteral("...");
    const int dotsWidth = metrics.horizontalAdvance(dots);
    int keep = std::min(count, kMaxBeforeDots);
    while (keep > 1 && metrics.horizontalAdvance(cell.left(bounds[keep])) + dotsWidth > room)
        --keep;
    return cell.left(bounds[keep]) + dots;
}

// The rows and columns of one list.
class CListBoxModel : public QAbstractTableModel {
public:
    struct Column {
        QString heading;
        int align = CListBoxCtrl::kLeft;
    };
    struct Item {
        std::vector<QString> texts;
        intptr_t data = 0;
        int image = -1;
    };

    using QAbstractTableModel::QAbstractTableModel;
    // The list control changes the model in place.
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::endRemoveRows;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return Text(index.row(), index.column());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(ToQt(columns[index.column()].align));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return columns[section].heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(ToQt(columns[section].align));
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }

    QString Text(int row, int column) const
    {
        const auto& texts = rows[row].texts;
        return column < static_cast<int>(texts.size()) ? texts[column] : QString();
    }

    void Reset(std::vector<Item> items)
    {
        beginResetModel();
        rows = std::move(items);
        endResetModel();
    }

    std::vector<Column> columns;
    std::vector<Item> rows;
};

CListBoxCtrl::CListBoxCtrl(QWidget* parent)
    : QTreeView(parent), model_(new CListBoxModel(this))
{
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit itemSelectionChanged(); });
}

CListBoxCtrl::~CListBoxCtrl()
{
    SaveColumnWidths();
}

// ---- columns ----

int CListBoxCtrl::InsertColumn(int index, const QString& heading, int align, int width)
{
    const int count = GetColumnCount();
    index = std::clamp(index, 0, count);
    model_->beginInsertColumns({}, index, index);
    model_->columns.insert(model_->columns.begin() + index, {heading, align});
    for (auto& row : model_->rows)
        if (index < static_cast<int>(row.texts.size()))
            row.texts.insert(row.texts.begin() + index, QString());
    model_->endInsertColumns();
    header()->resizeSection(index, std::max(0, width));
    return index;
}

bool CListBoxCtrl::DeleteColumn(int index)
{
    if (!HasColumn(index))
        return false;
    model_->beginRemoveColumns({}, index, index);
    model_->columns.erase(model_->columns.begin() + index);
    for (auto& row : model_->rows)
        if (index < static_cast<int>(row.texts.size()))
            row.texts.erase(row.texts.begin() + index);
    model_->endRemoveColumns();
    return true;
}

int CListBoxCtrl::GetColumnCount() const
{
    return model_->columnCount();
}

int CListBoxCtrl::GetColumnWidth(int column) const
{
    return HasColumn(column) ? header()->sectionSize(column) : 0;
}

bool CListBoxCtrl::SetColumnWidth(int column, int width)
{
    if (!HasColumn(column))
        return false;
    header()->resizeSection(column, std::max(0, width));
    return true;
}

QString CListBoxCtrl::GetColumnHeading(int column) const
{
    return HasColumn(column) ? model_->columns[column].heading : QString();
}

int CListBoxCtrl::GetColumnAlign(int column) const
{
    return HasColumn(column) ? model_->columns[column].align : kLeft;
}

// ---- rows ----

int CListBoxCtrl::GetItemCount() const
{
    return model_->rowCount();
}

int CListBoxCtrl::InsertItem(int row, const QString& text)
{
    if (row < 0)
        return -1;
    row = std::min(row, GetItemCount());
    model_->beginInsertRows({}, row, row);
    CListBoxModel::Item item;
    item.texts.push_back(text);
    model_->rows.insert(model_->rows.begin() + row, std::move(item));
    model_->endInsertRows();
    return row;
}

bool CListBoxCtrl::DeleteItem(int row)
{
    if (!IsValidItem(row))
        return false;
    model_->beginRemoveRows({}, row, row);
    model_->rows.erase(model_->rows.begin() + row);
    model_->endRemoveRows();
    return true;
}

void CListBoxCtrl::DeleteAllItems()
{
    SetRows({});
}

void CListBoxCtrl::SetRows(std::vector<Row> rows)
{
    const bool hadSelection = selectionModel()->hasSelection();
    std::vector<CListBoxModel::Item> items;
    items.reserve(rows.size());
    for (auto& row : rows)
        items.push_back({std::move(row.texts), row.data, -1});
    model_->Reset(std::move(items));
    if (hadSelection)
        emit itemSelectionChanged();
}

bool CListBoxCtrl::SetItemText(int row, int column, const QString& text)
{
    if (!IsValidItem(row) || !HasColumn(column))
        return false;
    auto& texts = model_->rows[row].texts;
    if (static_cast<int>(texts.size()) <= column)
        texts.resize(column + 1);
    texts[column] = text;
    const QModelIndex index = model_->index(row, column);
    emit model_->dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

QString CListBoxCtrl::GetItemText(int row, int column) const
{
    return IsValidItem(row) && HasColumn(column) ? model_->Text(row, column) : QString();
}

bool CListBoxCtrl::SetItemData(int row, intptr_t data)
{
    if (!IsValidItem(row))
        return false;
    model_->rows[row].data = data;
    return true;
}

intptr_t CListBoxCtrl::GetItemData(int row) const
{
    return IsValidItem(row) ? model_->rows[row].data : 0;
}

int CListBoxCtrl::FindItemByData(intptr_t data) const
{
    const auto& rows = model_->rows;
    auto it = std::find_if(rows.begin(), rows.end(), [data](const auto& r) { return r.data == data; });
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// ---- selection ----

bool CListBoxCtrl::SelectItem(int row)
{
    return SetItemSelected(row, true);
}

bool CListBoxCtrl::SetItemSelected(int row, bool selected)
{
    if (!IsValidItem(row))
        return false;
    selectionModel()->select(model_->index(row, 0), (selected ? QItemSelectionModel::Select
                                                             : QItemSelectionModel::Deselect) |
                                                        QItemSelectionModel::Rows);
    return true;
}

bool CListBoxCtrl::IsItemSelected(int row) const
{
    return IsValidItem(row) && selectionModel()->isRowSelected(row, {});
}

void CListBoxCtrl::SetSelectedItems(const std::vector<int>& rows)
{
    std::vector<int> sorted;
    for (int r : rows)
        if (IsValidItem(r))
            sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QItemSelection selection;
    const int last = GetColumnCount() - 1;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        selection.select(model_->index(sorted[i], 0), model_->index(sorted[j], std::max(0, last)));
        i = j + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CListBoxCtrl::ClearSelection()
{
    selectionModel()->clearSelection();
}

bool CListBoxCtrl::SelectAll()
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (!SelectItem(row))
            return false;
    return true;
}

int CListBoxCtrl::GetSelectedCount() const
{
    return static_cast<int>(selectionModel()->selectedRows().size());
}

std::vector<int> CListBoxCtrl::GetSelectedItems() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CListBoxCtrl::GetNextSelected(int row) const
{
    for (int r = std::max(row + 1, 0); r < GetItemCount(); ++r)
        if (selectionModel()->isRowSelected(r, {}))
            return r;
    return -1;
}

int CListBoxCtrl::GetFocusedItem() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CListBoxCtrl::SetFocusedItem(int row)
{
    if (IsValidItem(row))
        selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

// ---- scrolling ----

int CListBoxCtrl::GetTopIndex() const
{
    const QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : 0;
}

void CListBoxCtrl::Scroll(int dy)
{
    const int height = GetRowHeight();
    if (height > 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + dy / height);
}

int CListBoxCtrl::GetRowHeight() const
{
    if (GetItemCount() > 0) {
        const int h = rowHeight(model_->index(0, 0));
        if (h > 0)
            return h;
        const int hint = sizeHintForRow(0);
        if (hint > 0)
            return hint;
    }
    return fontMetrics().height() + 2;
}

void CListBoxCtrl::EnsureVisible(int row)
{
    if (IsValidItem(row))
        scrollTo(model_->index(row, 0));
}

// ---- drawing ----

void CListBoxCtrl::SetOwnerDraw(bool on)
{
    ownerDraw_ = on;
    viewport()->update();
}

void CListBoxCtrl::SetGridLines(bool horizontal, bool vertical)
{
    hGrid_ = horizontal ? 1 : 0;
    vGrid_ = vertical ? 1 : 0;
    viewport()->update();
}

void CListBoxCtrl::SetSmallImageList(std::vector<QPixmap> images)
{
    images_ = std::move(images);
    viewport()->update();
}

bool CListBoxCtrl::SetItemImage(int row, int image)
{
    if (!IsValidItem(row))
        return false;
    model_->rows[row].image = image;
    viewport()->update();
    return true;
}

void CListBoxCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!ownerDraw_) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    QRect rect = option.rect;
    if (GetColumnCount() > 0)
        rect.setLeft(header()->sectionViewportPosition(0));
    const bool selected = selectionModel()->isRowSelected(index.row(), {});
    const bool focused = hasFocus() && currentIndex().row() == index.row();
    DrawItem(painter, index.row(), rect, selected, focused);
}

void CListBoxCtrl::DrawItem(QPainter* painter, int row, const QRect& rect, bool selected, bool focused) const
{
    const QPalette& pal = palette();
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QColor back = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
    painter->save();
    const bool withImages = HasSmallImageList();
    if (withImages) {
        const int image = model_->rows[row].image;
        if (image >= 0 && image < static_cast<int>(images_.size())) {
            painter->setOpacity(selected ? 0.5 : 1.0);
            painter->drawPixmap(rect.topLeft(), images_[image]);
            painter->setOpacity(1.0);
        }
    }
    const QPen pen(pal.color(QPalette::Text), 0);
    const QFontMetrics metrics(font());
    int right = rect.left();
    for (int column = 0; HasColumn(column); ++column) {
        QRect cell(right, rect.top(), GetColumnWidth(column), rect.height());
        right = cell.left() + cell.width();
        if (column == 0 && withImages)
            cell.setLeft(cell.left() + kImageWidth);
        const QString shown = ShortenCellText(model_->Text(row, column), metrics, cell.width());
        painter->fillRect(cell, back);
        painter->setClipRect(cell);
        painter->setPen(text);
        const int flags = (static_cast<int>(ToQt(GetColumnAlign(column))) & ~Qt::AlignVCenter) | Qt::AlignTop;
        painter->drawText(cell.adjusted(2, 1, 0, 0), flags, shown);
        painter->setClipping(false);
        painter->setPen(pen);
        if (hGrid_)
            painter->drawLine(cell.left() + 1, cell.bottom(), cell.right() - 1, cell.bottom());
        if (vGrid_)
            painter->drawLine(cell.right(), cell.bottom(), cell.right(), cell.top());
    }
    if (focused) {
        QRect focus = rect;
        if (withImages)
            focus.setLeft(focus.left() + kImageWidth);
        QPen dotted(pal.color(QPalette::Text), 0, Qt::DotLine);
        painter->setPen(dotted);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(focus.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// ---- width store ----

registry::RegistryStore& CListBoxCtrl::Store() const
{
    return store_ ? *store_ : registry::RegistryStore::Default();
}

QString CListBoxCtrl::FullKey() const
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + registryKey_;
}

void CListBoxCtrl::RestoreColumnWidths(const QString& key)
{
    registryKey_ = key;
    if (registryKey_.isEmpty())
        return;
    registry::RegistryStore& store = Store();
    const std::string full = FullKey().toStdString();
    if (!store.KeyExists(full))
        return;
    for (int column = 0;; ++column) {
        auto value = store.GetValue(full, "Column" + std::to_string(column));
        if (!value || value->type != registry::ValueType::Dword)
            break;
        SetColumnWidth(column, static_cast<int>(value->dword & 0xFFFF));
    }
}

void CListBoxCtrl::SaveColumnWidths()
{
    if (registryKey_.isEmpty())
        return;
    registry::RegistryStore& store = Store();
    const std::string full = FullKey().toStdString();
    store.CreateKey(full);
    for (int column = 0; HasColumn(column); ++column)
        store.SetValue(full, "Column" + std::to_string(column),
                       registry::Value::Dword(static_cast<uint32_t>(GetColumnWidth(column))));
}

} // namespace tvx::controls
