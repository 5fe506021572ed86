// The property rows without a grid: text forms, input rules, ranges, factors,
// choices and the host's veto.

#include "controls/PropList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tvx::controls;

namespace {

// A host that records what it was offered and accepts unless told otherwise.
class RecordingHost : public IPropertyHost {
public:
    // Empty here because the tests add their rows by hand; the Supplier class further down
    // overrides it to hand in a row of its own.
    void GetProperties(EPropList&) override {}
    // A non-null newValue is an offer made before the variable is written, a null one the news
    // that a change was applied. Keeping two counters lets a test tell them apart. The answer is
    // accept in both cases.
    bool PropertyChanging(const void* property, const void* newValue) override
    {
        last = property;
        if (newValue)
            ++offers;
        else
            ++notifications;
        return accept;
    }
    // Compares addresses, so pointing disabled at a variable switches off the row bound to it. At
    // its default null, a row bound to a real variable counts as enabled.
    bool IsPropertyEnabled(const void* property) override { return property != disabled; }

    bool accept = true;
    const void* last = nullptr;
    const void* disabled = nullptr;
    int offers = 0;
    int notifications = 0;
};

// Types text into a row as the grid does: editing starts, the text is applied.
bool Type(EProperty* row, const std::string& text)
{
    // BeginEdit has to come first, since whether a text counts as changed is judged against the
    // text at the start of editing. The result is kept across EndEdit so that the caller gets the
    // answer of ApplyEdit itself.
    row->BeginEdit();
    const bool changed = row->ApplyEdit(text);
    row->EndEdit();
    return changed;
}

} // namespace

TEST(PropList, NumericTextForms)
{
    // A precision of -1 means none was given. Flag 1 groups the integer digits by threes, flag 2
    // selects the exponent form. The factor is applied before formatting: 0.5 with factor 10 and
    // unit "cm" gives 5, then a blank and the unit, "5 cm".
    struct Case {
        double value;
        double factor;
        int digits, precision, flags;
        const char* unit;
        const char* text;
    } cases[] = {
        {1.5, 1, 12, -1, 0, "", "1.5"},
        {2.0, 1, 12, -1, 0, "", "2"},
        {2.0, 1, 12, -1, 0, "mm", "2 mm"},
        {0.001, 1, 12, -1, 0, "", "0.001"},
        {-3.25, 1, 12, -1, 0, "", "-3.25"},
        {1234567.5, 1, 12, -1, 1, "", "1,234,567.5"},
        {-1234, 1, 10, -1, 1, "", "-1,234"},
        {123, 1, 10, -1, 1, "", "123"},
        {0.5, 10, 12, -1, 0, "cm", "5 cm"},
        {1.23456789, 1, 6, -1, 0, "", "1.23457"},  // float: six digits, rounded
        {25.4, 1, 12, -1, 0, "", "25.4"},          // not 25.3999999999
        {2.5, 1, 12, 3, 0, "", "2.5"},             // given precision, zeros dropped
        {1500, 1, 12, -1, 2, "", "1.500000e+03"},  // exponent form keeps its zeros
        {1500, 1, 12, 2, 2, "", "1.50e+03"},
        {1e20, 1, 12, -1, 0, "", "100000000000000000000"}, // no integer digit lost
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumeric(c.value, c.factor, c.digits, c.precision, c.flags, c.unit), c.text) << c.text;
}

