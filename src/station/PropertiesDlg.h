#pragma once
// The settings dialog ("Impostazioni"): folders, operator codes, hosts, the
// preview displays, the video wall, the Direct3D adapters and, for each of
// the two print buttons, its label, paper mask and print options. OK saves
// every setting (both print sizes), Cancel saves nothing; the values of the
// size not on show are kept while the operator switches between them.
//
// Paper mask ("Media Size %d"): item k of the paper list stands for media
// code k + 1 and bit k + 1; bit 31 is "Dividi foglio". Numbers are read in
// the C locale; one that does not parse or lies outside its range is told to
// the operator and keeps the dialog open.

#include "controls/BaseDlg.h"

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace tvx::station {

class IStationFrame;

class CPropertiesDlg : public controls::CBaseDlg {
    Q_OBJECT
public:
    // Control numbers of the dialog.
    enum Control {
        IDC_DATABASE_PATH = 1157, IDC_DATABASE_BROWSE = 1203,
        IDC_APPLICATION_PATH = 1161, IDC_APPLICATION_BROWSE = 1208,
        IDC_EMAIL_PATH = 1162, IDC_EMAIL_BROWSE = 1209,
        IDC_TEMPLATE_NAME = 1159, IDC_TEMPLATE_BROWSE = 1204, IDC_TEMPLATE_CLEAR = 1205,
        IDC_START_IMAGE = 1160, IDC_START_BROWSE = 1206, IDC_START_CLEAR = 1207,
        IDC_OPERATOR = 1008, IDC_SERVER = 1027, IDC_GRABBER = 1028, IDC_MAX_TIME_DELTA = 1021,
        IDC_POWER_OFF = 1158, IDC_SPOOLER_ID = 1025,
        IDC_CORNER_TOP_LEFT = 1015, IDC_CORNER_TOP_RIGHT = 1016, IDC_CORNER_BOTTOM_LEFT = 1017,
        IDC_CORNER_BOTTOM_RIGHT = 1018,
        IDC_FONT_SIZE = 1354, IDC_NUM_PREVIEW = 1023, IDC_WALL_ANIMATE = 1020,
        IDC_ANIMATION_MAX = 1348, IDC_ANIMATION_MIN = 1349, IDC_WALL_ROTATION = 1357,
        IDC_MAIN_DX = 1350, IDC_PRINTER_DX = 1351, IDC_WALL_DX = 1352, IDC_SINGLE_DEVICE = 1353,
        IDC_COPY_TO_RGB = 1355, IDC_SRGB_PRINT = 1166,
        IDC_PRINT_SIZE = 1045, IDC_PAPERS = 1042, IDC_SPLIT = 1049, IDC_SUPPRESS_BORDER = 1026,
        IDC_LAMINATE = 1165, IDC_MIRROR = 1052, IDC_SEND_MAIL = 1167, IDC_QR = 1168,
    };
    static constexpr int kPapers = 16;
    static constexpr int kSplitBit = 31;

    // frame, when given, refreshes its control bar's print-button labels
    // after OK.
    explicit CPropertiesDlg(IStationFrame* frame = nullptr, QWidget* parent = nullptr);

    // The dialog's buttons (also what the tests press).
    void OnOK();
    void OnCancel() { reject(); }
    void SelectPrintSize(int size);
    int CurrentPrintSize() const { return current_; }

    // The paper list's encoding: bit k + 1 for each checked item k, bit 31
    // with split; the bits of previous that the list does not show are kept.
    static int EncodePapers(const std::array<bool, kPapers>& checked, bool split, int previous = 0);
    static std::array<bool, kPapers> DecodePapers(int mask);

    QWidget* Control(int id) const;

protected:
    void OnInitDialog() override;

private:
    struct PrintSize {
        std::string label;
        int mask = 0;
        int split = 0, suppressBorder = 1, laminate = 0, mirror = 0, sendMail = 0, qr = 0;
    };
    void Load();
    // Reads the option boxes and the paper list into the current size.
    void ReadSize();
    // Shows the current size in the option boxes and the paper list.
    void WriteSize();
    void FillSelector();
    // The numeric fields as they must be saved; false (after telling the
    // operator and focusing the field) when one is wrong.
    bool ValidateNumbers();
    void Save();
    void ChooseFolder(int fieldId);
    void ChooseFile(int fieldId, const char* filter);

    IStationFrame* frame_;
    std::array<PrintSize, 2> sizes_;
    int current_ = 0;
    QComboBox* selector_ = nullptr;
    QListWidget* papers_ = nullptr;
    bool filling_ = false;
};

} // namespace tvx::station
