/*
 * Implements a property grid: a scrolling list of name and value rows with page tabs, a splitter
 * and a comment pane beneath it. The host fills the rows, RecalcRows lays them out in content
 * coordinates, and painting, hit tests and the in-place controls work from those rectangles and
 * the scroll offset. Selecting a row starts its editing and deselecting ends it, so Select is
 * where typed text is committed and controls come and go. An applied change is told to the row
 * first and to the listener second. Dialogs and menus run event loops of their own, after which
 * the selected row has to be checked again.
 */
#include "controls/PropCtrl.h"

#include "controls/FileDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace tvx::controls {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Lowers each channel by amount and stops at 0: 240 less 0x20 gives 208, and 20 gives 0. The
// result is opaque, as alpha is not carried over.
QColor Darken(const QColor& c, int amount)
{
    return QColor(std::max(0, c.red() - amount), std::max(0, c.green() - amount), std::max(0, c.blue() - amount));
}

// Slide offsets of the expand animation, in 55ths of the sliding height.
constexpr int kSlide[11] = {55, 45, 36, 28, 21, 15, 10, 6, 3, 1, 0};

// The spin control of a spin row: two small arrows stacked.
class SpinControl : public QWidget {
public:
    // Both buttons keep their own copy of step, so the argument need not outlive the constructor.
    SpinControl(QWidget* parent, std::function<void(int)> step) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int delta : {1, -1}) {
            auto* b = new QToolButton(this);
            b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
            b->setObjectName(delta > 0 ? "up" : "down");
            // A button that took the focus would make the row's edit lose it, and focusOutEvent
            // would then end the editing and remove this control in the middle of the click.
            b->setFocusPolicy(Qt::NoFocus);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            QObject::connect(b, &QToolButton::clicked, this, [step, delta] { step(delta); });
            layout->addWidget(b);
        }
    }
};

} // namespace

// Cuts text until it fits width, giving up four characters for three dots, so a pass is one
// character shorter than the last. "Background" becomes "Backgr...", then "Backg...". A width of 0
// or less gives an empty text.
QString ShortenText(const QString& text, int width, const QFontMetrics& metrics)
{
    if (text.isEmpty() || width <= 0)
        return {};
    QString t = text;
    while (!t.isEmpty() && metrics.horizontalAdvance(t) > width) {
        if (t.size() >= 4) {
            t.chop(4);
            t += "...";
        } else {
            // With fewer than four characters left there are just dots, one less per pass: "...",
            // "..", ".", and at last nothing, which ends the loop.
            t = QString(t.size() - 1, '.');
        }
    }
    return t;
}

// Turns name and pattern pairs separated by bars into Qt's form: "Images|*.png;*.jpg|All|*.*||"
// becomes "Images (*.png *.jpg);;All (*.*)". A last name without a pattern is dropped.
QString FilterToQt(const std::string& filter)
{
    const QStringList parts = Q(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // The empty name after a double bar marks the end of the filter.
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(";;");
}

// ---------------------------------------------------------------- in-place edit

EPropWndEdit::EPropWndEdit(EPropListCtrl& list, QWidget* parent) : QLineEdit(parent), list_(list)
{
    setObjectName(QString::number(kPropIdEdit));
}

void EPropWndEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // An edit being taken down (its row's editing ended) decides nothing.
    if (list_.InPlaceEdit() != this)
        return;
    // Going to the row's own button neither applies the text nor ends editing.
    QWidget* next = QApplication::focusWidget();
    if (next && next == list_.InPlaceButton())
        return;
    // The window going inactive or a popup opening, such as the edit's context menu, is an
    // interruption and not the end of the editing, so the typed text stays as it is.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    // This can hide the edit and schedule its deletion while this handler is still running;
    // EndRowEdit uses deleteLater, so the object lasts until the handler has returned.
    list_.OnEditFocusLost();
}

// ---------------------------------------------------------------- text-block popup

EPropertyTextblockWindow::EPropertyTextblockWindow(EPropListCtrl& list, EPropertyTextblock& row, QPoint centre)
    : QWidget(&list, Qt::Window), list_(list), row_(row)
{
    setWindowTitle(Q(row.GetName()));
    // Makes the close() in SetPropertyHost destroy the window as well as hide it.
    setAttribute(Qt::WA_DeleteOnClose);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("1");
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    strip_ = new QWidget(this);
    strip_->setAutoFillBackground(true);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("2");
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("3");
    for (QWidget* w : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(ok_), static_cast<QWidget*>(cancel_)})
        w->setFont(list.ListFont());
    // The editor shows line feeds as line breaks; carriage returns go.
    QString text = Q(row.EditorText());
    text.remove('\r');
    edit_->setPlainText(text);
    // Both buttons leave the work to the list, which clears its pointer to this window and deletes
    // it later, once the click has been delivered.
    connect(ok_, &QPushButton::clicked, this, [this] { list_.CloseTextblockWindow(true); });
    connect(cancel_, &QPushButton::clicked, this, [this] { list_.CloseTextblockWindow(false); });

    // The window's corner starts at centre and flips towards the middle of the screen. On a 1920 x
    // 1080 screen, centre (1500, 800) gives the corner (1300, 600), while (300, 200) stays. A
    // point outside the screens is judged by the primary one.
    QPoint topLeft = centre;
    if (const QScreen* screen = QGuiApplication::screenAt(centre) ? QGuiApplication::screenAt(centre)
                                                                   : QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        if (centre.x() > s.center().x())
            topLeft.rx() -= 200;
        if (centre.y() > s.center().y())
            topLeft.ry() -= 200;
    }
    setGeometry(QRect(topLeft, QSize(200, 200)));
}

// Keeps 30 pixels at the bottom for the buttons: at a height of 200 the editor gets 170 and the 22
// pixel buttons sit at 170 + 4. The strip was created before the buttons, so they stay on top of
// it.
void EPropertyTextblockWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    edit_->setGeometry(0, 0, w, std::max(0, h - 30));
    strip_->setGeometry(0, std::max(0, h - 30), w, 30);
    const int y = std::max(0, h - 30) + (30 - 22) / 2;
    ok_->setGeometry(5, y, 60, 22);
    cancel_->setGeometry(70, y, 60, 22);
}

// ---------------------------------------------------------------- comment pane

ECommentPane::ECommentPane(EPropListCtrl& list, QWidget* parent) : QWidget(parent), list_(list)
{
    setObjectName("2");
}

