/*
 * Shows the station's settings in one form, fills it from the profile and writes it back on OK.
 * Static tables tie control ids to profile keys, and the constructor, Load, ValidateNumbers and
 * Save walk them, so a new row there needs no code of its own. Both print sizes share one set of
 * boxes: sizes_ holds their values, current_ says which is on show, and ReadSize and WriteSize
 * move values between boxes and entry. Nothing reaches the profile until OnOK has validated the
 * numbers and calls Save.
 */
#include "station/PropertiesDlg.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/TranslateWindow.h"
#include "controls/FileDialogs.h"
#include "controls/PropCtrl.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Printer.h"
#include "station/CtrlBar.h"
#include "station/StationFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tvx::station {

namespace {

namespace pk = profile;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A setting edited and stored as plain text. The key is a reference, so a row points at the
// profile's own key object, which must outlive the table.
struct TextField {
    int id;
    const char* label;
    const pk::TextKey& key;
};
// The order of the rows is their order on the form. The constructor picks the rows with browse and
// clear buttons by id, so moving a row is harmless, but a new path field needs a branch there for
// its button.
const TextField kTextFields[] = {
    {CPropertiesDlg::IDC_DATABASE_PATH, "Directory Database", pk::program::DatabasePathSettings},
    {CPropertiesDlg::IDC_APPLICATION_PATH, "Directory Programma", pk::program::ApplicationPathSettings},
    {CPropertiesDlg::IDC_EMAIL_PATH, "Directory salvataggio E-Mail", pk::program::EmailPath},
    {CPropertiesDlg::IDC_TEMPLATE_NAME, "Nome file grafica", pk::program::TemplateNameSettings},
    {CPropertiesDlg::IDC_START_IMAGE, "Immagine o Video inizo ciclo", pk::program::StartImage},
    {CPropertiesDlg::IDC_OPERATOR, "Operatore", pk::program::OperatorSettings},
    {CPropertiesDlg::IDC_SERVER, "Server", pk::program::ServerName},
    {CPropertiesDlg::IDC_GRABBER, "Grabber", pk::program::GrabberName},
    {CPropertiesDlg::IDC_SPOOLER_ID, "Spooler ID", pk::print::SpoolerID},
    {CPropertiesDlg::IDC_ANIMATION_MAX, "Intervallo Animazione", pk::program::AnimationRangeMaxSettings},
    {CPropertiesDlg::IDC_ANIMATION_MIN, "Intervallo Animazione", pk::program::AnimationRangeMin},
};

// Integer fields; min > max means no range.
struct IntField {
    int id;
    const char* label;
    const pk::IntKey& key;
    int min, max;
};
// Both limits are allowed values: the preview count takes -1 and 16 but refuses -2 and 17. The
// first row, with 1 and 0, takes any int.
const IntField kIntFields[] = {
    {CPropertiesDlg::IDC_MAX_TIME_DELTA, "Differenza temporale massima (sec.)", pk::program::MaxTimeDelta, 1, 0},
    {CPropertiesDlg::IDC_FONT_SIZE, "Dimensioni", pk::program::FontSize, 0, 10000},
    {CPropertiesDlg::IDC_NUM_PREVIEW, "Display di preview", pk::program::NumPreviewDisplay, -1, 16},
    {CPropertiesDlg::IDC_MAIN_DX, "Device DX Principale", pk::program::MainDXDevice, 0, 64},
    {CPropertiesDlg::IDC_PRINTER_DX, "Device DX Stampante", pk::program::PrinterDXDevice, 0, 64},
    {CPropertiesDlg::IDC_WALL_DX, "Device DX Video Wall", pk::program::VideoWallDXDevice, 0, 64},
};

// A setting stored as 0 or 1; on loading, any nonzero value shows as ticked.
struct CheckField {
    int id;
    const char* label;
    const pk::IntKey& key;
};
const CheckField kCheckFields[] = {
    {CPropertiesDlg::IDC_POWER_OFF, "Spegimento sistema alla fine", pk::program::PowerOffAfterShutdown},
    {CPropertiesDlg::IDC_WALL_ANIMATE, "Animazione su Video Wall", pk::program::VideoWallAnimate},
    {CPropertiesDlg::IDC_SINGLE_DEVICE, "Usa device unico per VideoWall", pk::program::SingleDeviceVideoWall},
    {CPropertiesDlg::IDC_COPY_TO_RGB, "Forza Stampa in RGB", pk::program::CopyToRGB},
    {CPropertiesDlg::IDC_SRGB_PRINT, "Stampa In sRGB", pk::print::SRgbPrint},
};

// The position in this array is the value stored for the label corner, so bottom left is 2.
// kCornerLabels has to keep the same order, and reordering both would change the meaning of
// settings already stored.
const int kCorners[] = {CPropertiesDlg::IDC_CORNER_TOP_LEFT, CPropertiesDlg::IDC_CORNER_TOP_RIGHT,
                        CPropertiesDlg::IDC_CORNER_BOTTOM_LEFT, CPropertiesDlg::IDC_CORNER_BOTTOM_RIGHT};
const char* const kCornerLabels[] = {"Sinistra Alto", "Destra Alto", "Sinistra Basso", "Destra Basso"};

// The option boxes of a print size.
struct SizeOption {
    int id;
    const char* label;
};
// This table only creates the boxes. Their values are moved by name in Load, ReadSize, WriteSize
// and Save, so a new option needs a line in each of them and a field in PrintSize.
const SizeOption kSizeOptions[] = {
    {CPropertiesDlg::IDC_SPLIT, "Dividi foglio"},  {CPropertiesDlg::IDC_SUPPRESS_BORDER, "Elimina bordi bianchi"},
    {CPropertiesDlg::IDC_LAMINATE, "Lamina"},      {CPropertiesDlg::IDC_MIRROR, "Specchia"},
    {CPropertiesDlg::IDC_SEND_MAIL, "Mail"},       {CPropertiesDlg::IDC_QR, "QR"},
};

// An integer as typed: blanks around an optional sign and decimal digits,
// within the int range.
bool ParseInt(const QString& text, long& out)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return false;
    // Parsed as long long, so a value just beyond int is seen as too large instead of being cut to
    // fit.
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    // Refuses text without digits, text with a rest and numbers outside int: "12x" stops at the x,
    // and 2147483648 is one above INT_MAX. out is left untouched on failure.
    if (end == p || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<long>(v);
    return true;
}

} // namespace

