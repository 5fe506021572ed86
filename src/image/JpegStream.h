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

struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg sees only this
    std::jmp_buf jump;
    // The warning the exit writes ("Error reading the file"), or null for a
    // silent probe.
    const char* failText = nullptr;
    // Set by libjpeg's warnings that mean the stream ended before its data
    // did (premature end of file, a marker where entropy data should be).
    bool dataMissing = false;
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

// Caps the number of scans a decompressor reads (kMaxScans).
void LimitScans(j_decompress_ptr cinfo, jpeg_progress_mgr& progress);

} // namespace tvx::image::jpegio
