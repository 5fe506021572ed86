#pragma once
// Looking at pictures in the spooler tests: an image as a QImage (top row
// first), the text of a QR code read by zbarimg, shares of dark and of
// differing pixels.

#include "TestEnv.h"
#include "image/IplImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <cstdlib>
#include <string>

namespace tvx::test {

inline QImage ToQImage(const image::CIplImage& img)
{
    QImage q(img.GetWidth(), img.GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < img.GetHeight(); ++y) {
        const uint8_t* src = img.GetRowPtr(img.GetHeight() - 1 - y);
        uint8_t* dst = q.scanLine(y);
        for (int x = 0; x < img.GetWidth(); ++x)
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = src[x * img.GetChannels() + 2 - c];
    }
    return q;
}

inline std::string ZbarRead(const std::string& file)
{
#ifndef TVX_ZBARIMG
    ADD_FAILURE() << "zbarimg (package zbar-tools) was not found when the tests were configured";
    return {};
#else
    QProcess zbar;
    zbar.start(TVX_ZBARIMG, QStringList{"--raw", "-q", QString::fromStdString(file)});
    EXPECT_TRUE(zbar.waitForFinished(30000));
    std::string decoded = zbar.readAllStandardOutput().toStdString();
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r'))
        decoded.pop_back();
    return decoded;
#endif
}

// The text of the QR code in the picture.
inline std::string DecodeQr(const QImage& picture)
{
    TempDir dir;
    const std::string png = dir.file("qr.png");
    EXPECT_TRUE(picture.save(QString::fromStdString(png)));
    return ZbarRead(png);
}

// Share of dark pixels in a rectangle of the picture.
inline double DarkShare(const QImage& q, const QRect& r)
{
    long dark = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++all)
            dark += qGray(q.pixel(x, y)) < 60;
    return all ? static_cast<double>(dark) / all : 0;
}

// Share of the pixels of a (outside skip) whose channels differ by more than
// tolerance from b; 1 when the sizes differ.
inline double Mismatch(const QImage& a, const QImage& b, int tolerance, const QRect& skip = QRect())
{
    if (a.size() != b.size())
        return 1.0;
    long bad = 0, all = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (skip.contains(x, y))
                continue;
            ++all;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++bad;
        }
    return static_cast<double>(bad) / all;
}

} // namespace tvx::test
