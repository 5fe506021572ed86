#pragma once
// Our sizing dock bar: a QDockWidget that the user resizes by its splitter
// and whose caption we draw ourselves (shaded, with a close box), and the
// pin dock bar on it, whose pin box asks the frame to hide the bar behind a
// tab of the auto-hide strip of its side (AutoHideBar.h).

#include <QDockWidget>
#include <QFont>

namespace tvx::controls {

class DockCaption;

class CSizingDockBar : public QDockWidget {
    Q_OBJECT
public:
    explicit CSizingDockBar(const QString& title, QWidget* parent = nullptr);

    // The caption runs down the bar's left side when it is docked at the top
    // or the bottom.
    bool VerticalCaption() const { return (features() & QDockWidget::DockWidgetVerticalTitleBar) != 0; }
    DockCaption* Caption() const { return caption_; }

protected:
    // Boxes drawn in the caption, right to left after the close box.
    virtual int ExtraBoxes() const { return 0; }
    virtual void PaintExtraBox(class QPainter&, int, const QRect&) {}
    virtual void ExtraBoxReleased(int) {}
    virtual void ExtraBoxesHot(int) {}
    friend class DockCaption;

private:
    DockCaption* caption_;
};

class CPinDockBar : public CSizingDockBar {
    Q_OBJECT
public:
    explicit CPinDockBar(const QString& title, QWidget* parent = nullptr);
    bool PinPressed() const { return pinPressed_; }
    bool PinHot() const { return pinHot_; }
    void SetPinPressed(bool pressed);

signals:
    // Message 1044: hide this bar behind a tab (queued to the frame).
    void hideRequested(CPinDockBar* bar);

protected:
    int ExtraBoxes() const override { return 1; }
    void PaintExtraBox(QPainter& p, int index, const QRect& box) override;
    void ExtraBoxReleased(int index) override;
    void ExtraBoxesHot(int index) override;

private:
    bool pinPressed_ = false;
    bool pinHot_ = false;
};

// The drawn caption of a sizing dock bar.
class DockCaption : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 18;
    static constexpr int kBox = 11;
    explicit DockCaption(CSizingDockBar* bar);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Box 0 is the close box, 1.. the bar's extra boxes.
    QRect BoxRect(int index) const;
    int BoxAt(const QPoint& p) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    CSizingDockBar* bar_;
    QFont font_;
    int pressed_ = -1;
};

} // namespace tvx::controls