// Builds all controls but loads no values; that happens in OnInitDialog. frame may be null, in
// which case OK skips the refresh of the print buttons.
CPropertiesDlg::CPropertiesDlg(IStationFrame* frame, QWidget* parent) : controls::CBaseDlg(parent), frame_(frame)
{
    setObjectName("103");
    setWindowTitle("Impostazioni");
    setModal(true);

    auto* fields = new QGridLayout;
    int row = 0;
    // Places label and edit in the current row without advancing it, so that buttons added next
    // land beside the edit. The loops below advance row themselves.
    auto addEdit = [&](int id, const char* label) {
        auto* l = new QLabel(label, this);
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        l->setBuddy(e);
        fields->addWidget(l, row, 0);
        fields->addWidget(e, row, 1);
        return e;
    };
    auto addButton = [&](int id, const char* text, int column) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        b->setMaximumWidth(32);
        fields->addWidget(b, row, column);
        return b;
    };
    for (const TextField& f : kTextFields) {
        addEdit(f.id, f.label);
        // The three folder fields share one handler; the id captured by value tells ChooseFolder
        // which edit to fill.
        if (f.id == IDC_DATABASE_PATH || f.id == IDC_APPLICATION_PATH || f.id == IDC_EMAIL_PATH) {
            const int button = f.id == IDC_DATABASE_PATH      ? IDC_DATABASE_BROWSE
                               : f.id == IDC_APPLICATION_PATH ? IDC_APPLICATION_BROWSE
                                                              : IDC_EMAIL_BROWSE;
            connect(addButton(button, "...", 2), &QPushButton::clicked, this, [this, id = f.id] { ChooseFolder(id); });
        } else if (f.id == IDC_TEMPLATE_NAME) {
            connect(addButton(IDC_TEMPLATE_BROWSE, "...", 2), &QPushButton::clicked, this,
                    [this] { ChooseFile(IDC_TEMPLATE_NAME, "Template|*.mtt|Tutti i file|*.*||"); });
            connect(addButton(IDC_TEMPLATE_CLEAR, "X", 3), &QPushButton::clicked, this,
                    [this] { static_cast<QLineEdit*>(Control(IDC_TEMPLATE_NAME))->clear(); });
        } else if (f.id == IDC_START_IMAGE) {
            connect(addButton(IDC_START_BROWSE, "...", 2), &QPushButton::clicked, this, [this] {
                ChooseFile(IDC_START_IMAGE, "Foto|*.tif;*.jpg;*.bmp;*.pcx;*.tga;*.pcd|Video|*.avi;*.mpg||");
            });
            connect(addButton(IDC_START_CLEAR, "X", 3), &QPushButton::clicked, this,
                    [this] { static_cast<QLineEdit*>(Control(IDC_START_IMAGE))->clear(); });
        }
        ++row;
    }
    for (const IntField& f : kIntFields) {
        addEdit(f.id, f.label);
        ++row;
    }
    auto* rotationLabel = new QLabel("Ruota Display", this);
    auto* rotation = new QComboBox(this);
    rotation->setObjectName(QString::number(IDC_WALL_ROTATION));
    // The index is what gets stored, not the angle: 180 is saved as 2. The entries must stay in
    // this order.
    rotation->addItems({"0", "90", "180", "270"});
    fields->addWidget(rotationLabel, row, 0);
    fields->addWidget(rotation, row, 1);
    ++row;

    auto* checks = new QVBoxLayout;
    for (const CheckField& f : kCheckFields) {
        auto* c = new QCheckBox(f.label, this);
        c->setObjectName(QString::number(f.id));
        checks->addWidget(c);
    }
    auto* corner = new QGroupBox("Posizione etichetta", this);
    auto* cornerLayout = new QVBoxLayout(corner);
    // Radio buttons with the same parent exclude each other, so the group box is what keeps the
    // choice to one corner.
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(kCornerLabels[i], corner);
        r->setObjectName(QString::number(kCorners[i]));
        cornerLayout->addWidget(r);
    }
    checks->addWidget(corner);

    auto* print = new QGroupBox("Stampa", this);
    auto* printLayout = new QVBoxLayout(print);
    selector_ = new QComboBox(print);
    selector_->setObjectName(QString::number(IDC_PRINT_SIZE));
    // Editable so that the operator can rename the print button in place. NoInsert keeps Enter
    // from adding the typed text as a third entry, since the index must stay 0 or 1 to select an
    // element of sizes_.
    selector_->setEditable(true);
    selector_->setInsertPolicy(QComboBox::NoInsert);
    printLayout->addWidget(selector_);
    papers_ = new QListWidget(print);
    papers_->setObjectName(QString::number(IDC_PAPERS));
    printLayout->addWidget(papers_);
    for (const SizeOption& o : kSizeOptions) {
        auto* c = new QCheckBox(o.label, print);
        c->setObjectName(QString::number(o.id));
        printLayout->addWidget(c);
    }
    // The label typed for the size on show belongs to that size.
    connect(selector_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited reports typing only, not text set by the program. The label goes straight
        // into sizes_, because ReadSize does not collect it and FillSelector would otherwise bring
        // back the old one.
        if (!filling_)
            sizes_[static_cast<size_t>(current_)].label = text.toStdString();
    });
    connect(selector_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and refilling the list also changes the index, to -1 when it is empty. Without
        // the flag, FillSelector would call SelectPrintSize again from within itself.
        if (!filling_ && index >= 0)
            SelectPrintSize(index);
    });

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Annulla", this);
    cancel->setObjectName("2");
    connect(ok, &QPushButton::clicked, this, &CPropertiesDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CPropertiesDlg::OnCancel);

    auto* columns = new QHBoxLayout;
    columns->addLayout(fields, 3);
    columns->addLayout(checks, 1);
    columns->addWidget(print, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);
}

