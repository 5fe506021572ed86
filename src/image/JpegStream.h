#pragma once
// The plumbing under the JPEG codec: the error manager whose exit returns to
// the codec through longjmp (never a C++ exception through libjpeg's frames),
// and the file source and destination managers, which pass every byte through
// RC4 for protected streams.
//
// Rules for code between a setjmp on ErrorManager::jump and the libjpeg calls
// it guards: no object with a destructor may be alive there that a longjmp
// would skip, and every local changed after the setjmp and read after the
// jump is volatile (or lives in memory reached through a pointer).

#include "image/Rc4.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tvx::image::jpegio {

inline constexpr std::size_t kBufferBytes = 4096;
// A progressive stream needs a few scans; thousands are a hostile file that
// would make the decoder spin.
inline constexpr int kMaxScans = 1000;
// What one decode may make libjpeg allocate (max_memory_to_use), and so the
// largest coefficient buffer of a progressive or multi-scan image: 512 MiB
// hold a 60-megapixel photo without subsampling.
inline constexpr long kMemoryBudget = 512L * 1024 * 1024;
// Scans times the 8 x 8 blocks each scan covers. A camera's progressive file
// of 60 megapixels needs about 15 million; a small file that repeats near-
// empty scans over a huge frame would keep the decoder busy for minutes.
inline constexpr unsigned long long kMaxScanBlocks = 200ULL * 1000 * 1000;

struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg sees only this
    std::jmp_buf jump;
    // The warning the exit writes ("Error reading the file"), or null for a
    // silent probe.
    const char* failText = nullptr;
    // Set by libjpeg's warning that the entropy-coded data ran out while the
    // decoder still needed some (a cut in the data, a marker inside it).
    bool dataMissing = false;
    // Set when the file ended before its end-of-image marker; the data may
    // still be whole (ScanWatch tells).
    bool endOfFile = false;
    // libjpeg's text of that warning, for the log.
    char endOfFileText[JMSG_LENGTH_MAX] = {};
};

// The progress monitor of a decompressor: counts scans and the blocks they
// cover, notes which components had a scan, and stops a decode whose data ran
// out or whose scans exceed the bounds above.
struct ScanWatch {
    jpeg_progress_mgr pub;  // first: libjpeg sees only this
    int lastScan = 0;
    unsigned componentsSeen = 0;  // bit per component index
    unsigned long long scanBlocks = 0;
};

// Installs the manager on the object (compress or decompress) about to be made.
jpeg_error_mgr* InitErrorManager(ErrorManager& err, const char* failText);

// Writes the manager's warning, as the exit does; for failures the codec
// finds itself after a normal return.
void ReportFailure(const ErrorManager& err);

// Reads from the file's current position. With a cipher, what is read is
// deciphered before libjpeg sees it. At the end of the file: nothing read at
// all is libjpeg's empty-input error; else its premature-end warning and an
// end-of-image marker. Skips run through the buffer (and so the cipher).
void UseFileSource(j_decompress_ptr cinfo, std::FILE* file, CRc4* cipher);

// Writes at the file's position through a 4096-byte buffer, enciphered when a
// cipher is given; flushes at the end. A short write or a file error is
// libjpeg's file-write error.
void UseFileDestination(j_compress_ptr cinfo, std::FILE* file, CRc4* cipher);

// Installs the monitor (kMaxScans, kMaxScanBlocks) and the memory budget.
void LimitScans(j_decompress_ptr cinfo, ScanWatch& watch);

// After jpeg_read_header: false when the image would need a coefficient
// buffer over kMemoryBudget (a progressive or multi-scan image).
bool CoefficientsFit(j_decompress_ptr cinfo);

// Whether every scan's data arrived: no data ran out, every component had a
// scan and, for a progressive image, every coefficient got its last
// refinement. Call before jpeg_finish_decompress (which frees what it reads).
bool InputComplete(j_decompress_ptr cinfo, const ErrorManager& err, const ScanWatch& watch);

} // namespace tvx::image::jpegio
