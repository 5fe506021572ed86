#pragma once
// Photo export under photo codes, the code and QR code on prints, and the
// labels (receipts) that carry the code.
//
// Exports go below a configured root only: "Email Path" (empty: "Email/"
// under the station root) for coded photos, "Cartovia Path" (empty: off)
// for photo-pass cards. Below the root the names come only from the shop
// name, the day, the card id and the code; a shop name or card id that could
// leave its folder is refused. Files are written under a temporary name and
// renamed into place, and an existing file is never replaced. Every failure
// leaves one "tavolux:" line on standard error and returns false.

#include "spooler/SpoolFoto.h"

#include <string>

class QPainter;

namespace tvx::image { class CIplImage; }

namespace tvx::spooler {

// The folder coded photos go below, ending in '/'.
std::string EmailExportRoot();
// A shop name usable in a folder name: empty, or one plain component (no
// separator, no "..", no NUL).
bool IsSafeShopName(const std::string& shopUpper);
// A photo-pass card id: [A-Za-z0-9_-]{1,64}.
bool IsValidCardId(const std::string& cardId);
// The folder of today's coded photos of the shop, ending in '/'; empty when
// the shop name is refused.
std::string CodedPhotoFolder(const std::string& shopUpper, const std::string& ymd);
// Saves image as a JPEG (quality 90) at folder + fileName, never replacing a
// file of that name.
bool SaveExportJpeg(image::CIplImage& image, const std::string& folder, const std::string& fileName);

// On a print thread, for a job whose code layout is set: saves the print
// image under its code, counts it ("QR", 1004), then draws the QR code of the
// download address and the code line onto the print image. False (the image
// left unmarked) when the photo was not saved.
bool ExportPhotoWithCode(image::CIplImage& printImage, const CSpoolFoto& job, long number);
// The marks of a coded print: the QR image of address stretched into
// ("QR X", "QR Y", "QR W", "QR H") of "Print Settings" unless a position is
// negative, and the code line at ("Code X", "Code Y") in "ARIAL" of
// "Code Size" tenths of a point, black on white, unless negative.
void MarkPrintWithCode(image::CIplImage& printImage, const std::string& address, const std::string& codeLine);

// From the print command: prints the label, then renders the page at 2000
// pixels, turns it half round, saves it under its code and counts it ("CGE",
// 1003). True when the label was confirmed and the photo saved.
bool ExportAndPrintLabel(const CSpoolFoto& job, long number);
// From the barcode export: renders the page at "Export Foto Size" and saves
// it under its code into the card's existing folder below "Cartovia Path";
// counts it ("CARTOVIA", 1006).
bool ExportCartoviaPhoto(const CSpoolFoto& job, long number, const std::string& cardId);

// The label text: "label.txt" of the program folder, each line ended by
// "\n", with the placeholders replaced ({id} code text, {shop}, {shopCode},
// {date} dd/mm/yyyy, {code}, {rdate} yyyymmdd). False when the file cannot
// be read (text left empty).
struct LabelFields {
    std::string codeText, shop, shopCode, dmy, code, ymd;
};
bool BuildLabelText(const std::string& templatePath, const LabelFields& fields, std::string& text);
// Prints a label and asks whether it came out, with a retry; true when the
// operator confirmed it.
bool PrintLabel(const std::string& codeText, const std::string& shop, const std::string& shopCode,
                const std::string& dmy, const std::string& code);
// One label page on a CUPS queue: the text from ("Label OffsetX", 5), and
// when address is not empty its QR code with " ZK " over the middle.
void PrintLabelGdi(const std::string& printerName, const std::string& labelText, const std::string& address);
// Draws a label on a page of width x height device pixels; the font size is
// converted at screenDpi.
void DrawLabel(QPainter& painter, int width, int height, const std::string& labelText, const std::string& address,
               double screenDpi);
// The raw port: writes text to the device, which must exist (never made).
// False when it cannot be opened or written.
bool WriteRawLabel(const std::string& device, const std::string& text);

} // namespace tvx::spooler
