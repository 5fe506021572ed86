#pragma once
// A static text with its own text and background colours. New: black text
// drawn transparently over the parent (background grey 192, mode 1); mode 2
// paints the background colour behind the text.

#include <QColor>
#include <QLabel>

namespace tvx::controls {

class CColorStatic : public QLabel {
    Q_OBJECT
public:
    static constexpr int kTransparent = 1;
    static constexpr int kOpaque = 2;

    explicit CColorStatic(QWidget* parent = nullptr);
    CColorStatic(const QString& text, QWidget* parent);

    // With redraw the control is painted again.
    void SetTextColor(const QColor& color, bool redraw = true);
    void SetBkColor(const QColor& color, bool redraw = true);
    void SetBkMode(int mode, bool redraw = true);

    QColor GetTextColor() const { return text_; }
    QColor GetBkColor() const { return background_; }
    int GetBkMode() const { return mode_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor text_{0, 0, 0};
    QColor background_{192, 192, 192};
    int mode_ = kTransparent;
};

} // namespace tvx::controls
