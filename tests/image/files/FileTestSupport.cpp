#include "FileTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::test {

void FillPicture(image::CIplImage& img)
{
    const int w = img.GetWidth();
    const int h = img.GetHeight();
    const int n = img.GetChannels();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.GetRowPtr(h - 1 - y);  // picture row y
        for (int x = 0; x < w; ++x) {
            uint8_t* p = row + x * n;
            p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            if (n >= 3) {
                p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
                p[2] = static_cast<uint8_t>(255 - (x + y) * 255 / std::max(w + h - 2, 1));
            }
            if (n == 4)
                p[3] = static_cast<uint8_t>(40 + y * 200 / std::max(h - 1, 1));
        }
    }
}

bool MakePicture(image::CIplImage& img, int width, int height, bool alpha)
{
    if (!img.Create(width, height, alpha))
        return false;
    FillPicture(img);
    return true;
}

uint8_t At(const image::CIplImage& img, int x, int y, int channel)
{
    return img.GetRowPtr(img.GetHeight() - 1 - y)[x * img.GetChannels() + channel];
}

double MeanDiff(const image::CIplImage& a, const image::CIplImage& b, int channels)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            for (int c = 0; c < channels; ++c)
                sum += std::abs(At(a, x, y, c) - At(b, x, y, c));
    return sum / (double(a.GetWidth()) * a.GetHeight() * channels);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint64_t FileSize(const std::string& path) { return ReadBytes(path).size(); }

int WarningCount(const std::string& out)
{
    int n = 0;
    for (size_t p = out.find("img_warning : "); p != std::string::npos; p = out.find("img_warning : ", p + 1))
        ++n;
    return n;
}

bool RunProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadPpm(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> b = ReadBytes(path);
    size_t p = 0;
    auto token = [&]() {
        while (p < b.size() && std::isspace(b[p]))
            ++p;
        std::string t;
        while (p < b.size() && !std::isspace(b[p]))
            t += static_cast<char>(b[p++]);
        return t;
    };
    if (token() != "P6")
        return false;
    width = std::atoi(token().c_str());
    height = std::atoi(token().c_str());
    if (token() != "255")
        return false;
    ++p;  // the single white space before the samples
    const size_t n = size_t(width) * height * 3;
    if (b.size() < p + n)
        return false;
    rgb.assign(b.begin() + long(p), b.begin() + long(p + n));
    return true;
}

} // namespace tvx::test
