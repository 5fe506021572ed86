#pragma once
// Reads back the print documents our PDF writer makes: the xref table, each
// page's media box and the placement and data of each image drawn on it.
// Only for tests; it checks the structure as it goes and fails loudly.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvx::test {

struct PdfPlacedImage {
    double x = 0, y = 0, width = 0, height = 0; // covered rectangle, points, PDF origin (bottom left)
    bool turned = false;                        // a quarter turn counter-clockwise
    bool mirrored = false;                      // left to right, after the turn
    int pixelWidth = 0, pixelHeight = 0;
    std::string jpeg;
};

struct PdfInspectedPage {
    double width = 0, height = 0;
    std::vector<PdfPlacedImage> images;
};

inline std::string PdfObject(const std::string& pdf, int id)
{
    const std::string head = std::to_string(id) + " 0 obj\n";
    // The xref table must point exactly at the object.
    const size_t xref = pdf.rfind("\nxref\n");
    if (xref == std::string::npos)
        throw std::runtime_error("no xref table");
    const size_t entry = xref + 6 + pdf.substr(xref + 6).find('\n') + 1 + 20 * static_cast<size_t>(id);
    const size_t offset = std::strtoull(pdf.substr(entry, 10).c_str(), nullptr, 10);
    if (pdf.compare(offset, head.size(), head) != 0)
        throw std::runtime_error("xref entry of object " + std::to_string(id) + " is wrong");
    const size_t end = pdf.find("\nendobj\n", offset);
    return pdf.substr(offset + head.size(), end - offset - head.size());
}

inline std::string PdfStream(const std::string& object)
{
    std::smatch m;
    if (!std::regex_search(object, m, std::regex("/Length (\\d+)")))
        throw std::runtime_error("stream without length");
    const size_t len = std::stoul(m[1]);
    const size_t start = object.find("stream\n") + 7;
    if (object.compare(start + len, 10, "\nendstream") != 0)
        throw std::runtime_error("stream length does not match");
    return object.substr(start, len);
}

inline std::vector<PdfInspectedPage> InspectPdf(const std::string& pdf)
{
    if (pdf.rfind("%PDF-1.", 0) != 0 || pdf.find("%%EOF") == std::string::npos)
        throw std::runtime_error("not a complete PDF");
    std::vector<PdfInspectedPage> pages;
    const std::string kids = PdfObject(pdf, 2);
    std::regex ref("(\\d+) 0 R");
    for (std::sregex_iterator it(kids.begin(), kids.end(), ref), end; it != end; ++it) {
        const std::string page = PdfObject(pdf, std::stoi((*it)[1]));
        PdfInspectedPage p;
        std::smatch m;
        if (!std::regex_search(page, m, std::regex("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")))
            throw std::runtime_error("page without media box");
        p.width = std::stod(m[1]);
        p.height = std::stod(m[2]);
        if (!std::regex_search(page, m, std::regex("/Contents (\\d+) 0 R")))
            throw std::runtime_error("page without contents");
        const std::string content = PdfStream(PdfObject(pdf, std::stoi(m[1])));
        std::regex draw("q ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) cm /Im(\\d+) Do Q");
        for (std::sregex_iterator d(content.begin(), content.end(), draw), e; d != e; ++d) {
            PdfPlacedImage img;
            double m[6];
            for (int k = 0; k < 6; ++k)
                m[k] = std::stod((*d)[k + 1]);
            // The unit square's image under (a b c d e f).
            img.width = std::abs(m[0]) + std::abs(m[2]);
            img.height = std::abs(m[1]) + std::abs(m[3]);
            img.x = m[4] + std::min(0.0, m[0]) + std::min(0.0, m[2]);
            img.y = m[5] + std::min(0.0, m[1]) + std::min(0.0, m[3]);
            img.turned = m[0] == 0 && m[3] == 0;
            img.mirrored = img.turned ? m[2] > 0 : m[0] < 0;
            std::smatch r;
            const std::string key = "/Im" + (*d)[7].str() + " (\\d+) 0 R";
            if (!std::regex_search(page, r, std::regex(key)))
                throw std::runtime_error("image not in the page resources");
            const std::string obj = PdfObject(pdf, std::stoi(r[1]));
            std::smatch wh;
            if (!std::regex_search(obj, wh, std::regex("/Width (\\d+) /Height (\\d+)")))
                throw std::runtime_error("image without size");
            img.pixelWidth = std::stoi(wh[1]);
            img.pixelHeight = std::stoi(wh[2]);
            img.jpeg = PdfStream(obj);
            p.images.push_back(std::move(img));
        }
        pages.push_back(std::move(p));
    }
    return pages;
}

} // namespace tvx::test