// Gives the comment cut to what fits the pane, or "-" when there is none, which paintEvent takes
// as the sign to centre the text.
QString ECommentPane::DisplayedText() const
{
    std::string comment, title;
    list_.GetComment(comment, title);
    if (comment.empty())
        return "-";
    // Font and margins must be the same as in paintEvent, or the text is measured differently from
    // how it is drawn.
    QFont f("tahoma");
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    const QFontMetrics m(f);
    const QRect area = rect().adjusted(5, 3, -5, -3);
    QString text = Q(comment);
    while (m.boundingRect(QRect(0, 0, std::max(1, area.width()), INT_MAX / 2), Qt::TextWordWrap, text).height() >
           area.height()) {
        // Stops the loop in a pane too low for even one line, where no amount of cutting would
        // make the text fit.
        if (text.size() < 5) {
            text = "...";
            break;
        }
        text.chop(4);
        text += "...";
    }
    return text;
}

void ECommentPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    const QColor face = list_.Face();
    list_.DrawFrame(p, rect(), true, &face);
    QFont f("tahoma");
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    const QRect area = rect().adjusted(5, 3, -5, -3);
    const QString text = DisplayedText();
    if (text == "-")
        p.drawText(area, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
    else
        p.drawText(area, Qt::TextWordWrap, text);
}

// Counts as a click when the left button is let go inside the pane, so dragging off it first
// cancels. EPropCtrl answers the signal by setting the comment height to 0.
void ECommentPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// ---------------------------------------------------------------- the list

EPropListCtrl::EPropListCtrl(QWidget* parent) : QAbstractScrollArea(parent)
{
    // These colours are read once here and kept for the painting code, so they do not follow the
    // application palette by themselves.
    const QPalette pal = QApplication::palette();
    highlight_ = pal.color(QPalette::Light);
    face_ = pal.color(QPalette::Button);
    shadow_ = pal.color(QPalette::Dark);
    font_ = QFont("tahoma");
    font_.setPixelSize(13);
    font_.setWeight(QFont::Medium);
    setFont(font_);
    viewport()->setFont(font_);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // viewport itself, including the part below the last row.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(5);
    horizontalScrollBar()->setPageStep(20);
    verticalScrollBar()->setSingleStep(5);
    verticalScrollBar()->setPageStep(20);
    // The timer merely asks for repaints about every 16 ms; paintEvent counts the animation's
    // frames and stops the timer after the last.
    animTimer_.setInterval(16);
    connect(&animTimer_, &QTimer::timeout, this, [this] { viewport()->update(); });
    // The list filters its own events so that Tab is seen before QWidget uses it to move the
    // focus.
    installEventFilter(this);
}

// Ends the editing directly and not through Select, so text still standing in the edit is not
// committed while the grid is being destroyed.
EPropListCtrl::~EPropListCtrl()
{
    // The rows go before the in-place controls that point at them.
    if (selected_)
        EndRowEdit(*selected_);
    selected_ = nullptr;
}

// Add this to a viewport point to get a content point; subtract it from a row's rectangle to place
// something in the viewport.
QPoint EPropListCtrl::ScrollOffset() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The comment pane is repainted too because its text follows the selected row.
void EPropListCtrl::Invalidate()
{
    viewport()->update();
    if (commentPane_)
        commentPane_->update();
}

// Replaces the rows with those of host, or with none for null. The pending edit is committed and
// the selection dropped while the old rows still exist, and the page name is noted before Clear
// removes it.
void EPropListCtrl::SetPropertyHost(IPropertyHost* host)
{
    CommitEdit();
    Select(nullptr);
    std::string remembered;
    if (list_.HasExplicitPages() && list_.GetCurrentPage() >= 0)
        remembered = list_.GetPage(list_.GetCurrentPage())->name;
    if (textWindow_)
        textWindow_->close();
    list_.Clear();
    // Tells an OnCommand still waiting in a dialog that its row belonged to an earlier list, even
    // if a new row came to lie at the same address.
    ++generation_;
    selected_ = nullptr;
    host_ = host;
    if (host_) {
        host_->GetProperties(list_);
        // Reopens the page with the remembered name, ignoring case. Without a match page 0 is
        // shown; among equal names the last one wins.
        int page = 0;
        for (int i = 0; i < list_.PageCount(); ++i)
            if (QString::compare(Q(list_.GetPage(i)->name), Q(remembered), Qt::CaseInsensitive) == 0 &&
                !remembered.empty())
                page = i;
        list_.SetCurrentPage(page);
        if (autoNameWidth)
            AutoSizeNameColumn();
    }
    // Needed for a null host as well: visible_ refers to the rows of the old list until it is
    // rebuilt here.
    RecalcRows();
    Invalidate();
}

void EPropListCtrl::SelectPage(int index)
{
    if (index == list_.GetCurrentPage())
        return;
    // Deselects before the page changes, so the commit and its notifications happen while the
    // row's own page is still current.
    Select(nullptr);
    list_.SetCurrentPage(index);
    RecalcRows();
    if (autoNameWidth)
        AutoSizeNameColumn();
    Invalidate();
}

// Widens the name column to its longest name plus 32 pixels, and does not narrow it: a name of 90
// pixels needs 122, and a column already at 150 keeps its width.
void EPropListCtrl::AutoSizeNameColumn()
{
    const QFontMetrics m(font_);
    for (int i = 0; i < list_.PropertyCount(); ++i) {
        const int w = m.horizontalAdvance(Q(list_.GetProperty(i)->GetName())) + 32;
        if (w > nameWidth_)
            nameWidth_ = w;
    }
    RecalcRows();
}

// A fixed height of 0 or more is taken as it is; a negative one means that the value text is
// measured. Line breaks in the text add height, so a text 32 pixels high gives 38. The caller adds
// the frame.
int EPropListCtrl::RowHeight(const EProperty& row) const
{
    const int fixed = row.FixedHeight();
    if (fixed >= 0)
        return fixed;
    QString text = Q(row.GetTextValue());
    // An empty value is measured as one letter, which keeps the row one line high.
    if (text.isEmpty())
        text = "Q";
    const QFontMetrics m(font_);
    return m.boundingRect(QRect(0, 0, INT_MAX / 4, 0), 0, text).height() + 6;
}

// Width the value side needs to show its text uncut. The button is counted even while it is not
// shown, so selecting a row does not change the scroll range by itself.
int EPropListCtrl::PreferredWidth(const EProperty& row) const
{
    if (row.GetKind() == EProperty::Kind::Separator)
        return 50;
    const QFontMetrics m(font_);
    int w = 0;
    if (row.GetIconWidth() > 0)
        w += row.GetIconWidth() + kPropGap;
    w += kPropGap + m.horizontalAdvance(Q(row.GetTextValue())) + kPropGap;
    if (row.HasButton())
        w += kPropButtonWidth + kPropGap;
    return w;
}