TEST(PropList, NumericInputPerKind)
{
    // A range with min and max both 0 means no limit. Otherwise the upper end belongs to the
    // range: with 0..10 the text "10" is taken and "10.5" refused, not clipped to 10. A refused
    // text leaves the start value in stored.
    struct Case {
        char kind; // d double, f float, i int
        double start;
        double min, max;
        const char* typed;
        bool changed;
        double stored;
    } cases[] = {
        {'d', 3, 0, 0, "*2", true, 6},
        {'d', 3, 0, 0, "1e-3", true, 0.001},      // not a difference
        {'d', 3, 0, 0, "10/4", true, 2.5},
        {'d', 3, 0, 0, "2*4", true, 8},
        {'d', 3, 0, 0, "2+4", true, 6},
        {'d', 3, 0, 0, "9-4", true, 5},
        {'d', 3, 0, 0, "/2", true, 1.5},
        {'d', 3, 0, 0, "+-1", true, 2},           // current plus -1
        {'d', 3, 0, 0, "-1", true, -1},           // a plain number first
        {'d', 3, 0, 0, "1 000,5", true, 10005},   // blanks and grouping removed
        {'d', 3, 0, 0, "abc", false, 3},
        {'d', 3, 0, 0, "", false, 3},
        {'d', 3, 0, 0, "12abc", false, 3},        // junk after the number
        {'d', 3, 0, 0, "nan", false, 3},
        {'d', 3, 0, 0, "inf", false, 3},
        {'d', 3, 0, 0, "1e400", false, 3},        // overflow
        {'d', 3, 0, 0, "1e308*10", false, 3},
        {'d', 3, 0, 0, "1/0", false, 3},
        {'d', 3, 0, 10, "10", true, 10},
        {'d', 3, 0, 10, "10.5", false, 3},
        {'f', 1, 0, 0, "0.1", true, static_cast<double>(0.1f)},
        {'f', 1, 0, 0, "1e39", false, 1},         // beyond a float
        {'i', 5, 0, 0, "0x10", true, 16},
        {'i', 5, 0, 0, "0xFFFFFFFFF", false, 5},  // more than 32 bits
        {'i', 5, 0, 0, "0xg", false, 5},
        {'i', 5, 0, 100, "150", false, 5},
        {'i', 5, 0, 100, "100", true, 100},
        {'i', 5, 0, 0, "-7.9", true, -7},         // cut toward zero
        {'i', 5, 0, 0, "3e9", false, 5},          // does not fit the variable
        {'i', 5, 0, 0, "999999", true, 999999},   // any number with range 0..0
    };
    for (const Case& c : cases) {
        // Puts kind and typed text into each failure message of this pass, since the table rows
        // have no names.
        SCOPED_TRACE(std::string(1, c.kind) + " " + c.typed);
        // A new host and list for every case, so that offers counts the edits of this case alone.
        RecordingHost host;
        EPropList list;
        double d = c.start;
        // All three variables get the start value, but just the one matching the kind is bound to
        // the row and can change.
        float f = static_cast<float>(c.start);
        int i = static_cast<int>(c.start);
        // The casts to the base class are needed because a conditional expression wants one common
        // type, and the three Add calls return pointers to different row classes.
        EProperty* row = c.kind == 'd'   ? static_cast<EProperty*>(list.AddDouble(&host, "n", &d, "", c.min, c.max))
                         : c.kind == 'f' ? static_cast<EProperty*>(list.AddFloat(&host, "n", &f, "", c.min, c.max))
                                         : static_cast<EProperty*>(list.AddInt(&host, "n", &i, "", true, c.min, c.max));
        EXPECT_EQ(Type(row, c.typed), c.changed);
        // Widening a float to double is exact, so after typing "0.1" the value here is that of
        // 0.1f, not of the double 0.1. That is why the table spells the expected number as a cast.
        const double now = c.kind == 'd' ? d : c.kind == 'f' ? f : i;
        EXPECT_EQ(now, c.stored);
        // Parsing and range checks come before the host is asked: "1/0" or "150" in 0..100 must
        // produce no offer at all, while an accepted text produces exactly one.
        EXPECT_EQ(host.offers, c.changed ? 1 : 0);
    }
}

TEST(PropList, FactorsAndNamedValues)
{
    RecordingHost host;
    EPropList list;
    double mm = 25.4;
    double scale = 2, zero = 0;
    EPropertyDouble* row = list.AddDouble(&host, "width", &mm, "mm");
    row->factor = 0.5;
    // The row holds addresses for multiplier and divider, so scale and zero must live as long as
    // the row uses them. Here the total factor is 0.5 x 2 = 1, which makes the shown and the
    // stored number equal.
    row->multiplier = &scale; // shown as 25.4 x 0.5 x 2
    EXPECT_EQ(row->GetTextValue(), "25.4 mm");
    EXPECT_TRUE(Type(row, "*2"));   // the shown number doubles
    EXPECT_DOUBLE_EQ(mm, 50.8);
    row->divider = &zero;           // a factor of 0 never divides
    // Turning the typed 10 back into a stored value is impossible with a zero in the factor, so
    // the edit is refused and mm keeps 50.8.
    EXPECT_FALSE(Type(row, "10"));
    EXPECT_DOUBLE_EQ(mm, 50.8);

    int level = -1;
    EPropertyInt* named = list.AddInt(&host, "level", &level);
    // A named value replaces the number in the row's text: -1 reads "Auto", while 3, which has no
    // name, is shown as "3" below.
    named->namedValues.push_back({-1, "Auto"});
    EXPECT_EQ(named->GetTextValue(), "Auto");
    EXPECT_FALSE(Type(named, "Auto")); // the text at the start: nothing to do
    EXPECT_TRUE(Type(named, "3"));
    EXPECT_EQ(named->GetTextValue(), "3");
}

