// The report list: the cell text shortening, the width store in the
// registry, row and selection operations, and owner-drawn rows as painted.

#include "TestEnv.h"
#include "controls/ListBoxCtrl.h"
#include "platform/registry/RegistryStore.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace tvx::controls;
using tvx::registry::RegistryStore;
using tvx::registry::Value;

namespace {

// The room a text of width w needs to stand unshortened: more than w + 4.
int CellFor(const QFontMetrics& fm, const QString& text) { return fm.horizontalAdvance(text) + 4; }

} // namespace

// The room for text is the cell width minus 4. A text stands whole only when it is narrower than
// that room, while a shortened one may fill it exactly: a text of 100 pixels is whole at width 105
// and cut at 104. The widths are measured with the same metrics the function receives, so the
// table does not depend on the exact glyph sizes.
TEST(ShortenCellText, TableOfCases)
{
    QFont font("DejaVu Sans", 10);
    QFontMetrics fm(font);
    const QString dots = "...";
    const QString abc = "Stampante Kodak";
    struct Case {
        const char* name;
        QString text;
        int width;
        QString expected;
    };
    // Width of "Stampante Kod..." and the room it fits.
    const int shortRoom = fm.horizontalAdvance("Stampante Kod" + dots) + 4;
    // The last four cases share one rule: a non-empty text keeps its first character plus the dots
    // even when they do not fit, and for zero or negative widths. Only an empty text gives an
    // empty result.
    std::vector<Case> cases = {
        {"empty", "", 0, ""},
        {"empty in a cell", "", 100, ""},
        {"fits", abc, CellFor(fm, abc) + 1, abc},
        {"cut to what fits with the dots", abc, shortRoom, "Stampante Kod" + dots},
        {"one character left", abc, 5, "S" + dots},
        {"one character that does not fit", "W", 4, "W" + dots},
        {"width 0", abc, 0, "S" + dots},
        {"negative width", abc, -20, "S" + dots},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenCellText(c.text, fm, c.width), c.expected) << c.name;

    // A text exactly as wide as the room is shortened: the longest prefix
    // that fits with the dots.
    const QString exact = ShortenCellText(abc, fm, CellFor(fm, abc));
    // This must stop the test on failure, because chopped(3) below removes three characters
    // whatever they are.
    ASSERT_TRUE(exact.endsWith(dots)) << exact.toStdString();
    const QString kept = exact.chopped(3);
    EXPECT_TRUE(abc.startsWith(kept) && kept.size() < abc.size());
    // These two checks together pin the longest prefix. The kept text with dots fits in the room,
    // which here equals the width of the whole text, and one more character would exceed it.
    EXPECT_LE(fm.horizontalAdvance(kept + dots), fm.horizontalAdvance(abc));
    EXPECT_GT(fm.horizontalAdvance(abc.left(kept.size() + 1) + dots), fm.horizontalAdvance(abc));
}

TEST(ShortenCellText, NeverSplitsACharacter)
{
    QFontMetrics fm(QFont("DejaVu Sans", 10));
    // Two-byte, three-byte and four-byte UTF-8 sequences, and a letter with a
    // combining accent: each is one character on screen.
    const QString text = QString::fromUtf8("\xC3\xA8\xE2\x82\xAC\xF0\x9F\x93\xB7" "e\xCC\x81" "xyz");
    // The range runs from negative widths up to the first width at which the whole text fits, so
    // each possible cut is passed on the way.
    for (int width = -5; width < CellFor(fm, text) + 2; ++width) {
        const QString shown = ShortenCellText(text, fm, width);
        QString kept = shown.endsWith("...") && shown != text ? shown.chopped(3) : shown;
        ASSERT_TRUE(text.startsWith(kept)) << width;
        // The kept text ends between two characters.
        const std::set<qsizetype> bounds = {1, 2, 4, 6, 7, 8, 9};
        // Sizes count UTF-16 units: 1 for each of the first two characters, 2 for the surrogate
        // pair, 2 for the letter with its accent, then 1 each, giving 1, 2, 4, 6, 7, 8, 9. A size
        // of 3 would split the pair and 5 would strip the accent. 0 is absent because one
        // character is always kept.
        EXPECT_TRUE(bounds.count(kept.size())) << width << " kept " << kept.size();
        // Half a surrogate pair cannot be written as UTF-8, so a bad cut would not survive the
        // round trip.
        EXPECT_EQ(QString::fromUtf8(kept.toUtf8()), kept) << width;
    }
}