// Rebuilds the layout from the rows: the child marks, visible_, the rectangles and the content
// size. It must run after a change to the rows, to their expanded state or text, or to the name
// width, because painting and clicks rely on its results.
void EPropListCtrl::RecalcRows()
{
    const int count = list_.PropertyCount();
    if (static_cast<int>(visible_.capacity()) < count)
        visible_.reserve(static_cast<size_t>(count));
    visible_.clear();
    for (int i = 0; i < count; ++i) {
        EProperty* row = list_.GetProperty(i);
        // Rows form a tree by order and level alone: with levels 0, 1, 1, 0 just the first row has
        // children.
        row->hasChildren = i + 1 < count && list_.GetProperty(i + 1)->level > row->level;
    }
    int y = 0;
    int lastLevel = 0;
    bool prevVisible = true, prevExpanded = true;
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        EProperty* row = list_.GetProperty(i);
        // A row shows when it is no deeper than the last visible row, or when the row before it is
        // visible and expanded. With levels 0, 1, 2, 0 and the first collapsed, the second fails
        // both tests, the third follows a hidden row and fails too, and the last passes by its
        // level.
        const bool visible = row->level <= lastLevel || (prevVisible && prevExpanded);
        if (visible) {
            const int h = RowHeight(*row) + 2 * border_;
            row->rect = QRect(0, y, std::max(1, contentWidth_), h);
            y += h;
            visible_.push_back(row);
            lastLevel = row->level;
            prevVisible = true;
            widest = std::max(widest, PreferredWidth(*row));
        } else {
            // A hidden row gets no height and stays out of visible_, so it is neither painted nor
            // hit by the mouse.
            row->rect = QRect(0, y, std::max(1, contentWidth_), 0);
            prevVisible = false;
        }
        prevExpanded = row->expanded;
    }
    contentHeight_ = y;
    contentWidth_ = splitterGap_ + nameWidth_ + widest;
    // The scroll bars come first, since a new range can change the offset that PlaceControls
    // subtracts.
    UpdateScrollBars();
    PlaceControls();
}

// The range is the part of the content that does not fit: 500 pixels of rows in a view of 200
// scroll from 0 to 300. Content that fits gives a range of 0.
void EPropListCtrl::UpdateScrollBars()
{
    const int vw = contentWidth_, vh = contentHeight_;
    if (vw == 0 && vh == 0) {
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
        return;
    }
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, vw - view.width()));
    horizontalScrollBar()->setPageStep(std::max(1, view.width()));
    verticalScrollBar()->setRange(0, std::max(0, vh - view.height()));
    verticalScrollBar()->setPageStep(std::max(1, view.height()));
    horizontalScrollBar()->setSingleStep(5);
    verticalScrollBar()->setSingleStep(5);
}

void EPropListCtrl::SetNameWidth(int width)
{
    nameWidth_ = std::max(0, width);
    RecalcRows();
    Invalidate();
}

void EPropListCtrl::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    PlaceControls();
}

// The in-place controls are children of the viewport and do not move with the painted rows, so
// they are placed again on each scroll.
void EPropListCtrl::scrollContentsBy(int, int)
{
    PlaceControls();
    viewport()->update();
}

// The value cell, in content coordinates, from the splitter to the viewport's right edge. With a
// name width of 100, a gap of 4, a scroll of 30 and a view 300 wide, it covers columns 104 to 329.
// It stays at least one pixel wide.
QRect EPropListCtrl::ValueCell(const EProperty& row) const
{
    const int left = nameWidth_ + splitterGap_;
    const int right = ScrollOffset().x() + viewport()->width();
    return QRect(QPoint(left, row.rect.top()), QPoint(std::max(left, right - 1), row.rect.bottom()));
}

// Divides a value cell into icon, text and button. Painting, the placing of controls and the click
// on a check glyph share this division, so they agree on where things are. The button is an empty
// rectangle unless the row is being edited and has one.
void EPropListCtrl::CellParts(const EProperty& row, const QRect& inner, QRect& icon, QRect& text,
                              QRect& button) const
{
    const int iw = row.GetIconWidth();
    icon = QRect(inner.left() + kPropGap, inner.top() + 3, iw, iw);
    const int textLeft = iw > 0 ? icon.right() + 1 + kPropGap : inner.left() + kPropGap;
    int textRight = inner.right() + 1 - kPropGap;
    button = QRect();
    if (row.IsEditing() && row.HasButton()) {
        const int clientRight = ScrollOffset().x() + viewport()->width();
        const int right = std::min(inner.right() + 1, clientRight);
        textRight = right - kPropButtonWidth;
        button = QRect(QPoint(textRight, inner.top()), QPoint(right - 1, inner.bottom()));
    }
    text = QRect(QPoint(textLeft, inner.top() + 3), QPoint(std::max(textLeft, textRight - 1), inner.bottom() - 3));
}

// Draws a one pixel edge, light at the top and left when raised and the reverse when sunken.
// Without fill the inside is left untouched, for callers that paint it themselves.
void EPropListCtrl::DrawFrame(QPainter& p, const QRect& r, bool raised, const QColor* fill) const
{
    if (fill)
        p.fillRect(r.adjusted(border_, border_, -border_, -border_), *fill);
    const QColor first = raised ? highlight_ : shadow_;
    const QColor second = raised ? shadow_ : highlight_;
    p.setPen(first);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.setPen(second);
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
}

// The darker name cell is what shows which row is being edited; separators have it permanently.
QColor EPropListCtrl::NameFill(const EProperty& row) const
{
    if (row.IsEditing() || row.GetKind() == EProperty::Kind::Separator)
        return Darken(face_, 0x20);
    return face_;
}

