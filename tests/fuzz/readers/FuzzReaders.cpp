// Fuzz targets of the photo readers: one program per reader, chosen by
// TVX_FUZZ_READER when compiling. The input becomes a file (a memory file
// reached by its /proc path, as readers open paths); its first byte picks
// the alpha mode and the factor, the rest is the file. A load must fail or
// succeed cleanly: AddressSanitizer stops on any read outside a buffer.
//
// The Photo CD target lays the input over a valid pack of our own making
// (the Huffman table and the start of a residual stream), since the packs
// are far larger than a fuzz input.

#include "ReaderFiles.h"
#include "image/BmpPcxTga.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "image/PhotoCd.h"
#include "image/TiffFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define TVX_BMP 1
#define TVX_PCX 2
#define TVX_TGA 3
#define TVX_TIFF 4
#define TVX_PCD 5
#define TVX_JPEG 6

using namespace tvx::image;

namespace {

// A memory file holding the bytes, and its path.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile(const uint8_t* data, std::size_t size)
    {
        fd = ::memfd_create("fuzz", MFD_CLOEXEC);
        if (fd < 0)
            return;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t w = ::write(fd, data + done, size - done);
            if (w <= 0)
                break;
            done += std::size_t(w);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Pictures the tests cover at full size; in the fuzzer a few kilobytes
// describing a 2 GiB picture would only measure memory.
[[maybe_unused]] bool Small(int width, int height)
{
    return int64_t(width) * height <= 16 * 1024 * 1024;
}

#if TVX_FUZZ_READER == TVX_PCD
std::size_t g_tables16 = 0;  // where the pack's 16Base tables start
const std::vector<uint8_t>& Pack()
{
    static const std::vector<uint8_t> pack = tvx::test::MakePcd({}, &g_tables16);
    return pack;
}
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers' messages would drown the fuzzer's own output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int alphaMode = data[0] % 3;
    const int factor = 1 << ((data[0] >> 2) % 4);  // 1, 2, 4, 8
    ++data;
    --size;
    CIplImage image;
    int width = 0, height = 0;
#if TVX_FUZZ_READER == TVX_PCD
    std::vector<uint8_t> bytes = Pack();
    const bool big = (data[-1] >> 4) & 1;  // 16Base: the input replaces its tables
    const std::size_t at = big ? g_tables16 : 388 * 2048;
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    std::copy(data, data + size, bytes.begin() + std::ptrdiff_t(at));
    MemoryFile file(bytes.data(), bytes.size());
    PingPcd(file.path, width, height, nullptr);
    LoadPcd(image, file.path, alphaMode, big ? 0 : factor == 8 ? 1 : factor, false, nullptr);
#else
    MemoryFile file(data, size);
    if (file.fd < 0)
        return 0;
#if TVX_FUZZ_READER == TVX_BMP
    if (PingBmp(file.path, width, height, nullptr) && Small(width, height))
        LoadBmp(image, file.path, alphaMode, factor, false, nullptr);
#elif TVX_FUZZ_READER == TVX_PCX
    if (PingPcx(file.path, width, height, nullptr) && Small(width, height))
        LoadPcx(image, file.path, alphaMode, factor, false, nullptr);
#elif TVX_FUZZ_READER == TVX_TGA
    if (PingTga(file.path, width, height, nullptr) && Small(width, height))
        LoadTga(image, file.path, alphaMode, factor, false, nullptr);
#elif TVX_FUZZ_READER == TVX_TIFF
    if (PingTiff(file.path, width, height, nullptr) && Small(width, height))
        LoadTiff(image, file.path, alphaMode, factor, false, nullptr);
#elif TVX_FUZZ_READER == TVX_JPEG
    if (PingJpeg(file.path, width, height, nullptr) && Small(width, height))
        LoadJpeg(image, file.path, alphaMode, factor, false, nullptr);
#endif
#endif
    return 0;
}
