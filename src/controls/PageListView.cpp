#include "controls/PageListView.h"

#include "controls/PageThumbnail.h"
#include "controls/WheelSink.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>

namespace tvx::controls {

namespace {
constexpr int kImageRole = Qt::UserRole + 1;
}

CPageListView::CPageListView(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("1000"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setIconSize(QSize(kThumbnailSize, kThumbnailSize));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

void CPageListView::Clear()
{
    if (initialised_)
        images_.clear();
    clear();
}

QImage CPageListView::Image(int index) const
{
    return index >= 0 && index < ImageCount() ? images_[static_cast<std::size_t>(index)] : QImage();
}

std::string CPageListView::RowPath(int row) const
{
    return row >= 0 && row < static_cast<int>(paths_.size()) ? paths_[static_cast<std::size_t>(row)] : std::string();
}

int CPageListView::GetItemImage(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(kImageRole).toInt() : -1;
}

void CPageListView::ShowImage(int row)
{
    if (QListWidgetItem* it = item(row))
        it->setIcon(QIcon(QPixmap::fromImage(Image(it->data(kImageRole).toInt()))));
}

bool CPageListView::SetItemImage(int row, int image)
{
    QListWidgetItem* it = item(row);
    if (!it)
        return false;
    it->setData(kImageRole, image);
    ShowImage(row);
    return true;
}

int CPageListView::InsertRow(int position, treeNode::CTreeNode* page, const QString& text)
{
    if (position < 0 || position > count())
        return -1;
    initialised_ = true;
    setUpdatesEnabled(false);
    const int image = ImageCount();
    images_.emplace_back();
    auto* it = new QListWidgetItem(text);
    it->setData(kImageRole, image);
    addItem(it);
    // The rows from position on take the image of the row before them.
    for (int row = count() - 1; row > position; --row)
        item(row)->setData(kImageRole, item(row - 1)->data(kImageRole));
    item(position)->setData(kImageRole, image);
    QImage thumbnail(kThumbnailSize, kThumbnailSize, QImage::Format_RGB32);
    thumbnail.fill(Qt::white);
    if (page && owner_)
        thumbnail = RenderPageThumbnail(*owner_, *page, kThumbnailSize);
    images_[static_cast<std::size_t>(image)] = thumbnail;
    for (int row = position; row < count(); ++row)
        ShowImage(row);
    setUpdatesEnabled(true);
    viewport()->update();
    return position;
}

int CPageListView::InsertRowWithImage(int position, const QImage& thumbnail, const QString& text,
                                      const std::string& path)
{
    if (position < 0 || position > count())
        return -1;
    initialised_ = true;
    const int image = ImageCount();
    images_.push_back(thumbnail);
    auto* it = new QListWidgetItem(text);
    it->setData(kImageRole, image);
    insertItem(position, it);
    if (paths_.size() < static_cast<std::size_t>(position))
        paths_.resize(static_cast<std::size_t>(position));
    paths_.insert(paths_.begin() + position, path);
    ShowImage(position);
    return position;
}

bool CPageListView::RemoveRow(int row)
{
    QListWidgetItem* it = item(row);
    if (!it)
        return false;
    const int image = it->data(kImageRole).toInt();
    delete takeItem(row);
    if (image >= 0 && image < ImageCount())
        images_.erase(images_.begin() + image);
    if (row < static_cast<int>(paths_.size()))
        paths_.erase(paths_.begin() + row);
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* other = item(r);
        const int i = other->data(kImageRole).toInt();
        if (i > image)
            other->setData(kImageRole, i - 1);
        if (r >= row)
            other->setText(QString::number(r + 1));
        ShowImage(r);
    }
    return true;
}

bool CPageListView::MoveRowImage(int from, int to)
{
    if (!item(from) || !item(to))
        return false;
    if (from == to)
        return true;
    std::vector<int> order;
    for (int r = 0; r < count(); ++r)
        order.push_back(GetItemImage(r));
    const int moved = order[static_cast<std::size_t>(from)];
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, moved);
    for (int r = std::min(from, to); r <= std::max(from, to); ++r)
        SetItemImage(r, order[static_cast<std::size_t>(r)]);
    return true;
}

void CPageListView::keyPressEvent(QKeyEvent* event)
{
    // Not the list's: the keys go on to the main frame.
    event->ignore();
}

void CPageListView::wheelEvent(QWheelEvent* event)
{
    if (wheelSink_) {
        wheelSink_->OnMouseWheel(event->modifiers(), event->angleDelta().y(), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QListWidget::wheelEvent(event);
}

} // namespace tvx::controls
