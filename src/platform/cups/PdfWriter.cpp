#include "platform/cups/PdfWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tvx::cups {
namespace {

// Numbers in PDF syntax, independent of the locale: up to 4 decimals.
std::string Num(double v)
{
    if (!std::isfinite(v))
        v = 0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, res.ptr);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    return s;
}

std::string Int(long long v) { return std::to_string(v); }

class Builder {
public:
    int Reserve()
    {
        offsets_.push_back(0);
        return static_cast<int>(offsets_.size());
    }
    void Begin(int id)
    {
        offsets_[id - 1] = out_.size();
        out_ += Int(id) + " 0 obj\n";
    }
    void End() { out_ += "\nendobj\n"; }
    std::string& Out() { return out_; }
    size_t Count() const { return offsets_.size(); }
    const std::vector<size_t>& Offsets() const { return offsets_; }

private:
    std::string out_;
    std::vector<size_t> offsets_;
};

} // namespace

std::string WritePdf(const std::vector<PdfPage>& pages)
{
    if (pages.empty())
        return {};
    for (const auto& page : pages) {
        if (!(page.widthPt > 0) || !(page.heightPt > 0))
            return {};
        for (const auto& img : page.images)
            if (img.jpeg.empty() || img.pixelWidth <= 0 || img.pixelHeight <= 0)
                return {};
    }

    Builder b;
    b.Out() = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const int catalog = b.Reserve();
    const int pagesId = b.Reserve();
    std::vector<int> pageIds;
    for (size_t i = 0; i < pages.size(); ++i)
        pageIds.push_back(b.Reserve());

    b.Begin(catalog);
    b.Out() += "<< /Type /Catalog /Pages " + Int(pagesId) + " 0 R >>";
    b.End();

    b.Begin(pagesId);
    b.Out() += "<< /Type /Pages /Count " + Int(static_cast<long long>(pages.size())) + " /Kids [";
    for (int id : pageIds)
        b.Out() += " " + Int(id) + " 0 R";
    b.Out() += " ] >>";
    b.End();

    for (size_t p = 0; p < pages.size(); ++p) {
        const PdfPage& page = pages[p];
        std::vector<int> imageIds;
        std::string content;
        for (size_t i = 0; i < page.images.size(); ++i) {
            const PdfImage& img = page.images[i];
            imageIds.push_back(b.Reserve());
            // PDF's origin is the bottom left corner; the image fills the unit square.
            const double x = img.x, w = img.width, h = img.height;
            const double y = page.heightPt - img.y - img.height;
            double a = w, b = 0, c = 0, d = h, e = x, f = y;
            if (img.turn) {
                a = 0, b = h, c = -w, d = 0, e = x + w, f = y;
            }
            if (img.mirror) {
                a = -a, c = -c, e = 2 * x + w - e;
            }
            content += "q " + Num(a) + " " + Num(b) + " " + Num(c) + " " + Num(d) + " " + Num(e) + " " +
                       Num(f) + " cm /Im" + Int(static_cast<long long>(i)) + " Do Q\n";
        }
        const int contentId = b.Reserve();

        b.Begin(pageIds[p]);
        b.Out() += "<< /Type /Page /Parent " + Int(pagesId) + " 0 R /MediaBox [0 0 " + Num(page.widthPt) +
                   " " + Num(page.heightPt) + "] /Resources << /XObject <<";
        for (size_t i = 0; i < imageIds.size(); ++i)
            b.Out() += " /Im" + Int(static_cast<long long>(i)) + " " + Int(imageIds[i]) + " 0 R";
        b.Out() += " >> >> /Contents " + Int(contentId) + " 0 R >>";
        b.End();

        for (size_t i = 0; i < page.images.size(); ++i) {
            const PdfImage& img = page.images[i];
            b.Begin(imageIds[i]);
            b.Out() += "<< /Type /XObject /Subtype /Image /Width " + Int(img.pixelWidth) + " /Height " +
                       Int(img.pixelHeight) +
                       " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                       Int(static_cast<long long>(img.jpeg.size())) + " >>\nstream\n";
            b.Out().append(reinterpret_cast<const char*>(img.jpeg.data()), img.jpeg.size());
            b.Out() += "\nendstream";
            b.End();
        }

        b.Begin(contentId);
        b.Out() += "<< /Length " + Int(static_cast<long long>(content.size())) + " >>\nstream\n" + content +
                   "\nendstream";
        b.End();
    }

    const size_t xref = b.Out().size();
    std::string& out = b.Out();
    out += "xref\n0 " + Int(static_cast<long long>(b.Count() + 1)) + "\n0000000000 65535 f \n";
    for (size_t off : b.Offsets()) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + Int(static_cast<long long>(b.Count() + 1)) + " /Root " + Int(catalog) +
           " 0 R >>\nstartxref\n" + Int(static_cast<long long>(xref)) + "\n%%EOF\n";
    return std::move(out);
}

} // namespace tvx::cups