QWidget* CPropertiesDlg::Control(int id) const
{
    // The search is recursive, so controls inside the group boxes are found too. An unknown id
    // gives null and callers cast the result unchecked; each id in the tables therefore needs a
    // control of the matching class.
    return findChild<QWidget*>(QString::number(id));
}

// Packs the ticked papers into a bit mask in which list row k is bit k + 1. Rows 0 and 2 ticked,
// no split and a previous mask of 1 give 1 + 2 + 8 = 11; the 1 is bit 0, carried over from before.
int CPropertiesDlg::EncodePapers(const std::array<bool, kPapers>& checked, bool split, int previous)
{
    // Bits the list does not show (media code 0, codes above 16) stay as
    // they were, so OK without a change keeps what the buttons print on.
    uint32_t mask = static_cast<uint32_t>(previous) & ~(((1u << kPapers) - 1u) << 1) & ~(1u << kSplitBit);
    for (int k = 0; k < kPapers; ++k)
        if (checked[static_cast<size_t>(k)])
            mask |= 1u << (k + 1);
    if (split)
        mask |= 1u << kSplitBit;
    return static_cast<int>(mask);
}

// The inverse for the listed papers: a mask of 11 ticks rows 0 and 2, while bit 0 has no row and
// is ignored. The unsigned cast keeps sign bits out of the shift.
std::array<bool, CPropertiesDlg::kPapers> CPropertiesDlg::DecodePapers(int mask)
{
    std::array<bool, kPapers> checked{};
    for (int k = 0; k < kPapers; ++k)
        checked[static_cast<size_t>(k)] = (static_cast<uint32_t>(mask) >> (k + 1)) & 1u;
    return checked;
}

