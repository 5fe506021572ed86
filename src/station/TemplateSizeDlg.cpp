/*
 * Asks for a template's width and height and remembers the answer in the profile. OnInitDialog
 * fills both fields from the stored values, accept checks them through ReadField and stores them
 * only when both are good, and Ask wraps the modal run and hands the size to the caller.
 */
#include "station/TemplateSizeDlg.h"

#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "app/TranslateWindow.h"
#include "platform/ui/OperatorPrompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <string>

namespace tvx::station {

CTemplateSizeDlg::CTemplateSizeDlg(QWidget* parent)
    : CBaseDlg(parent), widthEdit_(new QLineEdit(this)), heightEdit_(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Dimensioni template"));
    widthEdit_->setObjectName(QStringLiteral("1356"));
    heightEdit_->setObjectName(QStringLiteral("1357"));
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Larghezza (mm.)"), this), widthEdit_);
    form->addRow(new QLabel(QStringLiteral("Altezza (mm.)"), this), heightEdit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTemplateSizeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTemplateSizeDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Comes last because OnInitDialog writes to both fields, which must exist by then.
    InitDialog();
}

void CTemplateSizeDlg::OnInitDialog()
{
    app::TranslateWindow(this);
    width_ = profile::GetInt(profile::program::LastTemplateWidth);
    height_ = profile::GetInt(profile::program::LastTemplateHeight);
    widthEdit_->setText(QString::number(width_));
    heightEdit_->setText(QString::number(height_));
}

bool CTemplateSizeDlg::ReadField(QLineEdit* edit, int& value)
{
    const std::string text = edit->text().trimmed().toStdString();
    long long v = 0;
    // from_chars takes no leading plus sign and stops at the first character that is no digit, so
    // the end test refuses "12.5" and "12mm". Reading into a long long lets a number too big for
    // int fail the range test instead of being cut by the cast.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < kMinimumMm ||
        v > kMaximumMm) {
        ui::OperatorPrompt::Current().Ask("Please enter an integer between " + std::to_string(kMinimumMm) +
                                              " and " + std::to_string(kMaximumMm) + ".",
                                          windowTitle().toStdString(), ui::PromptButtons::Ok,
                                          ui::PromptIcon::Warning);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

void CTemplateSizeDlg::accept()
{
    int w = 0, h = 0;
    // Both values go into locals first, so a bad height leaves the width unchanged too. A bad
    // width ends the check at once, giving one message at a time.
    if (!ReadField(widthEdit_, w) || !ReadField(heightEdit_, h))
        return;
    width_ = w;
    height_ = h;
    profile::SetInt(profile::program::LastTemplateWidth, width_);
    profile::SetInt(profile::program::LastTemplateHeight, height_);
    CBaseDlg::accept();
}

bool CTemplateSizeDlg::Ask(QWidget* parent, int& widthMm, int& heightMm)
{
    CTemplateSizeDlg dialog(parent);
    // On Cancel the caller's variables keep their values.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    widthMm = dialog.Width();
    heightMm = dialog.Height();
    return true;
}

} // namespace tvx::station