void EPropListCtrl::DrawValue(QPainter& p, EProperty& row, const QRect& inner)
{
    const bool enabled = row.IsEnabled();
    p.fillRect(inner, enabled ? QColor(Qt::white) : face_);
    QRect icon, text, button;
    CellParts(row, inner, icon, text, button);
    if (row.GetIconWidth() > 0) {
        if (row.GetKind() == EProperty::Kind::Check) {
            // The casts here go by the row's kind with no check at run time, so a kind must belong
            // to the class it is cast to.
            const bool checked = static_cast<EPropertyCheck&>(row).IsChecked();
            p.setPen(enabled ? QColor(Qt::black) : Darken(face_, 0x40));
            p.fillRect(icon, enabled ? QColor(Qt::white) : face_);
            p.drawRect(icon.adjusted(0, 0, -1, -1));
            if (checked) {
                QPen pen(enabled ? QColor(Qt::black) : Darken(face_, 0x40), 2);
                p.setPen(pen);
                p.drawLine(icon.left() + 3, icon.top() + 6, icon.left() + 5, icon.top() + 9);
                p.drawLine(icon.left() + 5, icon.top() + 9, icon.left() + 10, icon.top() + 3);
            }
        } else if (row.GetKind() == EProperty::Kind::Color) {
            const PropColor c = *static_cast<EPropertyColor&>(row).Value();
            p.setPen(Qt::black);
            p.setBrush(Qt::NoBrush);
            p.drawRect(icon.adjusted(0, 0, -1, -1));
            p.fillRect(icon.adjusted(1, 1, -1, -1), QColor(PropRed(c), PropGreen(c), PropBlue(c)));
        }
    }
    // While the edit lies over the cell it shows the text itself, so the value is not painted
    // underneath.
    const bool inPlace = row.IsEditing() && row.IsEditable() && enabled && edit_;
    if (!inPlace) {
        const QFontMetrics m(font_);
        const QString full = Q(row.GetTextValue());
        const QString shown = ShortenText(full, text.width(), m);
        // Alignment 1 centres the text and 2 puts it at the right. A shortened text that would go
        // right stays left, so that its beginning is in its usual place.
        int align = Qt::AlignLeft;
        if (row.alignment == 1)
            align = Qt::AlignHCenter;
        else if (row.alignment == 2 && shown == full)
            align = Qt::AlignRight;
        p.setPen(enabled ? QColor(Qt::black) : Darken(face_, 0x40));
        p.drawText(text, align | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, shown);
    }
}

void EPropListCtrl::DrawRow(QPainter& p, EProperty& row, const QRect&)
{
    // Each level moves the name cell 13 pixels to the right: a row at level 2 starts at 26. The
    // strip before it is filled with the face colour.
    const int indent = row.level * 13;
    const QRect r = row.rect;
    if (indent > 0)
        p.fillRect(QRect(0, r.top(), indent, r.height()), face_);
    const QColor fill = NameFill(row);
    const QRect nameCell(QPoint(indent, r.top()), QPoint(std::max(indent, nameWidth_ - 1), r.bottom()));
    DrawFrame(p, nameCell, true, &fill);
    const QFontMetrics m(font_);
    const int nameRight = nameWidth_ - 5 - (row.hasChildren ? 13 : 0);
    const QRect nameText(QPoint(1 + indent + 4, r.top()), QPoint(std::max(1 + indent + 4, nameRight - 1), r.bottom()));
    p.setPen(Qt::black);
    p.drawText(nameText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               ShortenText(Q(row.GetName()), nameText.width(), m));
    if (row.hasChildren) {
        // Kept in content coordinates for mousePressEvent, which tests clicks against the place
        // where the glyph was last painted.
        row.glyphRect = QRect(nameWidth_ - 5 - 9, r.top() + 6, 9, 9);
        p.setPen(Qt::black);
        p.fillRect(row.glyphRect, Qt::white);
        p.drawRect(row.glyphRect.adjusted(0, 0, -1, -1));
        const QPoint c = row.glyphRect.center();
        p.drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
        // The upright stroke turns the minus of an expanded row into the plus of a collapsed one.
        if (!row.expanded)
            p.drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
    }
    const QRect value = ValueCell(row);
    if (row.GetKind() == EProperty::Kind::Separator) {
        const QColor dark = Darken(face_, 0x20);
        DrawFrame(p, value, true, &dark);
        return;
    }
    DrawFrame(p, value, true, nullptr);
    DrawValue(p, row, value.adjusted(border_, border_, -border_, -border_));
}