void CPropertiesDlg::OnInitDialog()
{
    app::TranslateWindow(this);
    papers_->clear();
    // Starts at 1 because media code 0 is not offered. Row k thus shows code k + 1, the shift that
    // EncodePapers and DecodePapers rely on.
    for (int code = 1; code <= kPapers; ++code) {
        auto* item = new QListWidgetItem(printers::MediaNames[static_cast<size_t>(code)], papers_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Must follow the filling of the list, as Load ends in WriteSize, which ticks its rows.
    Load();
}

void CPropertiesDlg::Load()
{
    for (const TextField& f : kTextFields)
        static_cast<QLineEdit*>(Control(f.id))->setText(Q(pk::GetText(f.key)));
    for (const IntField& f : kIntFields)
        static_cast<QLineEdit*>(Control(f.id))->setText(QString::number(pk::GetInt(f.key)));
    for (const CheckField& f : kCheckFields)
        static_cast<QCheckBox*>(Control(f.id))->setChecked(pk::GetInt(f.key) != 0);
    const int corner = pk::GetInt(pk::program::LabelCorner);
    // A stored value outside 0 to 3 leaves all four buttons unticked; Save then writes 0 unless
    // the operator picks one.
    for (int i = 0; i < 4; ++i)
        static_cast<QRadioButton*>(Control(kCorners[i]))->setChecked(i == corner);
    // An out-of-range rotation is pulled to the nearest entry, so a stored 7 shows as 270 and is
    // saved as 3.
    static_cast<QComboBox*>(Control(IDC_WALL_ROTATION))
        ->setCurrentIndex(std::clamp(pk::GetInt(pk::program::VideoWallDisplayRotation), 0, 3));

    // The print request's defaults, so that OK on a fresh station keeps
    // both print buttons queueing jobs.
    for (int n = 0; n < 2; ++n) {
        PrintSize& s = sizes_[static_cast<size_t>(n)];
        s.label = pk::GetText(pk::print::PrintButtonLabel, n);
        s.mask = pk::GetInt(pk::print::MediaSize, n);
        s.split = pk::GetInt(pk::print::Split, n);
        s.suppressBorder = pk::GetInt(pk::print::SuppressBorder, n);
        s.laminate = pk::GetInt(pk::print::Laminate, n);
        s.mirror = pk::GetInt(pk::print::Mirror, n);
        s.sendMail = pk::GetInt(pk::print::SendMail, n);
        s.qr = pk::GetInt(pk::print::QR, n);
    }
    // The form opens on the first size. current_ is set before the two calls because both read it.
    current_ = 0;
    FillSelector();
    WriteSize();
}

void CPropertiesDlg::FillSelector()
{
    // Rebuilds the list from sizes_, so a label changed by typing shows in the drop-down as well.
    // filling_ silences the selector's handlers meanwhile; it must be cleared again at the end, or
    // later choices would be ignored.
    filling_ = true;
    selector_->clear();
    for (const PrintSize& s : sizes_)
        selector_->addItem(Q(s.label));
    selector_->setCurrentIndex(current_);
    selector_->setEditText(Q(sizes_[static_cast<size_t>(current_)].label));
    filling_ = false;
}

void CPropertiesDlg::ReadSize()
{
    // Stores the boxes in the entry of the size on show, so it has to run before current_ changes.
    // The label is not read here; the edit handler and OnOK take care of it.
    PrintSize& s = sizes_[static_cast<size_t>(current_)];
    auto checked = [this](int id) { return static_cast<QCheckBox*>(Control(id))->isChecked() ? 1 : 0; };
    s.split = checked(IDC_SPLIT);
    s.suppressBorder = checked(IDC_SUPPRESS_BORDER);
    s.laminate = checked(IDC_LAMINATE);
    s.mirror = checked(IDC_MIRROR);
    s.sendMail = checked(IDC_SEND_MAIL);
    s.qr = checked(IDC_QR);
    std::array<bool, kPapers> papers{};
    for (int k = 0; k < kPapers && k < papers_->count(); ++k)
        papers[static_cast<size_t>(k)] = papers_->item(k)->checkState() == Qt::Checked;
    // Comes after s.split is read, since the split choice is also a bit of the mask. The old mask
    // goes in so that bits without a list row survive.
    s.mask = EncodePapers(papers, s.split != 0, s.mask);
}

void CPropertiesDlg::WriteSize()
{
    // Counterpart of ReadSize: shows the entry of current_ in the boxes. Split comes from its own
    // field, not from the mask.
    const PrintSize& s = sizes_[static_cast<size_t>(current_)];
    auto check = [this](int id, int value) { static_cast<QCheckBox*>(Control(id))->setChecked(value != 0); };
    check(IDC_SPLIT, s.split);
    check(IDC_SUPPRESS_BORDER, s.suppressBorder);
    check(IDC_LAMINATE, s.laminate);
    check(IDC_MIRROR, s.mirror);
    check(IDC_SEND_MAIL, s.sendMail);
    check(IDC_QR, s.qr);
    const auto papers = DecodePapers(s.mask);
    for (int k = 0; k < kPapers && k < papers_->count(); ++k)
        papers_->item(k)->setCheckState(papers[static_cast<size_t>(k)] ? Qt::Checked : Qt::Unchecked);
}

void CPropertiesDlg::SelectPrintSize(int size)
{
    if (size < 0 || size > 1)
        return;
    // The order matters: the boxes still show the old size, so they are saved under the old
    // current_ before it moves. The other way round, the new size would be overwritten with the
    // old one's choices.
    ReadSize();
    current_ = size;
    FillSelector();
    WriteSize();
}

// Checks the integer fields in table order and stops at the first bad one, so the operator gets
// one message at a time. The text fields are not checked.
bool CPropertiesDlg::ValidateNumbers()
{
    for (const IntField& f : kIntFields) {
        auto* edit = static_cast<QLineEdit*>(Control(f.id));
        long v = 0;
        std::string message;
        if (!ParseInt(edit->text(), v))
            message = "Please enter an integer.";
        else if (f.min <= f.max && (v < f.min || v > f.max))
            message = "Please enter an integer between " + std::to_string(f.min) + " and " + std::to_string(f.max) +
                      ".";
        if (!message.empty()) {
            ui::OperatorPrompt::Current().Ask(message, "Tavolux", ui::PromptButtons::Ok, ui::PromptIcon::Warning);
            // Selecting the whole text lets the operator type the replacement straight away.
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    return true;
}

void CPropertiesDlg::Save()
{
    for (const TextField& f : kTextFields)
        pk::SetText(f.key, static_cast<QLineEdit*>(Control(f.id))->text().toStdString());
    for (const IntField& f : kIntFields) {
        long v = 0;
        // The result can be ignored because OnOK calls Save only after ValidateNumbers has
        // accepted the same texts.
        ParseInt(static_cast<QLineEdit*>(Control(f.id))->text(), v);
        pk::SetInt(f.key, static_cast<int>(v));
    }
    for (const CheckField& f : kCheckFields)
        pk::SetInt(f.key, static_cast<QCheckBox*>(Control(f.id))->isChecked() ? 1 : 0);
    int corner = 0;
    for (int i = 0; i < 4; ++i)
        if (static_cast<QRadioButton*>(Control(kCorners[i]))->isChecked())
            corner = i;
    pk::SetInt(pk::program::LabelCorner, corner);
    // currentIndex is -1 when nothing is selected; max turns that into 0.
    pk::SetInt(pk::program::VideoWallDisplayRotation,
               std::max(0, static_cast<QComboBox*>(Control(IDC_WALL_ROTATION))->currentIndex()));
    for (int n = 0; n < 2; ++n) {
        // Both sizes are written, including one never shown, whose values are then those read by
        // Load.
        const PrintSize& s = sizes_[static_cast<size_t>(n)];
        pk::SetText(pk::print::PrintButtonLabel, n, s.label);
        pk::SetInt(pk::print::MediaSize, n, s.mask);
        pk::SetInt(pk::print::Split, n, s.split);
        pk::SetInt(pk::print::SuppressBorder, n, s.suppressBorder);
        pk::SetInt(pk::print::Laminate, n, s.laminate);
        pk::SetInt(pk::print::Mirror, n, s.mirror);
        pk::SetInt(pk::print::SendMail, n, s.sendMail);
        pk::SetInt(pk::print::QR, n, s.qr);
    }
}

void CPropertiesDlg::OnOK()
{
    // A refused number leaves the dialog open with nothing stored.
    if (!ValidateNumbers())
        return;
    sizes_[static_cast<size_t>(current_)].label = selector_->currentText().toStdString();
    // Only the size on show can have unsaved boxes; the other was stored by SelectPrintSize when
    // it was left. This must precede Save, which writes from sizes_ and not from the boxes.
    ReadSize();
    Save();
    accept();
    // Comes after Save, so the new labels are already in the profile when the control bar is told
    // to update. Either pointer may be null.
    if (frame_ && frame_->ControlBar())
        frame_->ControlBar()->UpdatePrintButtonLabels();
}

void CPropertiesDlg::ChooseFolder(int fieldId)
{
    controls::CDirectoryPicker picker(this);
    // Cancelling, or an empty path, leaves the field as it was.
    if (picker.exec() != QDialog::Accepted)
        return;
    const std::string folder = picker.GetFolderPath();
    if (!folder.empty())
        static_cast<QLineEdit*>(Control(fieldId))->setText(Q(folder));
}

void CPropertiesDlg::ChooseFile(int fieldId, const char* filter)
{
    QFileDialog dialog(this, QString(), QString(), controls::FilterToQt(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Limits the choice to one existing file, so the front of the selection is the whole answer.
    // As with folders, the path only goes into the edit and is stored on OK.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setObjectName("FileChoice");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        static_cast<QLineEdit*>(Control(fieldId))->setText(dialog.selectedFiles().front());
}

} // namespace tvx::station
