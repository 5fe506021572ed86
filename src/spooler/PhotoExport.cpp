#include "spooler/PhotoExport.h"

#include "app/Helpers.h"
#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/Profile.h"
#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "image/QrCode.h"
#include "platform/fs/ConfinedPath.h"
#include "platform/ui/OperatorPrompt.h"
#include "render/PrintRenderer.h"
#include "spooler/PhotoCode.h"
#include "spooler/StorySet.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QScreen>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::spooler {
namespace {

constexpr int kExportQuality = 90;
constexpr long kCountCge = 1003;
constexpr long kCountQr = 1004;
constexpr long kCountCartovia = 1006;

void Log(const std::string& text) { std::fprintf(stderr, "tavolux: %s\n", text.c_str()); }

// What every export works out first: the shop, today's texts, the code.
struct CodeContext {
    std::string shop, shopCode, ymd, dmy, codeText, code;
};

bool MakeContext(const CSpoolFoto& job, long number, CodeContext& c)
{
    c.shop = UpperShopName(profile::GetText(profile::program::ShopName));
    c.shopCode = profile::GetText(profile::program::ShopCode);
    const DayTexts day = TodayTexts();
    c.ymd = day.ymd;
    c.dmy = day.dmy;
    c.codeText = PhotoCodeText(c.ymd, job.m_counter, number, c.shop);
    c.code = MakePhotoCode(c.codeText);
    return !c.code.empty();
}

void Count(const CSpoolFoto& job, long formatCode)
{
    CStorySet story;
    story.AddCountsForOperators(job.m_operator, 0, 1, formatCode, "", false);
}

std::string Caption()
{
    if (app::CKeyWinApp* a = app::AfxGetApp())
        return a->AppName();
    return "Tavolux";
}

double ScreenDpi()
{
    if (QGuiApplication::instance())
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return screen->logicalDotsPerInchY();
    return 96.0;
}

// Pixels of a font size in tenths of a point at dpi dots per inch.
int FontPixels(int tenths, double dpi)
{
    const long px = std::lround(std::abs(tenths) * dpi / 720.0);
    return px < 1 ? 1 : static_cast<int>(px);
}

// Text drawn from its cell's top-left corner on an opaque white cell.
void DrawOpaqueText(QPainter& p, const QRect& cell, int flags, const QString& text)
{
    const QRect box = p.fontMetrics().boundingRect(cell, flags, text);
    p.fillRect(box.intersected(cell), Qt::white);
    p.setPen(Qt::black);
    p.drawText(cell, flags, text);
}

bool DrawQr(QPainter& p, const std::string& text, int x, int y, int w, int h)
{
    image::CIplImage qr;
    image::RenderQrCode(qr, text, image::kQrLevelH, image::kQrMode8, 1);
    if (!qr.IsValid())
        return false;
    return qr.Draw(&p, x, y, w, h, 0, 0, qr.GetWidth(), qr.GetHeight()) != 0;
}

} // namespace

std::string EmailExportRoot()
{
    const std::string root = profile::GetText(profile::program::EmailPath);
    return root.empty() ? app::StationRoot() + "Email/" : root;
}

bool IsSafeShopName(const std::string& shopUpper)
{
    return shopUpper.empty() || fs::IsPlainComponent(shopUpper);
}

bool IsValidCardId(const std::string& cardId)
{
    if (cardId.empty() || cardId.size() > 64)
        return false;
    for (char c : cardId)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string CodedPhotoFolder(const std::string& shopUpper, const std::string& ymd)
{
    if (!IsSafeShopName(shopUpper)) {
        Log("export refused: the shop name \"" + shopUpper + "\" cannot be a folder name");
        return {};
    }
    std::string folder = EmailExportRoot() + shopUpper;
    if (folder.back() != '/')
        folder += '/';
    return folder + ymd + "/";
}

bool SaveExportJpeg(image::CIplImage& image, const std::string& folder, const std::string& fileName)
{
    if (!app::MakeDirectories(folder)) {
        Log("export failed: the folder " + folder + " cannot be made");
        return false;
    }
    const std::string target = folder + fileName;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        Log("export failed: " + target + " exists already and is kept");
        return false;
    }
    const std::string temp = folder + "." + fileName + ".part-" + std::to_string(::getpid()) + "-" +
                             std::to_string(RandomPhotoNumber());
    if (!image.Save(temp, 2, false, kExportQuality)) {
        ::unlink(temp.c_str());
        Log("export failed: " + target + " could not be written");
        return false;
    }
    // Into place without replacing anything that appeared meanwhile.
    int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(temp.c_str(), target.c_str());
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
    }
    if (rc != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        Log("export failed: " + target +
            (saved == EEXIST ? std::string(" exists already and is kept") : " " + std::string(std::strerror(saved))));
        return false;
    }
    return true;
}

