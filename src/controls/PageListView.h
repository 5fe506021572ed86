#pragma once
// The template bar's list: an icon view of rows, each a text and a 128 x 128
// thumbnail out of the list's images. A row's image index says which image
// is its thumbnail; the template path of each row is kept in row order.
//
// Keys are not taken by the list: they travel on to the main frame (its
// keypad). The wheel over the list goes to the main frame's wheel.

#include <QImage>
#include <QListWidget>

#include <string>
#include <vector>

namespace tvx::render {
class CD3DObj;
}
namespace tvx::treeNode {
class CTreeNode;
}

namespace tvx::controls {

class IMouseWheelSink;

class CPageListView : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kThumbnailSize = 128;

    explicit CPageListView(QWidget* parent = nullptr);

    // The device thumbnails of InsertRow are drawn with (the main view's).
    void SetThumbnailDevice(render::CD3DObj* owner) { owner_ = owner; }
    // Where the wheel turned over the list goes (null: nowhere).
    void SetWheelSink(IMouseWheelSink* sink) { wheelSink_ = sink; }

    // Removes every image and every row; the template paths stay.
    void Clear();
    // Appends a row with text and gives the row at position a new image, the
    // page's thumbnail (the images of the rows from position on move one row
    // down). Answers the row given the image, -1 for a bad position.
    int InsertRow(int position, treeNode::CTreeNode* page, const QString& text);
    // Inserts a whole row at position: its text, its thumbnail and its
    // template path (the template bar's sorted insertion).
    int InsertRowWithImage(int position, const QImage& thumbnail, const QString& text, const std::string& path);
    // Removes the row and its image; image indexes above it go down by one
    // and the following rows are renumbered ("%d" of position + 1).
    bool RemoveRow(int row);
    // Moves the thumbnail of row from to row to, the images in between
    // shifting by one; the texts stay.
    bool MoveRowImage(int from, int to);
    int GetItemImage(int row) const;
    bool SetItemImage(int row, int image);

    // The list's images, and the thumbnail a row shows.
    int ImageCount() const { return static_cast<int>(images_.size()); }
    QImage Image(int index) const;
    QImage RowThumbnail(int row) const { return Image(GetItemImage(row)); }

    std::vector<std::string>& TemplatePaths() { return paths_; }
    const std::vector<std::string>& TemplatePaths() const { return paths_; }
    // The template path of a row (empty when it has none).
    std::string RowPath(int row) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void ShowImage(int row);

    render::CD3DObj* owner_ = nullptr;
    IMouseWheelSink* wheelSink_ = nullptr;
    std::vector<QImage> images_;
    std::vector<std::string> paths_;
    bool initialised_ = false;
};

} // namespace tvx::controls
