#pragma once
// Pictures, files and tools shared by the codec and file-dispatch tests.

#include "image/IplImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::test {

// A smooth picture (so JPEG keeps it close) whose colours tell its corners
// apart: blue grows to the right, green downwards, red towards the top-left.
// With alpha, the fourth byte grows downwards.
void FillPicture(image::CIplImage& img);
bool MakePicture(image::CIplImage& img, int width, int height, bool alpha = false);

// Byte at picture position (x, y from the top-left corner).
uint8_t At(const image::CIplImage& img, int x, int y, int channel);

// Mean absolute difference of the first `channels` channels of two images of
// one size; 1e9 when the sizes differ.
double MeanDiff(const image::CIplImage& a, const image::CIplImage& b, int channels);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
uint64_t FileSize(const std::string& path);

int WarningCount(const std::string& out);

// Runs a program found on PATH with its arguments; true when it exits 0.
bool RunProgram(const std::vector<std::string>& argv);

// Reads a binary PPM (P6, maxval 255): top-down RGB rows.
bool ReadPpm(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb);

} // namespace tvx::test