void MarkPrintWithCode(image::CIplImage& printImage, const std::string& address, const std::string& codeLine)
{
    image::CImageDC* dc = printImage.GetDC();
    if (!dc)
        return;
    QPainter& p = *dc->Painter();
    const int qx = profile::GetInt(profile::print::QRX), qy = profile::GetInt(profile::print::QRY);
    if (qx >= 0 && qy >= 0)
        DrawQr(p, address, qx, qy, profile::GetInt(profile::print::QRW), profile::GetInt(profile::print::QRH));
    const int cx = profile::GetInt(profile::print::CodeX), cy = profile::GetInt(profile::print::CodeY);
    if (cx >= 0 && cy >= 0) {
        const QFont previous = p.font();
        QFont font(QStringLiteral("ARIAL"));
        font.setPixelSize(FontPixels(profile::GetInt(profile::print::CodeSize), p.device()->logicalDpiY()));
        p.setFont(font);
        const QString text = QString::fromStdString(codeLine);
        const QRect cell(cx, cy, printImage.GetWidth() + QFontMetrics(font).horizontalAdvance(text), 4 * font.pixelSize());
        DrawOpaqueText(p, cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        p.setFont(previous);
    }
    dc->End();
    printImage.ReleaseDC();
}

bool ExportPhotoWithCode(image::CIplImage& printImage, const CSpoolFoto& job, long number)
{
    CodeContext c;
    if (!MakeContext(job, number, c))
        return false;
    const std::string address = PhotoDownloadAddress(c.shopCode, c.ymd, c.code);
    const std::string folder = CodedPhotoFolder(c.shop, c.ymd);
    if (folder.empty() || !SaveExportJpeg(printImage, folder, c.code + ".jpg"))
        return false;
    Count(job, kCountQr);
    MarkPrintWithCode(printImage, address, PhotoCodeLine(c.shopCode, c.ymd, c.code));
    return true;
}

bool ExportAndPrintLabel(const CSpoolFoto& job, long number)
{
    CodeContext c;
    if (!MakeContext(job, number, c))
        return false;
    if (!PrintLabel(c.codeText, c.shop, c.shopCode, c.dmy, c.code))
        return false;
    image::CIplImage picture;
    if (!render::GlobalPrintRenderer().RenderPage(job.m_page, picture, 2000)) {
        Log("export failed: the page could not be rendered");
        return false;
    }
    const std::string folder = CodedPhotoFolder(c.shop, c.ymd);
    if (folder.empty())
        return false;
    // This export is turned half round before it is saved (the other two
    // are not).
    picture.Mirror(-1);
    if (!SaveExportJpeg(picture, folder, c.code + ".jpg"))
        return false;
    Count(job, kCountCge);
    return true;
}

bool ExportCartoviaPhoto(const CSpoolFoto& job, long number, const std::string& cardId)
{
    const std::string root = profile::GetText(profile::program::CartoviaPath);
    if (root.empty()) {
        Log("photo-pass export is off (\"Cartovia Path\" is empty)");
        return false;
    }
    if (!IsValidCardId(cardId)) {
        Log("photo-pass export refused: \"" + cardId + "\" is not a card id");
        return false;
    }
    const std::string folder = fs::WithTrailingSlash(root) + cardId + "/";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log("photo-pass export failed: there is no card folder " + folder);
        return false;
    }
    CodeContext c;
    if (!MakeContext(job, number, c))
        return false;
    image::CIplImage picture;
    if (!render::GlobalPrintRenderer().RenderPage(job.m_page, picture,
                                                  profile::GetInt(profile::program::ExportFotoSize))) {
        Log("photo-pass export failed: the page could not be rendered");
        return false;
    }
    if (!SaveExportJpeg(picture, folder, c.code + ".jpg"))
        return false;
    Count(job, kCountCartovia);
    return true;
}

