#include "image/JpegStream.h"

#include "image/IplImage.h"

#include <jerror.h>

namespace tvx::image::jpegio {
namespace {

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
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        err->dataMissing = true;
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

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    std::size_t n = std::fread(src->buffer, 1, kBufferBytes, src->file);
    if (n == 0) {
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
    dst->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferBytes));
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
}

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
    WriteOut(cinfo, kBufferBytes);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kBufferBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dst = reinterpret_cast<Destination*>(cinfo->dest);
    WriteOut(cinfo, kBufferBytes - dst->pub.free_in_buffer);
    if (std::fflush(dst->file) != 0 || std::ferror(dst->file))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void Progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans)
        ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

} // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& err, const char* failText)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    err.pub.emit_message = EmitMessage;
    err.failText = failText;
    err.dataMissing = false;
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

void LimitScans(j_decompress_ptr cinfo, jpeg_progress_mgr& progress)
{
    progress.progress_monitor = Progress;
    progress.pass_counter = 0;
    progress.pass_limit = 0;
    progress.completed_passes = 0;
    progress.total_passes = 0;
    cinfo->progress = &progress;
}

} // namespace tvx::image::jpegio
