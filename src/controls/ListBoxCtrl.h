#pragma once
// CListBoxCtrl: the station's report list, a multi-column list on a Qt item
// view with the operations of a report list control.
//
// Rows and columns live in the control's own model (one text per column and
// one integer of item data per row). Fill it either row by row (InsertItem,
// SetItemText, SetItemData) or all at once with SetRows, which replaces
// every row in one model reset and is the fast path for long lists.
//
// Selection is by whole rows, several at once (shift and control clicks).
// The vertical scroll position counts rows: GetTopIndex is the first row
// shown and Scroll moves by pixels, one row per GetRowHeight pixels.
//
// Drawing: by default the rows draw as a plain report list. With
// SetOwnerDraw(true) each row is drawn by DrawItem: highlight colours on
// selected rows, each cell's text shortened with "..." when it is too wide
// (ShortenCellText), optional grid lines, an optional 16-pixel image per row
// from the small image list, and the focus rectangle over the focused row.
//
// Width store: RestoreColumnWidths(key) reads the widths saved under
// HKEY_CURRENT_USER\<key> (DWORD values "Column0", "Column1", ...) and
// remembers the key; when the control is destroyed it writes every column's
// width back under that key. Without a key nothing is read or written.
//
// Signals: itemSelectionChanged() whenever the set of selected rows changes
// (also when a refresh empties the list).

#include <QFontMetrics>
#include <QPixmap>
#include <QString>
#include <QTreeView>

#include <cstdint>
#include <memory>
#include <vector>

namespace tvx::registry { class RegistryStore; }

namespace tvx::controls {

// The text drawn in a report cell of cellWidth pixels: the room is the width
// less 4 pixels; a text at least as wide as the room loses characters from
// its end while it and "..." are wider than the room and more than one
// character is left, then gets "...". At most 255 characters are looked at
// and at most 252 stay before the dots. Characters are removed whole (a
// character made of several code units or code points, as a multi-byte UTF-8
// sequence, an emoji or a letter with its accent, is never split). An empty
// text stays empty.
QString ShortenCellText(const QString& text, const QFontMetrics& metrics, int cellWidth);

class CListBoxModel;

class CListBoxCtrl : public QTreeView {
    Q_OBJECT
public:
    // Column text alignments (the list control's LVCFMT_ values).
    enum Align { kLeft = 0, kRight = 1, kCenter = 2 };

    struct Row {
        std::vector<QString> texts;  // one per column; missing ones are empty
        intptr_t data = 0;
    };

    explicit CListBoxCtrl(QWidget* parent = nullptr);
    // Writes the column widths when RestoreColumnWidths named a key.
    ~CListBoxCtrl() override;

    // ---- columns ----
    // Inserts a column at index (appended when beyond the last); its index.
    int InsertColumn(int index, const QString& heading, int align = kLeft, int width = 80);
    bool DeleteColumn(int index);
    int GetColumnCount() const;
    bool HasColumn(int column) const { return column >= 0 && column < GetColumnCount(); }
    int GetColumnWidth(int column) const;
    bool SetColumnWidth(int column, int width);
    QString GetColumnHeading(int column) const;
    int GetColumnAlign(int column) const;

    // ---- rows ----
    int GetItemCount() const;
    // Inserts a row with column 0's text at row (appended when beyond the
    // end); its index, -1 when row is negative.
    int InsertItem(int row, const QString& text);
    bool DeleteItem(int row);
    void DeleteAllItems();
    // Replaces every row at once (selection and scroll position cleared).
    void SetRows(std::vector<Row> rows);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    bool SetItemData(int row, intptr_t data);
    intptr_t GetItemData(int row) const;
    bool IsValidItem(int row) const { return row >= 0 && row < GetItemCount(); }
    // The first row whose item data is data, -1 when none.
    int FindItemByData(intptr_t data) const;

    // ---- selection ----
    // Adds the row to the selection; false when there is no such row.
    bool SelectItem(int row);
    bool SetItemSelected(int row, bool selected);
    bool IsItemSelected(int row) const;
    // Selects the rows given (in one step) and clears every other.
    void SetSelectedItems(const std::vector<int>& rows);
    void ClearSelection();
    // Every row in order; false at the first row that cannot be selected.
    bool SelectAll();
    int GetSelectedCount() const;
    // Selected rows in ascending order.
    std::vector<int> GetSelectedItems() const;
    // The first selected row, -1 when none.
    int GetFirstSelected() const { return GetNextSelected(-1); }
    // The next selected row after row, -1 when none.
    int GetNextSelected(int row) const;
    int GetFocusedItem() const;
    void SetFocusedItem(int row);

    // ---- scrolling ----
    // The first row shown.
    int GetTopIndex() const;
    // Scrolls by dy pixels (whole rows of GetRowHeight pixels).
    void Scroll(int dy);
    // The height of one row in pixels.
    int GetRowHeight() const;
    void EnsureVisible(int row);

    // ---- drawing ----
    void SetOwnerDraw(bool on);
    bool IsOwnerDraw() const { return ownerDraw_; }
    void SetGridLines(bool horizontal, bool vertical);
    bool HorizontalGridLines() const { return hGrid_ != 0; }
    bool VerticalGridLines() const { return vGrid_ != 0; }
    // The small image list (16 x 16 pixels each) and a row's image in it
    // (-1: none). Images show only in owner-draw mode.
    void SetSmallImageList(std::vector<QPixmap> images);
    bool HasSmallImageList() const { return !images_.empty(); }
    bool SetItemImage(int row, int image);

    // ---- width store ----
    // Remembers key; when not empty reads the widths stored under
    // HKEY_CURRENT_USER\<key> for columns 0, 1, ... up to the first missing
    // value.
    void RestoreColumnWidths(const QString& key);
    // Writes the widths now (the destructor does the same).
    void SaveColumnWidths();
    const QString& RegistryKey() const { return registryKey_; }
    // The registry the widths go to; the process's own when never set.
    void SetRegistryStore(registry::RegistryStore* store) { store_ = store; }

signals:
    void itemSelectionChanged();

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Draws one row of an owner-drawn list in rect.
    virtual void DrawItem(QPainter* painter, int row, const QRect& rect, bool selected, bool focused) const;

private:
    registry::RegistryStore& Store() const;
    QString FullKey() const;

    CListBoxModel* model_;
    QString registryKey_;
    registry::RegistryStore* store_ = nullptr;
    uint32_t hGrid_ = 0;
    uint32_t vGrid_ = 0;
    bool ownerDraw_ = false;
    std::vector<QPixmap> images_;
};

} // namespace tvx::controls
