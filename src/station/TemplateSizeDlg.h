#pragma once
// The size of a new template in millimetres, asked before the layout editor
// creates it. Opens with the last size given ("Last Template Width" and
// "Last Template Height"); OK takes only whole numbers from 1 to 10000 in
// both fields (otherwise the range message, and the dialog stays open) and
// remembers them for the next time.

#include "controls/BaseDlg.h"

class QLineEdit;

namespace tvx::station {

class CTemplateSizeDlg : public controls::CBaseDlg {
    Q_OBJECT
public:
    static constexpr int kMinimumMm = 1;
    static constexpr int kMaximumMm = 10000;

    explicit CTemplateSizeDlg(QWidget* parent = nullptr);

    // After OK: the size given.
    int Width() const { return width_; }
    int Height() const { return height_; }

    QLineEdit* WidthEdit() const { return widthEdit_; }
    QLineEdit* HeightEdit() const { return heightEdit_; }

    // Runs the dialog modally; false on Cancel (behind the template-creation
    // host's AskTemplateSize).
    static bool Ask(QWidget* parent, int& widthMm, int& heightMm);

public slots:
    void accept() override;

protected:
    void OnInitDialog() override;

private:
    // The value of one field, or false after the range message.
    bool ReadField(QLineEdit* edit, int& value);

    QLineEdit* widthEdit_;
    QLineEdit* heightEdit_;
    int width_ = 0, height_ = 0;
};

} // namespace tvx::station
