/*
 * Connects libjpeg's callback tables to C file streams, an optional RC4 cipher and longjmp-based
 * failure. Each callback casts libjpeg's pointer back to the larger struct whose first member it
 * is, and so reaches the file, the cipher or the counters. While decoding, warnings set flags in
 * the error manager and the progress callback tallies scans; the final completeness check reads
 * both. The error manager has to be installed, and its jump buffer set, before any libjpeg call
 * that can fail.
 */
#include "image/JpegStream.h"

#include "image/IplImage.h"

#include <jerror.h>

namespace tvx::image::jpegio {
namespace {

// libjpeg requires that this callback never return, so it always leaves through the jump buffer,
// which must belong to a setjmp whose function is still active.
void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->failText)
        ImgWarning("%s\n", err->failText);
    std::longjmp(err->jump, 1);
}

// libjpeg's own texts stay quiet: the codec writes one line of its own.
void OutputMessage(j_common_ptr) {}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = err->pub.msg_code;
    if (code == JWRN_HIT_MARKER)
        err->dataMissing = true;
    // Only the first premature end formats its text; later refills at the end of the file raise
    // the same warning again but just add to the count.
    if (code == JWRN_JPEG_EOF && !err->endOfFile) {
        err->endOfFile = true;
        (*err->pub.format_message)(cinfo, err->endOfFileText);
    }
    err->pub.num_warnings++;
}

struct Source {
    jpeg_source_mgr pub;
    std::FILE* file;
    CRc4* cipher;
    JOCTET* buffer;
    bool startOfFile;
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<Source*>(cinfo->src)->startOfFile = true;
}

// Always delivers at least one byte or raises an error, so libjpeg never sees a suspended source
// and SkipInputData can ignore the result.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    std::size_t n = std::fread(src->buffer, 1, kBufferBytes, src->file);
    if (n == 0) {
        // The flag stays set until one fill has succeeded, which separates an empty input (fatal)
        // from one that stops later (a warning and a made-up end marker).
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Stands for the rest of the stream; never enciphered.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    } else if (src->cipher) {
        src->cipher->Crypt(src->buffer, n);
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    auto left = static_cast<std::size_t>(count);
    // With 1000 bytes buffered and a skip of 5000, the loop leaves 4000, refills with up to 4096,
    // and the pointer then moves 4000 on, leaving 96. A skip equal to what is buffered needs no
    // refill here; the next read does it.
    while (left > src->pub.bytes_in_buffer) {
        left -= src->pub.bytes_in_buffer;
        FillInputBuffer(cinfo);  // at the end it supplies an end marker
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

struct Destination {
    jpeg_destination_mgr pub;
    std::FILE* file;
    CRc4* cipher;
    JOCTET* buffer;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    // The image pool is released when each image finishes or aborts, so the buffer is allocated
    // afresh for every image while the Destination itself stays.
    dst->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferBytes));
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
}

// Enciphers in place, so the buffer holds no reusable plain data afterwards. Chunks must go
// through in file order because the RC4 keystream advances with each byte.
void WriteOut(j_compress_ptr cinfo, std::size_t n)
{
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    if (n == 0)
        return;
    if (dst->cipher)
        dst->cipher->Crypt(dst->buffer, n);
    if (std::fwrite(dst->buffer, 1, n, dst->file) != n)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg calls this with the buffer full and does not promise up-to-date pointer fields, so
    // the whole 4096 bytes are written whatever free_in_buffer says.
    WriteOut(cinfo, kBufferBytes);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    // Writes only the used part: with 4000 bytes free, the last 96 go out.
    WriteOut(cinfo, kBufferBytes - dst->pub.free_in_buffer);
    if (std::fflush(dst->file) != 0 || std::ferror(dst->file))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

unsigned long long Blocks(const jpeg_component_info* comp)
{
    // Widened before multiplying, so a huge frame cannot wrap 32 bits. A full-resolution component
    // of 1920 x 1080 gives 240 x 135 = 32400 blocks.
    return static_cast<unsigned long long>(comp->width_in_blocks) * comp->height_in_blocks;
}

// Called before each block row the decoder reads or outputs, so at least
// once within every scan.
void Progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* watch = reinterpret_cast<ScanWatch*>(d->progress);
    if (d->input_scan_number > kMaxScans)
        ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
    // Scan numbers start at 1 and lastScan at 0, so the first scan is counted too, and each scan
    // once however often the callback runs.
    if (d->input_scan_number != watch->lastScan) {
        watch->lastScan = d->input_scan_number;
        for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
            const jpeg_component_info* comp = d->cur_comp_info[i];
            if (!comp)
                continue;
            if (comp->component_index >= 0 && comp->component_index < 32)
                watch->componentsSeen |= 1u << comp->component_index;
            watch->scanBlocks += Blocks(comp);
        }
        if (watch->scanBlocks > kMaxScanBlocks)
            ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
    }
    // Data that ran out leaves the rest of the picture grey: nothing more is
    // worth decoding (the rows already output stay in the image).
    if (reinterpret_cast<ErrorManager*>(cinfo->err)->dataMissing)
        ERREXIT(cinfo, JERR_INPUT_EOF);
}

} // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& err, const char* failText)
{
    // This fills the whole table with libjpeg's defaults, so the three overrides must come after
    // it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    err.pub.emit_message = EmitMessage;
    err.failText = failText;
    err.dataMissing = false;
    err.endOfFile = false;
    err.endOfFileText[0] = '\0';
    return &err.pub;
}

