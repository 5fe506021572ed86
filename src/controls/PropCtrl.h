#pragma once
// The property grid: a custom-painted list of rows in two columns (name and
// value, with a splitter between them), page tabs along the bottom when the
// host defines pages, and a comment pane under a draggable splitter. The rows
// are the ones of PropList.h; the list paints them itself and gives only the
// selected row in-place controls: an edit (control 600), a "..." button or a
// spin control (601). Choice menus number their items from 602.
//
// Keys (seen by the list and its in-place controls): Tab and Shift+Tab, Up
// and Down move the selection by one, Page Up and Down by three, Home and End
// leave the rows (select none); Return selects none, which applies the edit;
// Escape does the same without applying; Space toggles a check row; Left and
// Right collapse and expand a group row.
//
// Everything runs on the user-interface thread.

#include "controls/PropList.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QFontMetrics;
#include <QMenu>
class QPainter;
class QPlainTextEdit;
#include <QPushButton>
class QTabBar;
class QToolButton;

namespace tvx::controls {

class EPropListCtrl;

// Shortens text until it fits width: four characters off and "..." added
// while it has four or more, else dots. An empty text, or a width of 0 or
// less, gives an empty text.
QString ShortenText(const QString& text, int width, const QFontMetrics& metrics);

// A filter of the form "Name|*.a;*.b|Other|*.*||" as Qt's dialogs take it
// ("Name (*.a *.b);;Other (*.*)").
QString FilterToQt(const std::string& filter);

// The in-place edit.
class EPropWndEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit EPropWndEdit(EPropListCtrl& list, QWidget* parent);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    EPropListCtrl& list_;
};

// The popup editor of a text-block row: a multi-line edit, "OK" and "Cancel".
class EPropertyTextblockWindow : public QWidget {
    Q_OBJECT
public:
    EPropertyTextblockWindow(EPropListCtrl& list, EPropertyTextblock& row, QPoint buttonCentre);
    QPlainTextEdit* Editor() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    EPropListCtrl& list_;
    EPropertyTextblock& row_;
    QPlainTextEdit* edit_;
    QWidget* strip_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// The comment pane: the selected row's name and comment, word-wrapped.
class ECommentPane : public QWidget {
    Q_OBJECT
public:
    class ICommentHost {
    public:
        virtual ~ICommentHost() = default;
        virtual void GetComment(std::string& comment, std::string& title) = 0;
    };
    ECommentPane(EPropListCtrl& list, QWidget* parent);
    // The text drawn now (for tests): the comment as cut to fit, or "-".
    QString DisplayedText() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    EPropListCtrl& list_;
};

// The scrolling, painted list of rows.
class EPropListCtrl : public QAbstractScrollArea, public ECommentPane::ICommentHost {
    Q_OBJECT
public:
    explicit EPropListCtrl(QWidget* parent = nullptr);
    ~EPropListCtrl() override;

    void SetPropertyHost(IPropertyHost* host);
    IPropertyHost* PropertyHost() const { return host_; }
    void SetPropertyChangeListener(IPropertyChangeListener* listener) { listener_ = listener; }
    EPropList& List() { return list_; }
    void SetCommentPane(ECommentPane* pane) { commentPane_ = pane; }

    void SelectPage(int index);
    void Select(EProperty* row);
    EProperty* Selected() const { return selected_; }
    void EndEdit() { Select(nullptr); }
    void MoveSelection(int n);
    void EnsureVisible(const QRect& rect);
    void Expand(EProperty* group);
    void Collapse(EProperty* group);
    void AutoSizeNameColumn();
    void RecalcRows();
    void UpdateScrollBars();
    // Applies the in-place edit of the selected row; true when it changed.
    bool CommitEdit();
    // A command from an in-place control or a menu (ids 600 to 700).
    bool OnCommand(int id);
    void NotifyChanged();

    // The focus-loss flags of the in-place edit.
    bool commitOnKillFocus = true;
    bool endOnKillFocus = true;
    // Widens the name column to the widest name (set before the host).
    bool autoNameWidth = false;

    int NameWidth() const { return nameWidth_; }
    void SetNameWidth(int width);
    QSize VirtualSize() const { return QSize(contentWidth_, contentHeight_); }
    QRect ColumnSplitterRect() const { return splitterRect_; }
    const std::vector<EProperty*>& VisibleRows() const { return visible_; }
    bool Animating() const { return animating_; }
    QPoint ScrollOffset() const;