TEST(PropList, HostVetoAndNotification)
{
    RecordingHost host, notified;
    EPropList list;
    std::string text = "a";
    EPropertyString* row = list.AddString(&host, "t", &text);
    host.accept = false;
    EXPECT_FALSE(Type(row, "b"));
    EXPECT_EQ(text, "a");
    // The host recognises a property by the address of the bound variable, and it was asked even
    // though it then refused.
    EXPECT_EQ(host.last, &text);
    host.accept = true;
    // accept is true again, so a false result can come just from the unchanged text and not from a
    // veto.
    EXPECT_FALSE(Type(row, "a")); // unchanged text: not offered
    EXPECT_TRUE(Type(row, "b"));
    EXPECT_EQ(text, "b");

    // Rows supplied through another host tell the notified one.
    class Supplier : public RecordingHost {
    public:
        // The row is bound to the supplier itself as its host, so offers go there, while the other
        // host passed to AddHostProperties hears of applied changes.
        void GetProperties(EPropList& l) override { l.AddInt(this, "x", &x); }
        int x = 1;
    } supplier;
    list.AddHostProperties(&notified, &supplier);
    // Index -1 wraps round to the last row, which is the one the supplier has just added.
    EProperty* x = list.GetProperty(-1);
    EXPECT_EQ(x->NotifiedHost(), &notified);
    // A row added directly to the list has a host to ask but none to notify.
    EXPECT_EQ(row->NotifiedHost(), nullptr);
    // Reaches the host as PropertyChanging with a null value, which RecordingHost counts as a
    // notification and not as an offer.
    x->NotifyApplied();
    EXPECT_EQ(notified.notifications, 1);

    // Affects the text row alone. Row x asks the supplier, whose own disabled pointer is still
    // null.
    host.disabled = &text;
    EXPECT_FALSE(row->IsEnabled());
    EXPECT_TRUE(x->IsEnabled());
}

TEST(PropList, ColourCheckComboTextblock)
{
    RecordingHost host;
    EPropList list;
    PropColor colour = MakePropColor(1, 2, 3);
    EPropertyColor* c = list.AddColor(&host, "c", &colour);
    EXPECT_EQ(c->GetTextValue(), "1,2,3");
    // Three parts from 0 to 255, separated by blanks or commas; a bad part, a missing one or
    // trailing junk refuses the whole text. The entries run in order on one variable: the last is
    // unchanged because "10, 20, 30" was stored two steps before.
    struct {
        const char* typed;
        bool changed;
    } colours[] = {{"255 0 0", true}, {"256 0 0", false}, {"0,-1,0", false}, {"1,2", false},
                   {"10, 20, 30", true}, {"10,20,30x", false}, {"10,20,30", false} /* same colour */};
    for (auto& t : colours)
        EXPECT_EQ(Type(c, t.typed), t.changed) << t.typed;
    EXPECT_EQ(colour, MakePropColor(10, 20, 30));

    uint8_t flag = 0;
    EPropertyCheck* check = list.AddCheck(&host, "k", &flag);
    EXPECT_TRUE(check->OnSpace());
    EXPECT_EQ(flag, 1);
    // Toggling by code asks the host just as an edit does, so a veto leaves the flag at 1.
    host.accept = false;
    EXPECT_FALSE(check->Toggle());
    EXPECT_EQ(flag, 1);
    host.accept = true;

    // Starts at 7, a value none of the choices will have. AddString returns the combo, which
    // allows the chain. Without an explicit value a choice takes its index, so "Low Light" stands
    // for 1, while "Other" at index 2 is given 9.
    int choice = 7;
    EPropertyCombo* combo = list.AddCombo(&host, "m", &choice)->AddString("Normal")->AddString("Low Light");
    combo->AddString("Other", 9);
    EXPECT_EQ(combo->GetTextValue(), ""); // no choice has 7
    EXPECT_TRUE(combo->Choose(1));
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(combo->GetTextValue(), "Low Light");
    EXPECT_FALSE(combo->Choose(1)); // same value: not offered
    // Choose takes the index of a choice, not its value: index 2 stores 9. Index 3 is past the
    // last of the three choices and is refused.
    EXPECT_TRUE(combo->Choose(2));
    EXPECT_EQ(choice, 9);
    EXPECT_FALSE(combo->Choose(3));

    std::string block = "one\r\ntwo";
    EPropertyTextblock* tb = list.AddTextblock(&host, "b", &block);
    // Each line-break character is shown as its own "<>", so \r\n gives two of them. The editor
    // gets the real text, and a commit drops the \r: "a\r\nb\r\n" is stored as "a\nb\n".
    EXPECT_EQ(tb->GetTextValue(), "one<><>two");
    EXPECT_EQ(tb->EditorText(), "one\r\ntwo");
    EXPECT_TRUE(tb->CommitEditorText("a\r\nb\r\n"));
    EXPECT_EQ(block, "a\nb\n");

    // All eight places are filled and there is no terminating zero, so the row has to stop at the
    // given size of 3 and must not look for the end of the string.
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(list.AddCharString(&host, "s", buffer, 3)->GetTextValue(), "abc");
    // The host has disabled nothing here, so it is the character buffer row itself that refuses
    // editing.
    EXPECT_FALSE(list.GetProperty(-1)->IsEnabled());
}