bool BuildLabelText(const std::string& templatePath, const LabelFields& f, std::string& text)
{
    text.clear();
    std::ifstream in(templatePath, std::ios::binary);
    if (!in)
        return false;
    static const std::pair<const char*, const std::string LabelFields::*> kPlaceholders[] = {
        {"{id}", &LabelFields::codeText}, {"{shopCode}", &LabelFields::shopCode}, {"{shop}", &LabelFields::shop},
        {"{date}", &LabelFields::dmy},    {"{code}", &LabelFields::code},         {"{rdate}", &LabelFields::ymd},
    };
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // One pass, so a value holding a placeholder's text stays as it is.
        for (size_t i = 0; i < line.size();) {
            bool replaced = false;
            if (line[i] == '{')
                for (const auto& [name, field] : kPlaceholders)
                    if (line.compare(i, std::strlen(name), name) == 0) {
                        text += f.*field;
                        i += std::strlen(name);
                        replaced = true;
                        break;
                    }
            if (!replaced)
                text += line[i++];
        }
        text += '\n';
    }
    return true;
}

bool WriteRawLabel(const std::string& device, const std::string& text)
{
    // Opened without waiting (a port nobody listens on fails at once), then
    // written normally; never created.
    const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Log("label not printed: " + device + " cannot be opened (" + std::strerror(errno) + ")");
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Log("label not printed completely on " + device + " (" + std::strerror(errno) + ")");
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

void DrawLabel(QPainter& p, int width, int height, const std::string& labelText, const std::string& address,
               double screenDpi)
{
    QFont font(QString::fromStdString(profile::GetText(profile::program::LabelFontName)));
    font.setPixelSize(FontPixels(profile::GetInt(profile::program::LabelFontSize), screenDpi));
    p.setFont(font);
    p.setPen(Qt::black);
    const int left = profile::GetInt(profile::program::LabelOffsetX);
    p.drawText(QRect(left, 5, width - left, height - 5), Qt::AlignLeft | Qt::AlignTop,
               QString::fromStdString(labelText));
    if (address.empty())
        return;
    const QRect box(profile::GetInt(profile::program::QRX), profile::GetInt(profile::program::QRY),
                    profile::GetInt(profile::program::QRW), profile::GetInt(profile::program::QRH));
    DrawQr(p, address, box.x(), box.y(), box.width(), box.height());
    DrawOpaqueText(p, box, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral(" ZK "));
}

void PrintLabelGdi(const std::string& printerName, const std::string& labelText, const std::string& address)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QString::fromStdString(printerName));
    if (printer.outputFormat() != QPrinter::NativeFormat || printer.printerName().toStdString() != printerName ||
        !printer.isValid()) {
        Log("label not printed: there is no printer \"" + printerName + "\"");
        return;
    }
    printer.setDocName(QString::fromStdString(app::TranslateText("LABEL")));
    QPainter painter;
    if (!painter.begin(&printer)) {
        Log("label not printed: the printer \"" + printerName + "\" cannot start a document");
        return;
    }
    DrawLabel(painter, printer.width(), printer.height(), labelText, address, ScreenDpi());
    painter.end();
}

bool PrintLabel(const std::string& codeText, const std::string& shop, const std::string& shopCode,
                const std::string& dmy, const std::string& code)
{
    for (;;) {
        const std::string ymd = TodayTexts().ymd;
        std::string text;
        if (BuildLabelText(app::GetExeFolder() + "label.txt", LabelFields{codeText, shop, shopCode, dmy, code, ymd},
                           text)) {
            const std::string printer = profile::GetText(profile::print::LabelPrinter);
            if (printer != "lpt2:")
                PrintLabelGdi(printer, text, PhotoDownloadAddress(shopCode, ymd, code));
            else
                WriteRawLabel(profile::GetText(profile::print::LabelRawDevice), text);
        }
        ui::OperatorPrompt& prompt = ui::OperatorPrompt::Current();
        if (prompt.Ask(app::TranslateText("Scontrino stampato correttamente?"), Caption(), ui::PromptButtons::YesNo,
                       ui::PromptIcon::Question) == ui::PromptAnswer::Yes)
            return true;
        if (prompt.Ask(app::TranslateText("Riprovare ?"), Caption(), ui::PromptButtons::RetryCancel,
                       ui::PromptIcon::Question) != ui::PromptAnswer::Retry)
            return false;
    }
}

} // namespace tvx::spooler