    // Colours and font of the grid.
    QColor Face() const { return face_; }
    QColor Highlight() const { return highlight_; }
    QColor Shadow() const { return shadow_; }
    const QFont& ListFont() const { return font_; }
    void DrawFrame(QPainter& p, const QRect& r, bool raised, const QColor* fill) const;
    QColor NameFill(const EProperty& row) const;

    // The in-place controls of the selected row (null when none).
    EPropWndEdit* InPlaceEdit() const { return edit_; }
    QPushButton* InPlaceButton() const { return button_; }
    QWidget* InPlaceSpin() const { return spin_; }
    EPropertyTextblockWindow* TextblockWindow() const { return textWindow_; }
    // The choice menu while it is open.
    QMenu* OpenMenu() const { return menu_; }

    // The value cell of a row and its parts, in content coordinates.
    QRect ValueCell(const EProperty& row) const;
    void CellParts(const EProperty& row, const QRect& inner, QRect& icon, QRect& text, QRect& button) const;

    void GetComment(std::string& comment, std::string& title) override;

    // Runs the popup for the editor being closed (called by its OK/Cancel).
    void CloseTextblockWindow(bool apply);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class EPropWndEdit;
    void BeginRowEdit(EProperty& row);
    void EndRowEdit(EProperty& row);
    void PlaceControls();
    bool HandleKey(QKeyEvent* event);
    int RowHeight(const EProperty& row) const;
    int PreferredWidth(const EProperty& row) const;
    void DrawRow(QPainter& p, EProperty& row, const QRect& viewRect);
    void DrawValue(QPainter& p, EProperty& row, const QRect& inner);
    void OnEditFocusLost();
    void ButtonPressed();
    void Invalidate();

    IPropertyHost* host_ = nullptr;
    // Counts the refills of the list, so a dialog or menu that returns after
    // the host refilled it does not touch a row that is gone.
    unsigned generation_ = 0;
    IPropertyChangeListener* listener_ = nullptr;
    ECommentPane* commentPane_ = nullptr;
    EPropList list_;
    EProperty* selected_ = nullptr;
    std::vector<EProperty*> visible_;
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    int nameWidth_ = 100;
    int splitterGap_ = 6;
    int dragStartWidth_ = -1;
    int dragStartX_ = -1;
    QRect splitterRect_;
    // The expand animation.
    int animFirst_ = 0;
    int animFrame_ = 0;
    int animHeight_ = 0;
    bool animating_ = false;
    QTimer animTimer_;

    QColor highlight_, face_, shadow_;
    QFont font_;
    int border_ = 1;

    QPointer<EPropWndEdit> edit_;
    QPointer<QPushButton> button_;
    QPointer<QWidget> spin_;
    QPointer<EPropertyTextblockWindow> textWindow_;
    QPointer<QMenu> menu_;
};

// The grid: list, page tabs, splitter and comment pane.
class EPropCtrl : public QWidget {
    Q_OBJECT
public:
    explicit EPropCtrl(QWidget* parent = nullptr);

    // Creates the grid as a child of parent with the control id (its object
    // name) over rect.
    bool Create(QWidget* parent, int id, const QRect& rect, IPropertyChangeListener* listener);
    // Replaces the dialog's control id (found by object name) with a grid
    // over the same rectangle; null when there is no such control.
    static EPropCtrl* CreateAtDlgItem(QWidget* dialog, int id);

    void SetPropertyHost(IPropertyHost* host);
    void SetPropertyChangeListener(IPropertyChangeListener* listener);
    void ShowCommentPane(bool show);
    void SetCommentHeight(int height);
    int CommentHeight() const { return commentHeight_; }
    bool CommentPaneShown() const { return commentShown_; }
    void RebuildTabs();
    void RecalcLayout(const QRect& rect);

    EPropListCtrl* ListCtrl() const { return list_; }
    ECommentPane* CommentPane() const { return pane_; }
    QTabBar* TabStrip() const { return tabs_; }
    QRect SplitterRect() const { return splitter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool commentShown_ = false;
    int tabHeight_ = 30;
    EPropListCtrl* list_;
    ECommentPane* pane_;
    QTabBar* tabs_;
    QRect splitter_;
    int commentHeight_ = 45;
    bool dragging_ = false;
};

} // namespace tvx::controls
