#pragma once
// The rows of the property grid and the list that holds them, without any
// widget: each row knows its value (the address of a variable of its host),
// its text form, its input rules and which in-place tools the grid gives it;
// the grid (PropCtrl.h) draws the rows and runs their editors and dialogs.
//
// A row never owns its value. Every change is offered to the host first
// (IPropertyHost::PropertyChanging with the variable's address and the new
// value) and written into the variable only when the host accepts.
//
// Numbers are read and shown with '.' as the decimal point whatever the
// process locale says (the station runs with LC_NUMERIC "C").

#include <QFont>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx::controls {

class EPropList;
class EProperty;

// Supplies and guards the values of a grid.
class IPropertyHost {
public:
    virtual ~IPropertyHost() = default;
    // Adds the host's rows with the factory operations of EPropList.
    virtual void GetProperties(EPropList& list) = 0;
    // True lets the row store newValue into the variable at property. After
    // an edit has been applied, the row's notified host is called with a null
    // newValue.
    virtual bool PropertyChanging(const void* property, const void* newValue) = 0;
    // False shows the row disabled.
    virtual bool IsPropertyEnabled(const void* property) = 0;
};

// Hears about the user's changes.
class IPropertyChangeListener {
public:
    virtual ~IPropertyChangeListener() = default;
    virtual void PropertiesChanged() = 0;
    // Drawn in the list when the current page has no row.
    virtual std::string GetEmptyText() = 0;
};

// Gives a numeric row its display factor and unit at each use.
class IUnitProvider {
public:
    virtual ~IUnitProvider() = default;
    virtual double GetFactor(std::string& unit) = 0;
};