// Paints the visible rows, the splitter and the rest below, and moves the expand animation on by
// one frame. It also stores the rectangles that the mouse handlers test, so they describe what was
// last on screen.
void EPropListCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QPoint off = ScrollOffset();
    const QRect client = viewport()->rect();
    p.setFont(font_);
    if (list_.PropertyCount() == 0) {
        DrawFrame(p, client, true, &face_);
        const QString text = listener_ ? Q(listener_->GetEmptyText()) : QStringLiteral("NO PROPERTIES");
        p.setPen(Qt::black);
        p.drawText(QRect(0, 10, client.width(), QFontMetrics(font_).height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        return;
    }
    p.translate(-off);
    const QRect view(off, client.size());
    int lastBottom = 0;
    int shift = 0;
    bool saved = false;
    const bool anim = animating_;
    for (size_t i = 0; i < visible_.size(); ++i) {
        EProperty& row = *visible_[i];
        if (anim && static_cast<int>(i) == animFirst_) {
            // From the first row under the group on, the rows are drawn higher by a shrinking part
            // of the opened height. With a height of 110, frame 0 shifts by 110, frame 3 by 28 *
            // 110 / 55 = 56 and frame 10 by 0.
            shift = kSlide[std::min(animFrame_, 10)] * animHeight_ / 55;
            p.save();
            saved = true;
            // The clip starts at the first moving row, so the rows seem to come out from under
            // their group and do not cross those above.
            p.setClipRect(QRect(QPoint(off.x(), row.rect.top()), QPoint(off.x() + client.width(), view.bottom())));
            p.translate(0, -shift);
        }
        // Rows are skipped by their shifted place, while lastBottom takes the final one.
        const QRect r = row.rect.translated(0, -shift);
        if (r.bottom() < view.top()) {
            lastBottom = row.rect.bottom();
            continue;
        }
        if (r.top() > view.bottom())
            break;
        DrawRow(p, row, view);
        lastBottom = row.rect.bottom();
    }
    if (saved)
        p.restore();
    splitterRect_ = QRect(QPoint(nameWidth_, view.top()), QPoint(nameWidth_ + splitterGap_ - 1, lastBottom));
    DrawFrame(p, splitterRect_, true, &face_);
    // Fills what the rows leave free, as the viewport is not cleared beforehand.
    if (contentHeight_ < view.bottom()) {
        const QRect below(QPoint(off.x(), contentHeight_), view.bottomRight());
        DrawFrame(p, below, true, &face_);
    }
    if (anim) {
        // Frame 10 has no shift, so once it is drawn the rows stand in place and the timer can
        // stop.
        if (animFrame_ >= 10) {
            animTimer_.stop();
            animating_ = false;
        }
        ++animFrame_;
    }
}

void EPropListCtrl::BeginRowEdit(EProperty& row)
{
    // Comes before the layout below because CellParts sets room aside for a button just while the
    // row is editing.
    row.BeginEdit();
    // A disabled row can be selected, but it gets neither an edit nor a button.
    if (!row.IsEnabled()) {
        return;
    }
    QRect icon, text, button;
    const QRect inner = ValueCell(row).adjusted(border_, border_, -border_, -border_);
    CellParts(row, inner, icon, text, button);
    if (row.IsEditable()) {
        edit_ = new EPropWndEdit(*this, viewport());
        edit_->setFrame(false);
        edit_->setFont(font_);
        edit_->setTextMargins(0, 0, 0, 0);
        edit_->setAlignment(row.alignment == 1 ? Qt::AlignHCenter : row.alignment == 2 ? Qt::AlignRight : Qt::AlignLeft);
        edit_->setText(Q(row.TextAtEditStart()));
        edit_->selectAll();
        // Lets HandleKey see the keys first, so that arrows, Tab, Enter and Escape work from
        // inside the edit.
        edit_->installEventFilter(this);
        edit_->show();
        edit_->setFocus();
    }
    if (row.GetKind() == EProperty::Kind::Spin) {
        auto* spin = new SpinControl(viewport(), [this](int delta) {
            // Looks the row up at the time of the click and does not hold on to the one the
            // control was made for; a selection of another type, or none, is ignored.
            auto* s = dynamic_cast<EPropertyInt*>(selected_);
            if (s && s->Step(delta)) {
                s->NotifyApplied();
                // Begins the edit anew from the stepped value, so that the edit shows it and a
                // later commit compares against it.
                s->BeginEdit();
                if (edit_)
                    edit_->setText(Q(s->TextAtEditStart()));
                NotifyChanged();
            }
            Invalidate();
        });
        spin->setObjectName(QString::number(kPropIdButton));
        spin_ = spin;
        spin->show();
    } else if (row.HasButton()) {
        button_ = new QPushButton("...", viewport());
        button_->setObjectName(QString::number(kPropIdButton));
        button_->setFont(font_);
        button_->installEventFilter(this);
        connect(button_, &QPushButton::clicked, this, [this] { OnCommand(kPropIdButton); });
        button_->show();
        // Without an edit the button takes the focus, and its event filter passes the keys on to
        // HandleKey.
        if (!edit_)
            button_->setFocus();
    }
    PlaceControls();
}

// Removes whatever BeginRowEdit or OnCommand put up for the row. The controls are hidden now but
// deleted later, because this may be running inside a click or focus event of one of them. Nothing
// is committed here; Select does that beforehand.
void EPropListCtrl::EndRowEdit(EProperty& row)
{
    if (textWindow_) {
        textWindow_->hide();
        textWindow_->deleteLater();
        textWindow_ = nullptr;
    }
    // Closing the menu makes its exec in OnCommand return without a choice. The pointer is cleared
    // there, as the menu is a local object of that function.
    if (menu_)
        menu_->close();
    if (edit_) {
        // Forgotten first: hiding it moves the focus, and its focus loss
        // must not commit or end anything again.
        EPropWndEdit* edit = edit_;
        edit_ = nullptr;
        edit->removeEventFilter(this);
        edit->hide();
        edit->deleteLater();
    }
    if (button_) {
        button_->hide();
        button_->deleteLater();
        button_ = nullptr;
    }
    if (spin_) {
        spin_->hide();
        spin_->deleteLater();
        spin_ = nullptr;
    }
    row.EndEdit();
}

// Moves the controls of the selected row to where the layout and the scroll offset put its cell;
// with no selection there is nothing to do.
void EPropListCtrl::PlaceControls()
{
    if (!selected_)
        return;
    QRect icon, text, button;
    const QRect inner = ValueCell(*selected_).adjusted(border_, border_, -border_, -border_);
    CellParts(*selected_, inner, icon, text, button);
    const QPoint off = ScrollOffset();
    if (edit_)
        edit_->setGeometry(text.translated(-off));
    if (spin_) {
        // The spin control takes the right end of the text area, and the edit what is left of it.
        // For text columns 0 to 199 it covers 183 to 199 and the edit ends at 182; for 0 to 55 it
        // covers 43 to 55.
        QRect s(QPoint(text.left() + 50, text.top()), text.bottomRight());
        if (s.width() < 12)
            s.setLeft(s.right() - 12);
        s.setLeft(std::max(s.left(), s.right() - 16));
        spin_->setGeometry(s.translated(-off));
        if (edit_)
            edit_->setGeometry(QRect(text.topLeft(), QPoint(s.left() - 1, text.bottom())).translated(-off));
    }
    if (button_)
        button_->setGeometry(button.translated(-off));
}

// Makes row the selected one, or none for null. The order matters: the old text is committed while
// its edit still exists, then the old controls go, and then the new row's are made. Selecting the
// same row again does nothing, so its edit and typed text stay.
void EPropListCtrl::Select(EProperty* row)
{
    if (row == selected_)
        return;
    if (selected_) {
        // Escape clears the flag beforehand, and the typed text is then dropped with the edit.
        if (edit_ && commitOnKillFocus)
            CommitEdit();
        EndRowEdit(*selected_);
    }
    // The flags hold for one change of selection and return to their defaults for the next row.
    commitOnKillFocus = true;
    endOnKillFocus = true;
    selected_ = row;
    if (selected_)
        BeginRowEdit(*selected_);
    Invalidate();
}

// The two flags let a caller decide beforehand whether losing the focus applies the text and
// whether it ends the editing; they are set again afterwards.
void EPropListCtrl::OnEditFocusLost()
{
    if (commitOnKillFocus)
        CommitEdit();
    if (endOnKillFocus)
        Select(nullptr);
    commitOnKillFocus = true;
    endOnKillFocus = true;
}

// Offers the typed text to the selected row and tells whether the row took it as a change. If not,
// nobody is notified and the edit goes back to the row's own text.
bool EPropListCtrl::CommitEdit()
{
    bool changed = false;
    if (selected_ && selected_->IsEnabled() && edit_) {
        const std::string typed = edit_->text().toStdString();
        if (selected_->ApplyEdit(typed)) {
            changed = true;
            selected_->NotifyApplied();
            NotifyChanged();
        }
        // What the edit holds now is the row's value again, so a second
        // commit of the same edit changes nothing.
        selected_->BeginEdit();
        edit_->setText(Q(selected_->TextAtEditStart()));
        edit_->selectAll();
    }
    // A new value can be taller or wider than the old one, so the rows are laid out again.
    if (selected_ && selected_->IsEditing())
        RecalcRows();
    viewport()->update();
    return changed;
}

void EPropListCtrl::NotifyChanged()
{
    if (listener_)
        listener_->PropertiesChanged();
}

// Ends the text-block popup, with apply writing its text to the selected row. EndRowEdit removes
// the popup when the selection changes, so the selected row is the one the popup was opened for.
void EPropListCtrl::CloseTextblockWindow(bool apply)
{
    if (!textWindow_)
        return;
    EPropertyTextblockWindow* w = textWindow_;
    // Cleared first, so that a call coming back here during the notifications finds no window and
    // returns.
    textWindow_ = nullptr;
    if (apply && selected_ && selected_->GetKind() == EProperty::Kind::Textblock) {
        auto* row = static_cast<EPropertyTextblock*>(selected_);
        if (row->CommitEditorText(w->Editor()->toPlainText().toStdString())) {
            row->NotifyApplied();
            NotifyChanged();
            RecalcRows();
        }
    }
    w->hide();
    w->deleteLater();
    Invalidate();
}

// Runs the command with the given id and tells whether the id lies in the grid's range. An id in
// the range counts as handled even when no enabled row is selected.
bool EPropListCtrl::OnCommand(int id)
{
    if (id < kPropIdFirst || id > kPropIdLast)
        return false;
    if (!selected_ || !selected_->IsEnabled())
        return true;
    // Remembers what was selected before a dialog opens: meanwhile the selection can change, the
    // host can be replaced or the grid can be destroyed, and row may be used after that just if
    // stillThere() agrees.
    EProperty* row = selected_;
    const unsigned generation = generation_;
    QPointer<EPropListCtrl> self(this);
    // Whether the row is still the selected row of the same list after a
    // dialog or menu ran its own event loop.
    auto stillThere = [&] { return self && generation_ == generation && selected_ == row; };
    bool changed = false;
    if (id == kPropIdButton) {
        switch (row->GetKind()) {
        case EProperty::Kind::Combo: {
            auto* combo = static_cast<EPropertyCombo*>(row);
            QMenu menu(this);
            menu_ = &menu;
            const auto& choices = combo->Choices();
            // A choice's id is the first menu id plus its index, which is subtracted again below.
            // Choices whose id would pass the end of the range are left out.
            for (size_t i = 0; i < choices.size() && kPropIdMenuFirst + static_cast<int>(i) <= kPropIdLast; ++i) {
                QAction* a = menu.addAction(Q(choices[i].text));
                a->setCheckable(true);
                a->setChecked(choices[i].value == *combo->Value());
                a->setData(kPropIdMenuFirst + static_cast<int>(i));
            }
            QPoint at = button_ ? button_->mapToGlobal(button_->rect().center()) : QCursor::pos();
            at -= QPoint(menu.sizeHint().width() / 2, menu.sizeHint().height() / 2);
            QAction* chosen = menu.exec(at);
            if (!self)
                return true;
            menu_ = nullptr;
            if (chosen && stillThere())
                changed = combo->Choose(chosen->data().toInt() - kPropIdMenuFirst);
            break;
        }
        case EProperty::Kind::File: {
            auto* s = static_cast<EPropertyString*>(row);
            QFileDialog dialog(this, QString(), QString(), FilterToQt(s->filter));
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setOption(QFileDialog::ReadOnly, false);
            dialog.setFileMode(QFileDialog::ExistingFile);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() && stillThere())
                changed = s->OfferText(dialog.selectedFiles().front().toStdString());
            break;
        }
        case EProperty::Kind::Dir: {
            auto* s = static_cast<EPropertyString*>(row);
            CDirectoryPicker picker(this);
            picker.setWindowTitle("Select the folder");
            if (picker.exec() == QDialog::Accepted && stillThere())
                changed = s->OfferText(picker.GetFolderPath());
            break;
        }
        case EProperty::Kind::Color: {
            QColorDialog dialog(QColor(Qt::black), this);
            dialog.setOption(QColorDialog::DontUseNativeDialog);
            if (dialog.exec() == QDialog::Accepted && stillThere()) {
                const QColor c = dialog.selectedColor();
                changed = static_cast<EPropertyColor*>(row)->OfferColor(MakePropColor(c.red(), c.green(), c.blue()));
            }
            break;
        }
        case EProperty::Kind::Font: {
            auto* f = static_cast<EPropertyFont*>(row);
            QFontDialog dialog(*f->Value(), this);
            dialog.setOption(QFontDialog::DontUseNativeDialog);
            dialog.setOption(QFontDialog::ScalableFonts);
            if (dialog.exec() == QDialog::Accepted && stillThere())
                changed = f->OfferFont(dialog.selectedFont());
            break;
        }
        case EProperty::Kind::Textblock: {
            if (textWindow_)
                break; // one editor at a time
            const QPoint centre = button_ ? button_->mapToGlobal(button_->rect().center()) : QCursor::pos();
            // This window is not modal, so the function goes on at once with changed still false;
            // the text is applied later by CloseTextblockWindow.
            textWindow_ = new EPropertyTextblockWindow(*this, *static_cast<EPropertyTextblock*>(row), centre);
            textWindow_->show();
            break;
        }
        default:
            break;
        }
    }
    // Checked before members are touched again, since the grid itself may have gone during a
    // dialog.
    if (!self)
        return true;
    if (changed && stillThere()) {
        row->NotifyApplied();
        NotifyChanged();
        // The listener may have changed the selection while it was being notified, so the edit is
        // refreshed just if the row is still selected.
        if (selected_ == row) {
            row->BeginEdit();
            if (edit_)
                edit_->setText(Q(row->TextAtEditStart()));
        }
        RecalcRows();
    }
    Invalidate();
    return true;
}

