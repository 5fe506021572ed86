#pragma once
// The station's picture buttons: a flat button showing one bitmap resource
// while the mouse is over it or it is pressed ("in") and another otherwise
// ("out"), with one colour of each bitmap drawn transparent (magenta for the
// station's buttons), and an optional text beside the picture. A click sends
// the button's command number (Command()) through commandTriggered.

#include <QAbstractButton>
#include <QColor>
#include <QImage>

namespace tvx::controls {

class CButtonST : public QAbstractButton {
    Q_OBJECT
public:
    explicit CButtonST(QWidget* parent = nullptr, int command = 0);

    // Bitmap resources by number (resources/bitmaps/<id>.png); false when
    // one of them is missing.
    bool SetBitmaps(int bitmapIn, int bitmapOut, const QColor& transparent = QColor(255, 0, 255));
    int Command() const { return command_; }
    void SetCommand(int command) { command_ = command; }

    // A bitmap resource with the transparent colour cleared (null when missing).
    static QImage LoadBitmap(int id, const QColor& transparent);

    QSize sizeHint() const override;

signals:
    void commandTriggered(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage in_, out_;
    int command_ = 0;
    bool hover_ = false;
};

} // namespace tvx::controls