// A colour as the station stores it: 0x00BBGGRR.
using PropColor = uint32_t;
inline constexpr PropColor MakePropColor(int r, int g, int b)
{
    return static_cast<PropColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int PropRed(PropColor c) { return c & 0xFF; }
inline constexpr int PropGreen(PropColor c) { return (c >> 8) & 0xFF; }
inline constexpr int PropBlue(PropColor c) { return (c >> 16) & 0xFF; }

// Layout constants shared by the rows and the grid.
inline constexpr int kPropGap = 4;          // between icon, text and button
inline constexpr int kPropButtonWidth = 20; // the "..." button
inline constexpr int kPropGlyphSize = 13;   // check box and colour swatch
// Control ids of the in-place controls: the edit, a row's button (or spin
// control), and a choice row's menu items from 602 on.
inline constexpr int kPropIdFirst = 600;
inline constexpr int kPropIdEdit = 600;
inline constexpr int kPropIdButton = 601;
inline constexpr int kPropIdMenuFirst = 602;
inline constexpr int kPropIdLast = 700;

class EProperty {
public:
    enum class Kind {
        String, CharString, Textblock, Double, Float, Int, Spin,
        Font, Color, Check, Combo, File, Dir, Separator,
    };

    EProperty(IPropertyHost* host, std::string name, void* value, bool enabled);
    virtual ~EProperty() = default;
    EProperty(const EProperty&) = delete;
    EProperty& operator=(const EProperty&) = delete;

    virtual Kind GetKind() const = 0;
    const std::string& GetName() const { return name_; }

    // True when the row has a value, was created enabled and the host agrees.
    virtual bool IsEnabled() const;
    virtual bool IsSelectable() const { return true; }
    // The text the value cell shows.
    virtual std::string GetTextValue() const { return "Please override GetTextValue() in your EIconTextButtonProperty class"; }
    // An in-place edit while selected; a "..." button while selected.
    virtual bool IsEditable() const { return false; }
    virtual bool HasButton() const { return false; }
    // Width of the icon drawn before the text (0: none).
    virtual int GetIconWidth() const { return 0; }
    // A fixed row height, or -1 for the text rule (text height + 6).
    virtual int FixedHeight() const { return -1; }

    // Editing state: set while the row is the grid's selected row. The text
    // at the start of editing decides whether an edit changed anything.
    void BeginEdit();
    void EndEdit();
    bool IsEditing() const { return editing_; }
    const std::string& TextAtEditStart() const { return editStartText_; }
    // Applies the in-place edit's text; true when the value changed.
    virtual bool ApplyEdit(const std::string& editText) { (void)editText; return false; }
    // The space key on the selected row; true when the value changed.
    virtual bool OnSpace() { return false; }

    // For sorting: a number when the kind has one, else the sort text.
    virtual bool GetNumericValue(double& value) const { (void)value; return false; }
    virtual std::string GetSortText() const { return {}; }
    bool IsGreaterThan(const EProperty* other) const;

    EProperty* SetComment(std::string comment) { comment_ = std::move(comment); return this; }
    const std::string& GetComment() const { return comment_; }

    IPropertyHost* Host() const { return host_; }
    IPropertyHost* NotifiedHost() const { return notifiedHost_; }
    void* ValueAddress() const { return value_; }
    // Tells the notified host, if any, that an edit was applied.
    void NotifyApplied() const;

    // Layout state kept by the grid.
    QRect rect;
    int level = 0;
    bool expanded = false;
    bool hasChildren = false;
    QRect glyphRect;
    int alignment = 0; // 0 left, 1 centred, 2 right

protected:
    friend class EPropList;
    // Offers newValue for the variable var; writes it and answers true when
    // the host accepts.
    template <typename T>
    bool Offer(T& var, const T& newValue)
    {
        if (!host_ || !host_->PropertyChanging(&var, &newValue))
            return false;
        var = newValue;
        return true;
    }

    std::string name_;
    bool enabled_;
    bool editing_ = false;
    IPropertyHost* host_;
    IPropertyHost* notifiedHost_ = nullptr;
    void* value_;
    std::string comment_;
    std::string editStartText_;
};

// Text rows: text, file and folder (the file and folder rows add a "...").
class EPropertyString : public EProperty {
public:
    EPropertyString(IPropertyHost* host, std::string name, std::string* value, bool enabled, Kind kind = Kind::String);
    Kind GetKind() const override { return kind_; }
    std::string GetTextValue() const override;
    bool IsEditable() const override { return true; }
    bool HasButton() const override { return kind_ != Kind::String; }
    bool ApplyEdit(const std::string& editText) override;
    std::string GetSortText() const override { return GetTextValue(); }
    // A value chosen with the row's dialog (file, folder).
    bool OfferText(const std::string& text);
    std::string* Value() const { return static_cast<std::string*>(value_); }
    // The open-file dialog's filter of a file row ("Name|*.x|...||").
    std::string filter;

private:
    Kind kind_;
};

class EPropertyCharString : public EProperty {
public:
    EPropertyCharString(IPropertyHost* host, std::string name, const char* value, int length);
    Kind GetKind() const override { return Kind::CharString; }
    bool IsEnabled() const override { return false; }
    std::string GetTextValue() const override;
    std::string GetSortText() const override { return GetTextValue(); }

private:
    int length_;
};

// Multi-line text, edited in a popup; line ends show as "<>".
class EPropertyTextblock : public EProperty {
public:
    EPropertyTextblock(IPropertyHost* host, std::string name, std::string* value, bool enabled);
    Kind GetKind() const override { return Kind::Textblock; }
    std::string GetTextValue() const override;
    bool HasButton() const override { return true; }
    std::string GetSortText() const override { return GetTextValue(); }
    // What the popup editor shows: carriage returns removed, each line feed
    // written as carriage return and line feed.
    std::string EditorText() const;
    // The popup's OK: carriage returns removed, offered to the host.
    bool CommitEditorText(const std::string& text);
    std::string* Value() const { return static_cast<std::string*>(value_); }
};

// The numeric rows: double, float, integer and spin.
class ENumericProperty : public EProperty {
public:
    struct NamedValue {
        double value;
        std::string text;
    };
    ENumericProperty(IPropertyHost* host, std::string name, void* value, std::string unit, double min, double max,
                     bool enabled);

    std::string GetTextValue() const override;
    bool IsEditable() const override { return true; }
    bool ApplyEdit(const std::string& editText) override;
    bool GetNumericValue(double& value) const override;

    virtual double GetValue() const = 0;
    // Offers value (already checked against the range) to the host.
    virtual bool SetValue(double value) = 0;
    virtual int GetDigits() const = 0;
    // The factor between the stored and the shown number.
    double GetDisplayFactor() const;
    // Reads an input text as the grid does: nothing when it matches no form,
    // is not finite, or the factor is 0.
    std::optional<double> ParseInput(const std::string& editText) const;

    // Fixed at construction by the factory's caller.
    std::vector<NamedValue> namedValues;
    double factor = 1;
    double* multiplier = nullptr;
    double* divider = nullptr;
    IUnitProvider* unitProvider = nullptr;
    int flags = 0; // bit 0: group digits in threes; bit 1: exponent form
    int precision = -1;
    double minimum, maximum;

protected:
    std::string unit_;
};

class EPropertyDouble : public ENumericProperty {
public:
    EPropertyDouble(IPropertyHost* host, std::string name, double* value, std::string unit, double min, double max,
                    bool enabled);
    Kind GetKind() const override { return Kind::Double; }
    double GetValue() const override;
    bool SetValue(double value) override;
    int GetDigits() const override { return 12; }
};

class EPropertyFloat : public ENumericProperty {
public:
    EPropertyFloat(IPropertyHost* host, std::string name, float* value, std::string unit, double min, double max,
                   bool enabled);
    Kind GetKind() const override { return Kind::Float; }
    double GetValue() const override;
    bool SetValue(double value) override;
    int GetDigits() const override { return 6; }
};

class EPropertyInt : public ENumericProperty {
public:
    EPropertyInt(IPropertyHost* host, std::string name, int* value, std::string unit, bool enabled, int min, int max);
    Kind GetKind() const override { return Kind::Int; }
    double GetValue() const override;
    bool SetValue(double value) override;
    int GetDigits() const override { return 10; }
    // The spin control's step: value + delta offered to the host.
    bool Step(int delta);
};

class EPropertySpin : public EPropertyInt {
public:
    using EPropertyInt::EPropertyInt;
    Kind GetKind() const override { return Kind::Spin; }
};

class EPropertyFont : public EProperty {
public:
    EPropertyFont(IPropertyHost* host, std::string name, QFont* value);
    Kind GetKind() const override { return Kind::Font; }
    std::string GetTextValue() const override;
    bool HasButton() const override { return true; }
    std::string GetSortText() const override { return GetTextValue(); }
    // The font dialog's choice, offered as its description.
    bool OfferFont(const QFont& font);
    QFont* Value() const { return static_cast<QFont*>(value_); }
};

class EPropertyColor : public EProperty {
public:
    EPropertyColor(IPropertyHost* host, std::string name, PropColor* value, bool enabled);
    Kind GetKind() const override { return Kind::Color; }
    std::string GetTextValue() const override;
    bool IsEditable() const override { return true; }
    bool HasButton() const override { return true; }
    int GetIconWidth() const override { return kPropGlyphSize; }
    bool ApplyEdit(const std::string& editText) override;
    // The colour dialog's choice; applied only when it differs.
    bool OfferColor(PropColor color);
    PropColor* Value() const { return static_cast<PropColor*>(value_); }
};

class EPropertyCheck : public EProperty {
public:
    EPropertyCheck(IPropertyHost* host, std::string name, uint8_t* value);
    Kind GetKind() const override { return Kind::Check; }
    std::string GetTextValue() const override { return {}; }
    int GetIconWidth() const override { return kPropGlyphSize; }
    int FixedHeight() const override { return 19; }
    bool OnSpace() override { return Toggle(); }
    bool Toggle();
    bool IsChecked() const { return value_ && *static_cast<uint8_t*>(value_) != 0; }
    bool GetNumericValue(double& value) const override;
};

class EPropertyCombo : public EProperty {
public:
    struct Choice {
        std::string text;
        int value;
    };
    EPropertyCombo(IPropertyHost* host, std::string name, int* value);
    Kind GetKind() const override { return Kind::Combo; }
    std::string GetTextValue() const override;
    bool HasButton() const override { return true; }
    std::string GetSortText() const override { return GetTextValue(); }
    // A choice whose value is the number of choices before it.
    EPropertyCombo* AddString(std::string text);
    EPropertyCombo* AddString(std::string text, int value);
    const std::vector<Choice>& Choices() const { return choices_; }
    // The menu's item index: offers its value when it differs from the
    // variable; true when the host accepted.
    bool Choose(int index);
    int* Value() const { return static_cast<int*>(value_); }

private:
    std::vector<Choice> choices_;
};

class EPropertySeparator : public EProperty {
public:
    EPropertySeparator(IPropertyHost* host, std::string name);
    Kind GetKind() const override { return Kind::Separator; }
    bool IsSelectable() const override { return false; }
    std::string GetTextValue() const override { return {}; }
    int FixedHeight() const override { return name_.empty() ? 5 : 19; }
};

// The rows in pages. The first row added to a list without pages makes the
// page "Default", and then the grid shows no page tabs.
class EPropList {
public:
    struct Page {
        std::string name;
        int image = -1;
        std::vector<std::unique_ptr<EProperty>> properties;
    };

    EPropList() = default;
    virtual ~EPropList() = default;
    EPropList(const EPropList&) = delete;
    EPropList& operator=(const EPropList&) = delete;

    virtual EProperty* AddProperty(std::unique_ptr<EProperty> property);
    EPropertyString* AddString(IPropertyHost* host, const std::string& name, std::string* value, bool enabled = true);
    EPropertyCharString* AddCharString(IPropertyHost* host, const std::string& name, const char* value, int length = 0);
    EPropertyDouble* AddDouble(IPropertyHost* host, const std::string& name, double* value, const std::string& unit = {},
                               double min = 0, double max = 0, bool enabled = true);
    EPropertyFloat* AddFloat(IPropertyHost* host, const std::string& name, float* value, const std::string& unit = {},
                             double min = 0, double max = 0, bool enabled = true);
    EPropertyInt* AddInt(IPropertyHost* host, const std::string& name, int* value, const std::string& unit = {},
                         bool enabled = true, int min = 0, int max = 0);
    EPropertySpin* AddSpin(IPropertyHost* host, const std::string& name, int* value, const std::string& unit = {},
                           bool enabled = true, int min = 0, int max = 0);
    EPropertyFont* AddFont(IPropertyHost* host, const std::string& name, QFont* value);
    EPropertyColor* AddColor(IPropertyHost* host, const std::string& name, PropColor* value, bool enabled = true);
    EPropertyCheck* AddCheck(IPropertyHost* host, const std::string& name, uint8_t* value);
    EPropertyTextblock* AddTextblock(IPropertyHost* host, const std::string& name, std::string* value,
                                     bool enabled = true);
    EPropertyCombo* AddCombo(IPropertyHost* host, const std::string& name, int* value);
    EPropertyString* AddFile(IPropertyHost* host, const std::string& name, std::string* value,
                             const std::string& filter);
    EPropertySeparator* AddSeparator(IPropertyHost* host, const std::string& name);
    EPropertyString* AddDir(IPropertyHost* host, const std::string& name, std::string* value);
    // Rows of supplier, told to notified after each applied edit.
    void AddHostProperties(IPropertyHost* notified, IPropertyHost* supplier);
    void AddPage(const std::string& name, int image = -1);
    void SetText(const std::string& text) { text_ = text; }
    const std::string& GetText() const { return text_; }
    void Clear();

    void SetCurrentPage(int index);
    int GetCurrentPage() const { return current_; }
    bool HasExplicitPages() const { return explicitPages_; }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    const Page* GetPage(int index) const;
    // The row at index of the current page, modulo the row count (negative
    // from the end); null when the page is empty or there is none.
    EProperty* GetProperty(int index) const;
    int PropertyCount() const;

private:
    template <typename T>
    T* Add(std::unique_ptr<T> row)
    {
        T* raw = row.get();
        AddProperty(std::move(row));
        return raw;
    }

    int current_ = -1;
    std::vector<std::unique_ptr<Page>> pages_;
    bool explicitPages_ = false;
    int level_ = 0;
    std::vector<IPropertyHost*> notifiedHosts_;
    std::string text_;
};

// The numeric text of a row (the grid's rules): named values, display
// factor, exponent or fixed form, trailing zeros dropped, grouping, unit.
std::string FormatNumeric(double value, double displayFactor, int digits, int precision, int flags,
                          const std::string& unit);

} // namespace tvx::controls