// Steps n rows through visible_, so collapsed rows are passed over. A target outside the list
// clears the selection: from index 3 of 5 rows, a step of 3 leads to 6 and deselects. Without a
// selection nothing happens.
void EPropListCtrl::MoveSelection(int n)
{
    const auto it = std::find(visible_.begin(), visible_.end(), selected_);
    if (!selected_ || it == visible_.end())
        return;
    const long target = static_cast<long>(it - visible_.begin()) + n;
    if (target < 0 || target >= static_cast<long>(visible_.size())) {
        Select(nullptr);
        return;
    }
    EProperty* row = visible_[static_cast<size_t>(target)];
    Select(row);
    EnsureVisible(row->rect);
}

// Scrolls as little as needed. For a view of 0 to 99, a row from 80 to 129 scrolls to 130 - 100 =
// 30. The top is tested second and wins, so a rectangle from 80 to 279 scrolls to 80 and shows its
// beginning.
void EPropListCtrl::EnsureVisible(const QRect& rect)
{
    QRect view(ScrollOffset(), viewport()->size());
    int pos = -1;
    if (rect.bottom() > view.bottom()) {
        pos = rect.bottom() + 1 - view.height();
        view.moveTop(pos);
    }
    if (rect.top() < view.top())
        pos = rect.top();
    if (pos >= 0) {
        verticalScrollBar()->setValue(pos);
        viewport()->update();
    }
}