TEST(ShortenCellText, LongTextsKeepAtMost252BeforeTheDots)
{
    QFontMetrics fm(QFont("DejaVu Sans", 10));
    const QString text(400, u'i');
    EXPECT_EQ(ShortenCellText(text, fm, 100000), QString(255, u'i'));  // the buffer's 255
    // The text is first limited to 255 characters, and the room is 4 short of those 255, so dots
    // are needed. They take three of the 255 places, which leaves 252 letters even if the width
    // would allow one more.
    const QString shown = ShortenCellText(QString(300, u'W'), fm, fm.horizontalAdvance(QString(255, u'W')));
    EXPECT_EQ(shown, QString(252, u'W') + "...");
}

// Members are destroyed in reverse order, so the store goes before the directory that holds its
// file. The lists keep a pointer to the store and write to it when destroyed, so a test must let
// go of its list while the fixture still lives. Holding it in a local variable does that.
class ListBoxStore : public ::testing::Test {
protected:
    tvx::test::TempDir dir;
    RegistryStore store{dir.file("reg.reg")};
    // The store is addressed with the full path including the root, while RestoreColumnWidths
    // takes the same path without HKEY_CURRENT_USER.
    const std::string key = "HKEY_CURRENT_USER\\Software\\Orvenda\\Lists\\Jobs";

    std::unique_ptr<CListBoxCtrl> MakeList(int columns)
    {
        auto list = std::make_unique<CListBoxCtrl>();
        list->SetRegistryStore(&store);
        // Each column starts with its own width, 50, 51, 52 and so on, so a test can tell an
        // untouched default from a stored value and from a neighbour's width.
        for (int c = 0; c < columns; ++c)
            list->InsertColumn(c, QString("C%1").arg(c), CListBoxCtrl::kLeft, 50 + c);
        return list;
    }
};

TEST_F(ListBoxStore, RestoreStopsAtTheFirstMissingValue)
{
    store.SetValue(key, "Column0", Value::Dword(0x00050077));  // low 16 bits: 0x77
    store.SetValue(key, "Column1", Value::Dword(90));
    store.SetValue(key, "Column3", Value::Dword(200));  // behind the gap: not read
    auto list = MakeList(4);
    list->RestoreColumnWidths("Software\\Orvenda\\Lists\\Jobs");
    EXPECT_EQ(list->GetColumnWidth(0), 0x77);
    EXPECT_EQ(list->GetColumnWidth(1), 90);
    EXPECT_EQ(list->GetColumnWidth(2), 52);
    EXPECT_EQ(list->GetColumnWidth(3), 53);
}

TEST_F(ListBoxStore, DestructionWritesEveryColumnUnderTheKey)
{
    auto list = MakeList(4);
    // The call matters although it finds no values: it gives the list the key under which the
    // destructor writes.
    list->RestoreColumnWidths("Software\\Orvenda\\Lists\\Jobs");  // nothing stored yet
    list->SetColumnWidth(2, 123);
    list.reset();
    for (int c = 0; c < 4; ++c) {
        auto v = store.GetValue(key, "Column" + std::to_string(c));
        ASSERT_TRUE(v) << c;
        EXPECT_EQ(v->type, tvx::registry::ValueType::Dword);
        EXPECT_EQ(v->dword, c == 2 ? 123u : 50u + c);
    }
    EXPECT_FALSE(store.ValueExists(key, "Column4"));
}

TEST_F(ListBoxStore, WithoutAKeyNothingIsWritten)
{
    auto list = MakeList(3);
    list->SetColumnWidth(0, 10);
    // The count is taken after the width change and just before destruction, so the comparison
    // covers what the destructor does.
    const auto saves = store.SaveCount();
    list.reset();
    EXPECT_EQ(store.SaveCount(), saves);
    EXPECT_TRUE(store.ListSubkeys("HKEY_CURRENT_USER").empty());
}