void ReportFailure(const ErrorManager& err)
{
    if (err.failText)
        ImgWarning("%s\n", err.failText);
}

void UseFileSource(j_decompress_ptr cinfo, std::FILE* file, CRc4* cipher)
{
    auto common = reinterpret_cast<j_common_ptr>(cinfo);
    // Pool memory runs no constructors, so every field used later is set here. The permanent pool
    // lasts until the decompressor is destroyed, which also means the object must be created
    // before this call.
    auto* src = static_cast<Source*>((*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(Source)));
    src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, kBufferBytes));
    src->file = file;
    src->cipher = cipher;
    src->startOfFile = true;
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    // An empty buffer makes libjpeg's first read call FillInputBuffer.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

void UseFileDestination(j_compress_ptr cinfo, std::FILE* file, CRc4* cipher)
{
    auto common = reinterpret_cast<j_common_ptr>(cinfo);
    auto* dst = static_cast<Destination*>(
        (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(Destination)));
    dst->file = file;
    dst->cipher = cipher;
    dst->buffer = nullptr;
    dst->pub.init_destination = InitDestination;
    dst->pub.empty_output_buffer = EmptyOutputBuffer;
    dst->pub.term_destination = TermDestination;
    cinfo->dest = &dst->pub;
}

void LimitScans(j_decompress_ptr cinfo, ScanWatch& watch)
{
    watch = ScanWatch{};
    watch.pub.progress_monitor = Progress;
    // Only the address is kept, so the watch must outlive the decoding. Creating the decompressor
    // clears this pointer and sets up the memory manager, so that has to come first.
    cinfo->progress = &watch.pub;
    cinfo->mem->max_memory_to_use = kMemoryBudget;
}

bool CoefficientsFit(j_decompress_ptr cinfo)
{
    // A sequential image whose first scan carries all components is decoded row by row and needs
    // no full coefficient buffer.
    const bool buffered = cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components;
    if (!buffered)
        return true;
    // Each block takes 128 bytes (64 two-byte coefficients). Three full components of 8000 x 7500
    // make 3 x 1000 x 938 blocks, about 360 million bytes, which fits.
    unsigned long long bytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        bytes += Blocks(&cinfo->comp_info[c]) * sizeof(JBLOCK);
    return bytes <= static_cast<unsigned long long>(kMemoryBudget);
}

bool InputComplete(j_decompress_ptr cinfo, const ErrorManager& err, const ScanWatch& watch)
{
    // endOfFile alone does not fail the image: a file that lacks just its end marker can still
    // pass the checks below.
    if (err.dataMissing)
        return false;
    // Three components need bits 0 to 2 set, a mask of 7.
    for (int c = 0; c < cinfo->num_components; ++c)
        if (c >= 32 || !(watch.componentsSeen & (1u << c)))
            return false;
    if (cinfo->progressive_mode) {
        if (!cinfo->coef_bits)
            return false;
        for (int c = 0; c < cinfo->num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0)
                    return false;
    }
    return true;
}

} // namespace tvx::image::jpegio