void EPropListCtrl::Collapse(EProperty* group)
{
    if (!group)
        return;
    // A deeper selection is dropped before the layout changes, so no control is left standing over
    // a row that gets hidden.
    if (selected_ && selected_ != group && selected_->level > group->level)
        Select(nullptr);
    group->expanded = false;
    RecalcRows();
    Invalidate();
}

// Opens the group, scrolls it into view and starts the sliding. The height to slide is summed over
// the deeper rows that follow it, up to the first row at the group's level or above.
void EPropListCtrl::Expand(EProperty* group)
{
    if (!group)
        return;
    group->expanded = true;
    const int count = list_.PropertyCount();
    int index = -1;
    for (int i = 0; i < count; ++i)
        if (list_.GetProperty(i) == group)
            index = i;
    int sum = 0;
    int j = index + 1;
    for (; index >= 0 && j < count; ++j) {
        EProperty* row = list_.GetProperty(j);
        if (row->level <= group->level)
            break;
        sum += RowHeight(*row) + 2 * border_;
    }
    animHeight_ = sum;
    // Has to come before EnsureVisible, because the scroll range must already include the opened
    // rows.
    RecalcRows();
    const auto it = std::find(visible_.begin(), visible_.end(), group);
    // The animation starts at the row right after the group; the group itself and the rows above
    // it stand still.
    animFirst_ = it == visible_.end() ? 0 : static_cast<int>(it - visible_.begin()) + 1;
    EnsureVisible(QRect(QPoint(0, group->rect.top()), QPoint(0, group->rect.bottom() + sum)));
    animFrame_ = 0;
    animating_ = true;
    animTimer_.start();
    Invalidate();
}

void EPropListCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Takes the focus from an open edit, whose focusOutEvent commits the text and ends the editing
    // before the click is matched to a row.
    setFocus(Qt::MouseFocusReason);
    if (list_.PropertyCount() == 0)
        return;
    const QPoint pt = event->position().toPoint() + ScrollOffset();
    if (splitterRect_.contains(pt)) {
        // dragStartX_ also marks a drag in progress: 0 or more while dragging, -1 afterwards.
        dragStartWidth_ = nameWidth_;
        dragStartX_ = pt.x();
        viewport()->grabMouse();
        viewport()->setCursor(Qt::SizeHorCursor);
        return;
    }
    EProperty* found = nullptr;
    for (EProperty* row : visible_) {
        if (row->rect.height() > 0 && pt.y() >= row->rect.top() && pt.y() <= row->rect.bottom()) {
            found = row;
            break;
        }
    }
    // A click on the glyph opens or closes the row and then goes on to select it as well.
    if (found && found->hasChildren && found->glyphRect.contains(pt)) {
        if (found->expanded)
            Collapse(found);
        else
            Expand(found);
    }
    // A click on a row that cannot be selected clears the selection, just as one beside the rows
    // does.
    if (found && !found->IsSelectable())
        found = nullptr;
    Select(found);
    if (found) {
        EnsureVisible(found->rect);
        // A click on a check row's glyph toggles it.
        if (found->GetKind() == EProperty::Kind::Check) {
            QRect icon, text, button;
            CellParts(*found, ValueCell(*found).adjusted(border_, border_, -border_, -border_), icon, text, button);
            if (icon.contains(pt) && static_cast<EPropertyCheck*>(found)->Toggle()) {
                found->NotifyApplied();
                NotifyChanged();
            }
        }
    }
    Invalidate();
}

void EPropListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint() + ScrollOffset();
    if ((event->buttons() & Qt::LeftButton) && dragStartX_ >= 0) {
        // The width is worked out from the start of the drag: start width 120, pressed at 122 and
        // now at 150, gives 148. Dragging far to the left stops at 0.
        nameWidth_ = std::max(0, dragStartWidth_ + pt.x() - dragStartX_);
        RecalcRows();
        Invalidate();
        viewport()->setCursor(Qt::SizeHorCursor);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        if (splitterRect_.contains(pt))
            viewport()->setCursor(Qt::SizeHorCursor);
        else
            viewport()->unsetCursor();
        // A move without the left button while a drag is still marked means the release was
        // missed, so the drag ends here and the mouse is let go.
        if (dragStartX_ >= 0) {
            dragStartX_ = dragStartWidth_ = -1;
            viewport()->releaseMouse();
        }
    }
}

void EPropListCtrl::mouseReleaseEvent(QMouseEvent*)
{
    if (dragStartX_ >= 0) {
        dragStartX_ = dragStartWidth_ = -1;
        viewport()->releaseMouse();
        viewport()->unsetCursor();
    }
}

void EPropListCtrl::mouseDoubleClickEvent(QMouseEvent*)
{
    // The first press of the double click has already selected the row under the pointer, so the
    // selection is the row meant.
    if (selected_ && selected_->hasChildren) {
        if (selected_->expanded)
            Collapse(selected_);
        else
            Expand(selected_);
    }
}

void EPropListCtrl::keyPressEvent(QKeyEvent* event)
{
    if (!HandleKey(event))
        QAbstractScrollArea::keyPressEvent(event);
}

