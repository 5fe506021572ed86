#pragma once
// CImagePane: a child control showing one image fitted into its area,
// centred on a background colour, optionally zoomed (with 16-pixel scroll
// bars) and with a caption.
//
// The pane does not own the image: the owner keeps it alive while it is set
// and sets null (or another image) before destroying it.
//
// Fit: the picture is scaled by min(view width / image width, view height /
// image height) x zoom; a picture narrower (lower) than the view is centred
// with background bands on both sides and cannot scroll that way. The view
// is the pane's area, less the scroll bars while they are enabled and the
// zoom is above 1.
//
// Four-channel images are drawn without blending while ignore-alpha is on
// (the default); with it off they are blended over the frame colour.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

class QScrollBar;

namespace tvx::image { class CIplImage; }

namespace tvx::controls {

class CImagePane : public QWidget {
    Q_OBJECT
public:
    // Ids of the child windows (object names "128", "129" and "130").
    static constexpr int kVerticalBarId = 128;
    static constexpr int kHorizontalBarId = 129;
    static constexpr int kSizeBoxId = 130;
    static constexpr int kBarSize = 16;

    // Scroll request codes of OnVScroll / OnHScroll.
    enum ScrollCode {
        kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3,
        kThumbPosition = 4, kThumbTrack = 5, kTop = 6, kBottom = 7,
    };

    explicit CImagePane(QWidget* parent = nullptr);
    ~CImagePane() override;

    // Every setter with redraw repaints the whole pane.
    void SetImage(image::CIplImage* image, bool redraw = true);
    image::CIplImage* GetImage() const { return image_; }
    void SetBkColor(const QColor& color, bool redraw = true);
    QColor GetBkColor() const { return background_; }
    void SetCaptionColor(const QColor& color, bool redraw = true);
    void SetFrameColor(const QColor& color, bool redraw = true);
    // Qt::AlignmentFlag / Qt::TextFlag bits for the caption.
    void SetCaptionFormat(int format, bool redraw = true);
    void SetCaptionBox(bool box, bool redraw = true);
    void ShowCaption(bool show, bool redraw = true);
    // Null clears the caption.
    void SetCaption(const QString* text, bool redraw = true);
    void SetCaption(const QString& text, bool redraw = true) { SetCaption(&text, redraw); }
    void SetCaptionFont(int pointSize, const QString& face, bool redraw = true);
    void SetScrollOffset(int x, int y, bool redraw = true);
    int ScrollX() const { return scrollX_; }
    int ScrollY() const { return scrollY_; }
    // Repaints only when an image with alpha is shown and the flag changes.
    void SetIgnoreAlpha(bool ignore);
    bool IgnoreAlpha() const { return ignoreAlpha_; }

    // Creates the two bars and the size box the first time it is switched on.
    void EnableScrollBars(bool on);
    bool ScrollBarsEnabled() const { return scrollBars_; }
    // Sets the zoom keeping the image point in the middle of the view there;
    // range gets the scroll range: right() and bottom() are the largest x
    // and y offsets (0 where the picture does not scroll).
    void SetZoom(QRect* range, float zoom, bool redraw = true);
    float GetZoom() const { return zoom_; }

    // The scroll requests of the two bars (ignored without scroll bars and
    // for codes above 7). position: for the thumb codes.
    void OnVScroll(int code, int position = 0);
    void OnHScroll(int code, int position = 0);

    // The area the picture is fitted into.
    QRect ViewRect() const;
    // Where the picture is drawn now (pane coordinates, before clipping to
    // the view), and the scale; an empty rectangle without an image.
    QRect PictureRect(double* scale = nullptr) const;
    QScrollBar* VerticalBar() const { return vBar_; }
    QScrollBar* HorizontalBar() const { return hBar_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Layout {
        double scale = 0;
        int drawnWidth = 0;
        int drawnHeight = 0;
    };
    bool HasImage() const;
    Layout Fit(const QRect& view, float zoom) const;
    void Redraw(bool redraw);
    void PlaceBars();
    void Scroll(QScrollBar* bar, int& offset, int code, int position);

    image::CIplImage* image_ = nullptr;
    QColor background_{0, 0, 68};
    QColor captionColor_{255, 255, 255};
    QColor frameColor_{255, 128, 128};
    QString caption_;
    std::unique_ptr<QFont> captionFont_;
    bool captionShown_ = false;
    bool captionBox_ = true;
    int captionFormat_ = 0;
    int scrollX_ = 0;
    int scrollY_ = 0;
    float zoom_ = 1.0f;
    bool scrollBars_ = false;
    bool ignoreAlpha_ = true;
    QScrollBar* vBar_ = nullptr;
    QScrollBar* hBar_ = nullptr;
    QWidget* sizeBox_ = nullptr;
};

} // namespace tvx::controls
