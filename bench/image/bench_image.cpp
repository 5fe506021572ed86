// The image layer's cost over OpenCV itself: resize, colour twist and look-up
// table of a 6000 x 4000 BGR photo through the ipl operations (views over the
// image class's pixels) against the same OpenCV call on a plain cv::Mat, in
// the same run. Prints each pair's ratio at the end, the two sides taking
// turns over several rounds.

#include "BenchSupport.h"
#include "image/ColorOps.h"
#include "image/IplImage.h"
#include "platform/ipl/Ipl.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

using namespace tvx;

namespace {

constexpr int kW = 6000, kH = 4000;

struct Photo {
    image::CIplImage img;
    cv::Mat mat;
    Photo()
    {
        img.Create(kW, kH);
        cv::Mat view(kH, kW, CV_8UC3, img.GetBits(), static_cast<size_t>(img.GetRowBytes()));
        cv::randu(view, 0, 256);
        mat = view.clone();
    }
};

Photo& Source()
{
    static Photo p;
    return p;
}

// A colour correction as the printers apply it.
void Correction(float m[16])
{
    float red[16], green[16], blue[16], sat[16], bright[16];
    image::MakeRedMatrix(1.1f, red);
    image::MakeGreenMatrix(0.95f, green);
    image::MakeBlueMatrix(1.0f, blue);
    image::MakeSaturationMatrix(1.2f, sat);
    image::MakeBrightnessMatrix(1.05f, bright);
    image::MakeImageColorMatrix(red, green, blue, sat, bright, m);
}

// The same fixed-point matrix the layer builds, for OpenCV.
cv::Mat TwistForOpenCV(const float m[16])
{
    cv::Mat t(3, 4, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.at<float>(r, c) = static_cast<float>(static_cast<int>(m[r * 4 + c] * 16777216.0) / 16777216.0);
    return t;
}

// The contrast table the layer applies, for OpenCV.
cv::Mat ContrastTableForOpenCV()
{
    int values[256];
    image::FillContrastLut(0.7f, values);
    cv::Mat table(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        table.at<cv::Vec3b>(0, i) = cv::Vec3b::all(cv::saturate_cast<uchar>(values[i]));
    return table;
}

void BM_Resize_Layer(benchmark::State& state)
{
    auto& src = Source();
    image::CIplImage dst;
    dst.Create(1500, 1000);
    for (auto _ : state)
        src.img.ResizeTo(dst, ipl::IPL_INTER_LINEAR);
}
BENCHMARK(BM_Resize_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resize_OpenCV(benchmark::State& state)
{
    auto& src = Source();
    cv::Mat dst(1000, 1500, CV_8UC3);
    for (auto _ : state)
        cv::resize(src.mat, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}
BENCHMARK(BM_Resize_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Twist_Layer(benchmark::State& state)
{
    auto& src = Source();
    image::CIplImage dst;
    dst.Create(kW, kH);
    float m[16];
    Correction(m);
    for (auto _ : state)
        src.img.ColorTwist(m, dst);
}
BENCHMARK(BM_Twist_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Twist_OpenCV(benchmark::State& state)
{
    auto& src = Source();
    cv::Mat dst(kH, kW, CV_8UC3);
    float m[16];
    Correction(m);
    const cv::Mat t = TwistForOpenCV(m);
    for (auto _ : state)
        cv::transform(src.mat, dst, t);
}
BENCHMARK(BM_Twist_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lut_Layer(benchmark::State& state)
{
    auto& src = Source();
    image::CIplImage dst;
    dst.Create(kW, kH);
    image::CLut lut;
    image::FillContrastLut(0.7f, lut);
    ipl::IplLUT* tables[3] = {lut.GetLut(), lut.GetLut(), lut.GetLut()};
    for (auto _ : state)
        ipl::iplContrastStretch(src.img.GetIplImage(), dst.GetIplImage(), tables);
}
BENCHMARK(BM_Lut_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lut_OpenCV(benchmark::State& state)
{
    auto& src = Source();
    cv::Mat dst(kH, kW, CV_8UC3);
    const cv::Mat table = ContrastTableForOpenCV();
    for (auto _ : state)
        cv::LUT(src.mat, table, dst);
}
BENCHMARK(BM_Lut_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pair's ratio, the two sides taking turns over several rounds.
void PrintRatios()
{
    auto& src = Source();
    image::CIplImage small, full;
    small.Create(1500, 1000);
    full.Create(kW, kH);
    cv::Mat smallMat(1000, 1500, CV_8UC3), fullMat(kH, kW, CV_8UC3);
    float m[16];
    Correction(m);
    const cv::Mat t = TwistForOpenCV(m);
    image::CLut lut;
    image::FillContrastLut(0.7f, lut);
    ipl::IplLUT* tables[3] = {lut.GetLut(), lut.GetLut(), lut.GetLut()};
    const cv::Mat table = ContrastTableForOpenCV();
    bench::PrintRatio("Resize layer / OpenCV",
                      bench::InterleavedRatio({[&] { src.img.ResizeTo(small, ipl::IPL_INTER_LINEAR); }},
                                              {[&] { cv::resize(src.mat, smallMat, smallMat.size(), 0, 0, cv::INTER_LINEAR); }}));
    bench::PrintRatio("Twist layer / OpenCV", bench::InterleavedRatio({[&] { src.img.ColorTwist(m, full); }},
                                                                     {[&] { cv::transform(src.mat, fullMat, t); }}));
    bench::PrintRatio("Lut layer / OpenCV",
                      bench::InterleavedRatio(
                          {[&] { ipl::iplContrastStretch(src.img.GetIplImage(), full.GetIplImage(), tables); }},
                          {[&] { cv::LUT(src.mat, table, fullMat); }}));
}

} // namespace

int main(int argc, char** argv)
{
    bench::IsolateEnvironment();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