// Watches the list, the edit and the button. Keys that HandleKey refuses go on to the control that
// has the focus, so ordinary typing reaches the edit.
bool EPropListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == edit_ || watched == button_)) {
        if (HandleKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    // Tab on the list itself moves the selection, not the dialog's focus.
    if (event->type() == QEvent::KeyPress && watched == this) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && HandleKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    if (event->type() == QEvent::ShortcutOverride && watched == this) {
        // Tab must reach the list rather than move the dialog's focus.
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)
            event->accept();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Carries out a key and tells whether it was used; on false the caller passes it on.
bool EPropListCtrl::HandleKey(QKeyEvent* event)
{
    // True also when there is no edit. Home, End, Space, Left and Right are left to the edit while
    // it has the focus, where they type or move the caret.
    const bool listHasFocus = !edit_ || !edit_->hasFocus();
    switch (event->key()) {
    case Qt::Key_Tab:
        MoveSelection((event->modifiers() & Qt::ShiftModifier) ? -1 : 1);
        return true;
    case Qt::Key_Backtab:
        MoveSelection(-1);
        return true;
    case Qt::Key_Up:
        MoveSelection(-1);
        return true;
    case Qt::Key_Down:
        MoveSelection(1);
        return true;
    case Qt::Key_PageUp:
        MoveSelection(-3);
        return true;
    case Qt::Key_PageDown:
        MoveSelection(3);
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (selected_ && listHasFocus) {
            MoveSelection(event->key() == Qt::Key_Home ? -1000000 : 1000000);
            return true;
        }
        return false;
    case Qt::Key_Escape:
        // Escape differs from Enter just in this flag: both deselect, and Select skips the commit
        // when it is off.
        commitOnKillFocus = false;
        [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Select(nullptr);
        // The focused control is gone after deselecting, so the list takes the focus to keep
        // receiving keys.
        setFocus();
        return true;
    case Qt::Key_Space:
        if (selected_ && listHasFocus) {
            bool happened = false;
            if (selected_->OnSpace()) {
                selected_->NotifyApplied();
                NotifyChanged();
                Invalidate();
                happened = true;
            }
            if (selected_->hasChildren) {
                if (selected_->expanded)
                    Collapse(selected_);
                else
                    Expand(selected_);
                happened = true;
            }
            return happened;
        }
        return false;
    case Qt::Key_Left:
        // Left closes an open group and Right opens a closed one; where the state would not
        // change, the key is passed on.
        if (listHasFocus && selected_ && selected_->hasChildren && selected_->expanded) {
            Collapse(selected_);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (listHasFocus && selected_ && selected_->hasChildren && !selected_->expanded) {
            Expand(selected_);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Gives the selected row's comment and name, or the list's own text when nothing is selected. The
// strings are left as they came in where there is nothing to give: both without a host, and title
// without a selection.
void EPropListCtrl::GetComment(std::string& comment, std::string& title)
{
    if (!host_)
        return;
    if (selected_) {
        comment = selected_->GetComment();
        title = selected_->GetName();
    } else {
        comment = list_.GetText();
    }
}

// ---------------------------------------------------------------- the grid

EPropCtrl::EPropCtrl(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("EPropCtrl");
    list_ = new EPropListCtrl(this);
    pane_ = new ECommentPane(*list_, this);
    list_->SetCommentPane(pane_);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName("1");
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setFont(list_->ListFont());
    // The index is -1 when the bar has no tab left, which is no page to select.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            list_->SelectPage(index);
    });
    // A click on the pane hides it; the splitter stays at the bottom and can be dragged up to
    // bring it back.
    connect(pane_, &ECommentPane::clicked, this, [this] { SetCommentHeight(0); });
    setMouseTracking(true);
    RecalcLayout(rect());
}

bool EPropCtrl::Create(QWidget* parent, int id, const QRect& rect, IPropertyChangeListener* listener)
{
    setParent(parent);
    setObjectName(QString::number(id));
    setGeometry(rect);
    list_->SetPropertyChangeListener(listener);
    show();
    return true;
}

// Puts a new grid in the place of the widget whose object name is id, and gives null when there is
// no dialog or no such widget. The new grid is owned by dialog and takes over both id and
// geometry.
EPropCtrl* EPropCtrl::CreateAtDlgItem(QWidget* dialog, int id)
{
    if (!dialog)
        return nullptr;
    QWidget* placeholder = dialog->findChild<QWidget*>(QString::number(id));
    if (!placeholder)
        return nullptr;
    QRect r = placeholder->geometry();
    // The geometry is relative to the placeholder's own parent, so for a nested one it is
    // converted to the dialog's coordinates. This must happen before the placeholder is deleted.
    if (placeholder->parentWidget() != dialog)
        r.moveTopLeft(placeholder->parentWidget()->mapTo(dialog, r.topLeft()));
    delete placeholder;
    auto* grid = new EPropCtrl(dialog);
    grid->Create(dialog, id, r, nullptr);
    return grid;
}

void EPropCtrl::SetPropertyHost(IPropertyHost* host)
{
    // The list goes first, because RebuildTabs reads the new pages from it.
    list_->SetPropertyHost(host);
    RebuildTabs();
}

void EPropCtrl::SetPropertyChangeListener(IPropertyChangeListener* listener)
{
    list_->SetPropertyChangeListener(listener);
}

void EPropCtrl::ShowCommentPane(bool show)
{
    commentShown_ = show;
    RecalcLayout(rect());
}

// A height of 0 hides the pane even while ShowCommentPane has it switched on.
void EPropCtrl::SetCommentHeight(int height)
{
    if (height == commentHeight_)
        return;
    commentHeight_ = height;
    RecalcLayout(rect());
}

void EPropCtrl::RebuildTabs()
{
    // Removing and adding tabs changes the current index, and without the block those signals
    // would make the list switch pages during the rebuild.
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    EPropList& list = list_->List();
    if (list_->PropertyHost() && list.HasExplicitPages()) {
        for (int i = 0; i < list.PageCount(); ++i)
            tabs_->addTab(Q(list.GetPage(i)->name));
        tabs_->setCurrentIndex(list.GetCurrentPage());
    }
    RecalcLayout(rect());
}

// Stacks the parts from the bottom up: pane, splitter, tabs, list. At a height of 400 with a
// comment of 58 and tabs of 24, the pane starts at 342, the splitter at 334, the tabs at 310, and
// the list gets the 310 above them.
void EPropCtrl::RecalcLayout(const QRect& r)
{
    const int w = r.width(), h = r.height();
    const bool pages = list_->List().HasExplicitPages();
    const int t = pages ? tabHeight_ : 0;
    tabs_->setVisible(pages);
    const int c = commentShown_ ? commentHeight_ : 0;
    pane_->setVisible(c > 0);
    const int b = h - c;
    list_->setGeometry(0, 0, w, std::max(0, b - t - 8));
    tabs_->setGeometry(0, b - t - 8, w, t);
    splitter_ = QRect(0, b - 8, w, 8);
    pane_->setGeometry(0, b, w, c);
    update();
}

void EPropCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout(rect());
}

void EPropCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor face = list_->Face();
    list_->DrawFrame(p, splitter_, true, &face);
}

void EPropCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && splitter_.contains(event->position().toPoint())) {
        dragging_ = true;
        grabMouse();
        setCursor(Qt::SizeVerCursor);
    }
}

void EPropCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // Snaps the pane to whole steps of 13 pixels plus 6, the pane's upper and lower text
        // margin; the 4 is half the splitter. At a height of 400 and y 330, 66 / 13 gives 5 steps
        // and a height of 71. Less than one step hides the pane.
        const int n = (height() - pt.y() - 4) / 13;
        SetCommentHeight(n > 0 ? n * 13 + 6 : 0);
        setCursor(Qt::SizeVerCursor);
        return;
    }
    if (splitter_.contains(pt))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void EPropCtrl::mouseReleaseEvent(QMouseEvent*)
{
    if (dragging_) {
        dragging_ = false;
        releaseMouse();
        unsetCursor();
    }
}

} // namespace tvx::controls
