#include "page/SelectionMenu.h"

#include "app/Language.h"
#include "image/Dib.h"
#include "page/PaginaTreeNode.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>

namespace tvx::treeNode {
namespace {

// Image index of bitmap 138 (16 pixels wide each, RGB(192,192,192) clear).
QIcon MenuImage(int index)
{
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> list;
        const auto file = image::FindEmbeddedBitmapFile("bitmaps/138.png");
        QImage strip;
        if (file.empty() || !strip.loadFromData(file.data(), static_cast<int>(file.size())))
            return list;
        strip = strip.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < strip.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(strip.scanLine(y));
            for (int x = 0; x < strip.width(); ++x)
                if ((row[x] & 0xFFFFFFu) == 0xC0C0C0u)
                    row[x] = 0;
        }
        for (int x = 0; x + 16 <= strip.width(); x += 16)
            list.emplace_back(QPixmap::fromImage(strip.copy(x, 0, 16, strip.height())));
        return list;
    }();
    return index >= 0 && static_cast<std::size_t>(index) < icons.size() ? icons[static_cast<std::size_t>(index)]
                                                                          : QIcon();
}

} // namespace

CSelectionMenu::CSelectionMenu(std::function<CPaginaTreeNode*()> currentPage)
    : currentPage_(std::move(currentPage)), menu_(std::make_unique<QMenu>())
{
    QObject::connect(menu_.get(), &QMenu::hovered, [this](QAction* action) { OnMenuSelect(action->data().toInt()); });
}

CSelectionMenu::~CSelectionMenu()
{
    RestoreHovered();
    menu_->clear();
}

void CSelectionMenu::Fill(const CTreeNode::NodeList& nodes, bool toggle, bool pickOnly)
{
    nodes_ = nodes;
    toggle_ = toggle;
    pickOnly_ = pickOnly;
    hovered_ = nullptr;
    menu_->clear();
    if (!pickOnly) {
        QAction* all = menu_->addAction(QString::fromStdString(app::TranslateText("Seleziona tutto")));
        all->setData(kSelectAllCommand);
        menu_->addSeparator();
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const CTreeNode* node = nodes_[i];
        QAction* item = menu_->addAction(MenuImage(node->Tag() == kTagGruppo ? 1 : 0),
                                         QString::fromStdString(node->Tag()));
        item->setData(kFirstNodeCommand + static_cast<int>(i));
        item->setCheckable(true);
        item->setChecked(node->IsSelected());
        item->setIconVisibleInMenu(true);
    }
}

void CSelectionMenu::RestoreHovered()
{
    if (hovered_)
        hovered_->SetSelected(hoveredWasSelected_);
    hovered_ = nullptr;
}

void CSelectionMenu::OnMenuSelect(int command)
{
    RestoreHovered();
    const int index = command - kFirstNodeCommand;
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size())
        return;
    hovered_ = nodes_[static_cast<std::size_t>(index)];
    hoveredWasSelected_ = hovered_->IsSelected();
    hovered_->SetSelected(true);
}

int CSelectionMenu::Track(QWidget* window, int x, int y)
{
    int command = 0;
    if (runner_) {
        command = runner_(*menu_, x, y);
    } else {
        QAction* chosen = menu_->exec(QPoint(x, y));
        command = chosen ? chosen->data().toInt() : 0;
    }
    RestoreHovered();
    if (command == kSelectAllCommand) {
        for (CTreeNode* node : nodes_)
            node->SetSelected(true);
        return -1;
    }
    const int index = command - kFirstNodeCommand;
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size())
        return -1;
    CPaginaTreeNode* page = currentPage_ ? currentPage_() : nullptr;
    if (!page)
        return -1;
    CTreeNode* node = nodes_[static_cast<std::size_t>(index)];
    if (pickOnly_)
        return index;
    if (toggle_) {
        node->ToggleSelected();
    } else if (!node->IsSelected()) {
        page->SelectAllChildren(false);
        node->SetSelected(true);
    }
    return index;
}

} // namespace tvx::treeNode