TEST(ListBoxCtrl, RowsSelectionAndData)
{
    CListBoxCtrl list;
    list.InsertColumn(0, "Prog.", CListBoxCtrl::kRight, 40);
    list.InsertColumn(1, "Stato", CListBoxCtrl::kLeft, 65);
    EXPECT_TRUE(list.HasColumn(1));
    EXPECT_FALSE(list.HasColumn(2));
    EXPECT_EQ(list.GetColumnHeading(0), "Prog.");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.InsertItem(i, QString("%1/1").arg(i)), i);
        EXPECT_TRUE(list.SetItemText(i, 1, "Accodata"));
        EXPECT_TRUE(list.SetItemData(i, 100 + i));
    }
    EXPECT_EQ(list.InsertItem(-1, "x"), -1);
    // Row 5 and column 2 are each one past the end: the rows are 0 to 4 and the columns 0 and 1.
    EXPECT_FALSE(list.SetItemText(5, 0, "x"));
    EXPECT_FALSE(list.SetItemText(0, 2, "x"));
    EXPECT_TRUE(list.IsValidItem(4));
    EXPECT_FALSE(list.IsValidItem(5));
    EXPECT_FALSE(list.IsValidItem(-1));
    EXPECT_EQ(list.FindItemByData(103), 3);
    EXPECT_EQ(list.FindItemByData(7), -1);

    QSignalSpy spy(&list, &CListBoxCtrl::itemSelectionChanged);
    EXPECT_EQ(list.GetFirstSelected(), -1);
    EXPECT_TRUE(list.SelectItem(1));
    EXPECT_TRUE(list.SelectItem(3));
    EXPECT_FALSE(list.SelectItem(9));
    EXPECT_EQ(list.GetSelectedCount(), 2);
    EXPECT_EQ(list.GetFirstSelected(), 1);
    EXPECT_EQ(list.GetNextSelected(1), 3);
    EXPECT_EQ(list.GetNextSelected(3), -1);
    // One signal for each of the two successful selections. The refused row 9 and the queries add
    // none.
    EXPECT_EQ(spy.count(), 2);

    // The new set replaces the old one, so row 1 drops out. The unknown row 42 is skipped, and the
    // result comes back in ascending order whatever the order given.
    list.SetSelectedItems({4, 0, 2, 3, 42});
    EXPECT_EQ(list.GetSelectedItems(), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_TRUE(list.SelectAll());
    EXPECT_EQ(list.GetSelectedCount(), 5);

    // The rows behind move up with their text and data together, so the former row 1 answers as
    // row 0.
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemText(0, 0), "1/1");
    EXPECT_EQ(list.GetItemData(0), 101);

    spy.clear();
    list.SetRows({{{"a", "b"}, 7}, {{"c"}, 8}});
    EXPECT_EQ(spy.count(), 1);  // the selection went with the rows
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetSelectedCount(), 0);
    EXPECT_EQ(list.GetItemText(1, 1), "");
    EXPECT_EQ(list.GetItemData(1), 8);
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    // Either return value is accepted for an empty list, as long as nothing ends up selected.
    EXPECT_FALSE(list.SelectAll() && list.GetSelectedCount() != 0);
}

TEST(ListBoxCtrl, ScrollMovesByWholeRows)
{
    CListBoxCtrl list;
    list.resize(200, 120);
    list.InsertColumn(0, "Id", CListBoxCtrl::kLeft, 100);
    std::vector<CListBoxCtrl::Row> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back({{QString::number(i)}, i});
    list.SetRows(std::move(rows));
    list.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.GetTopIndex(), 0);
    // The distance is in pixels, so ten rows are ten row heights. The events handled before it let
    // the shown list settle its layout and scroll range.
    list.Scroll(10 * list.GetRowHeight());
    QCoreApplication::processEvents();
    EXPECT_EQ(list.GetTopIndex(), 10);
}

TEST(ListBoxCtrl, OwnerDrawnRowsPaintHighlightShortenedTextAndGridLines)
{
    CListBoxCtrl list;
    list.setFont(QFont("DejaVu Sans", 10));
    list.resize(300, 150);
    QPalette pal = list.palette();
    pal.setColor(QPalette::Highlight, QColor(0, 0, 200));
    pal.setColor(QPalette::Base, QColor(255, 255, 255));
    pal.setColor(QPalette::Text, QColor(0, 0, 0));
    list.setPalette(pal);
    list.InsertColumn(0, "A", CListBoxCtrl::kLeft, 60);
    list.InsertColumn(1, "B", CListBoxCtrl::kLeft, 80);
    // The cells are empty so that no letter can cover a sampled pixel.
    list.SetRows({{{"", ""}, 1}, {{"", ""}, 2}});
    list.SetOwnerDraw(true);
    list.SetGridLines(true, true);
    list.SelectItem(1);
    list.show();
    QCoreApplication::processEvents();
    const QImage shot = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int h = list.GetRowHeight();
    // Row 0 white with the grid line under its cells and at each cell's right.
    EXPECT_EQ(QColor(shot.pixel(30, h / 2)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(shot.pixel(30, h - 1)), QColor(0, 0, 0));
    // Column 0 covers x 0 to 59 and column 1 covers 60 to 139, so the vertical lines lie on 59 and
    // 139, the last pixel of each cell.
    EXPECT_EQ(QColor(shot.pixel(59, h / 2)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(139, h / 2)), QColor(0, 0, 0));
    // Row 1 on the highlight colour.
    EXPECT_EQ(QColor(shot.pixel(30, h + h / 2)), QColor(0, 0, 200));
    EXPECT_EQ(QColor(shot.pixel(100, h + h / 2)), QColor(0, 0, 200));
    // Beyond the last column nothing of the row is drawn.
    EXPECT_EQ(QColor(shot.pixel(200, h + h / 2)), QColor(255, 255, 255));
}