TEST(PropList, PagesAndLookups)
{
    RecordingHost host;
    EPropList list;
    EXPECT_EQ(list.GetProperty(0), nullptr); // empty list: no row, no crash
    EXPECT_EQ(list.PropertyCount(), 0);
    // Without pages there is nothing to select, and the current page stays at -1.
    list.SetCurrentPage(3);
    EXPECT_EQ(list.GetCurrentPage(), -1);
    int a = 0, b = 0;
    list.AddInt(&host, "a", &a);
    // Fatal on failure, because the next line dereferences page 0. Adding a row to an empty list
    // creates the page "Default", which does not count as an explicit page.
    ASSERT_EQ(list.PageCount(), 1);
    EXPECT_EQ(list.GetPage(0)->name, "Default");
    EXPECT_FALSE(list.HasExplicitPages());
    // The new page becomes the current one, and rows added from here on go to it.
    list.AddPage("Second");
    EXPECT_TRUE(list.HasExplicitPages());
    EXPECT_EQ(list.GetCurrentPage(), 1);
    EXPECT_EQ(list.GetProperty(0), nullptr); // the new page is empty
    list.AddInt(&host, "b", &b);
    list.AddSeparator(&host, "");
    EXPECT_EQ(list.GetProperty(-1)->FixedHeight(), 5);
    // The page holds two rows, "b" and the separator, so index 2 becomes 2 mod 2 = 0.
    EXPECT_EQ(list.GetProperty(2)->GetName(), "b"); // modulo the count
    // Page numbers wrap like row numbers: with two pages, -1 gives 1 and 4 gives 0.
    list.SetCurrentPage(-1);
    EXPECT_EQ(list.GetCurrentPage(), 1);
    list.SetCurrentPage(4);
    EXPECT_EQ(list.GetCurrentPage(), 0);
    list.SetText("hello");
    // Drops the pages, the current page and the list's own text; rows can be added again
    // afterwards, as the sorting part does.
    list.Clear();
    EXPECT_EQ(list.PageCount(), 0);
    EXPECT_EQ(list.GetCurrentPage(), -1);
    EXPECT_EQ(list.GetText(), "");

    // Sorting: numbers compare as numbers, otherwise texts.
    std::string s1 = "b", s2 = "a";
    int n1 = 10, n2 = 9;
    EProperty* t1 = list.AddString(&host, "1", &s1);
    EProperty* t2 = list.AddString(&host, "2", &s2);
    EProperty* i1 = list.AddInt(&host, "3", &n1);
    EProperty* i2 = list.AddInt(&host, "4", &n2);
    EXPECT_TRUE(t1->IsGreaterThan(t2));
    EXPECT_FALSE(t2->IsGreaterThan(t1));
    EXPECT_TRUE(i1->IsGreaterThan(i2)); // 10 > 9, though "10" < "9"
    // A missing row ranks below an existing one, so a comparison with null is allowed.
    EXPECT_TRUE(i2->IsGreaterThan(nullptr));
}
