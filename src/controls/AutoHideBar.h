#pragma once
// Auto-hide docking: a frame window can hide docked panels behind tabs on
// its edges. CAutoHideBar is the strip of tabs on one edge; CDrawFrame is the
// pop-up that slides out of the strip when a tab is touched and hosts the
// hidden panel; CPinDockBar (SizingDockBar.h) is a dock panel with a pin
// button that asks the frame to hide it behind a tab.
//
// The frame side is offered by AutoHideFrame: it reserves the strips' bands
// along the frame's edges (as contents margins of the main window) and hides
// a dock widget into the strip of the side it is docked on.

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QMainWindow;
class QDockWidget;

namespace tvx::controls {

class CAutoHideBar;

// Edges of a strip.
enum AutoHideEdge { kEdgeTop = 0, kEdgeLeft = 1, kEdgeRight = 2, kEdgeBottom = 3 };

// Tab flags.
inline constexpr int kTabTextAlways = 1;
inline constexpr int kTabHasIcon = 2;
inline constexpr int kTabTextShown = 4;
inline constexpr int kTabSeparator = 8;

// What a tab's caller keeps with it; asked to dock its panel again when the
// operator presses the pin of the slid-out frame.
class CAutoHideValue {
public:
    virtual ~CAutoHideValue() = default;
    virtual void DockAgain() = 0;
};

class CDrawFrame;

// One tab.
struct CDrawButtonInfo {
    QString text;
    int flags = 0;
    QPointer<QWidget> hosted;
    CDrawFrame* frame = nullptr;
    QRect rect;
    QPointer<QWidget> previousParent;
    QRect dockedRect;
    CAutoHideValue* value = nullptr;
    int icon = -1;
};

// The tab rectangles of a strip: pure layout, for the strip and its tests.
// textWidths[i] is the pixel width of tab i's text in the strip's font.
std::vector<QRect> LayoutAutoHideTabs(int edge, int thickness, const std::vector<int>& flags,
                                      const std::vector<int>& textWidths);

// Indices of the tabs to drop so that no separator leads, trails or doubles.
std::vector<size_t> ExtraSeparators(const std::vector<int>& flags);

class CAutoHideBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThickness = 24;

    CAutoHideBar();
    ~CAutoHideBar() override;

    // A hidden child of the frame, named "tesT", with id 233 + edge.
    bool Create(int edge, QWidget* frame);
    int Edge() const { return edge_; }
    int ControlId() const { return 233 + edge_; }

    void AddButton(const QString& text, int flags, QWidget* hosted, QWidget* previousParent, const QRect& docked,
                   CAutoHideValue* value, int icon);
    int RemoveButton(QWidget* hosted);
    void RemoveExtraSeparators();
    // The value of the tab hosting that window, null when none.
    CAutoHideValue* ValueOf(QWidget* hosted) const;

    void RecalcLayout();
    // Takes the strip's band from the remaining area of the frame (or hides
    // the strip when it has no tabs); the area shrinks by the band.
    void PlaceIn(QRect& remaining);

    void SetIcons(std::vector<QIcon> icons) { icons_ = std::move(icons); }
    const std::vector<CDrawButtonInfo>& Tabs() const { return tabs_; }
    int Hovered() const { return hovered_; }
    bool IsHorizontal() const { return edge_ == kEdgeTop || edge_ == kEdgeBottom; }
    const QFont& TabFont() const { return font_; }

    // The hover step, as a mouse move at that point does it.
    void HoverAt(const QPoint& p);

signals:
    void layoutChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int TextWidth(const QString& text) const;

    int edge_ = kEdgeTop;
    std::vector<CDrawButtonInfo> tabs_;
    QFont font_;
    int hovered_ = -1;
    std::vector<QIcon> icons_;
};

// The slide-out frame of one tab.
class CDrawFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCaptionHeight = 12;
    static constexpr int kSlideStep = 160;
    static constexpr int kBorder = 4;
    static constexpr int kPinBox = 11;

    CDrawFrame(CAutoHideBar* bar, const QString& caption);

    void SlideOut(); // message 1025
    void HideFrame(); // message 1026
    // One tick of the slide timer (the timer calls it every 100 ms).
    void Tick();
    bool IsSliding() const { return sliding_; }
    int FullSize() const { return fullSize_; }
    void SetFullSize(int size) { fullSize_ = size; }
    // The size in the slide direction.
    int SlideSize() const;
    // Tests drive the slide themselves.
    void SetTimerEnabled(bool on) { timerEnabled_ = on; }
    QRect PinRect() const;
    QString CaptionFace() const { return captionFont_.family(); }
    // The border that resizes the frame: the one opposite the strip.
    Qt::Edge SizingEdge() const;

    std::function<void()> onPin; // message 1027

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRect ClientRect() const;
    bool OnSizingBorder(const QPoint& p) const;

    CAutoHideBar* bar_;
    int fullSize_ = 200;
    QString caption_;
    QFont captionFont_;
    bool pinPressed_ = false;
    bool pinHot_ = false;
    bool sliding_ = false;
    bool timerEnabled_ = true;
    QTimer timer_;
    bool resizing_ = false;
    QPoint pressPos_;
    QRect pressGeometry_;
};

// The frame's two operations: strips on the chosen sides, and hiding a dock
// widget behind a tab of the strip of its side.
class AutoHideFrame : public QObject {
    Q_OBJECT
public:
    explicit AutoHideFrame(QMainWindow* frame);
    ~AutoHideFrame() override;

    // sides: Qt::TopDockWidgetArea etc. Creates the strips of those sides.
    void EnableDocking(Qt::DockWidgetAreas sides);
    // Hides the dock widget into the strip of the side it is docked on.
    bool HideBar(QDockWidget* bar);
    CAutoHideBar* Bar(int edge) const { return bars_[static_cast<size_t>(edge)].get(); }
    // Places the strips and reserves their bands (done on every resize).
    void Relayout();
    // A pin dock bar's request to go behind a tab (message 1044) is served.
    void Watch(class CPinDockBar* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow* frame_;
    std::array<std::unique_ptr<CAutoHideBar>, 4> bars_;
    std::vector<std::unique_ptr<CAutoHideValue>> values_;
};

} // namespace tvx::controls
