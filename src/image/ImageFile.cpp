#include "image/ImageFile.h"

#include "image/BmpPcxTga.h"
#include "image/ImageKeys.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "image/PhotoCd.h"
#include "image/ReplaceFile.h"
#include "image/TiffFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::image {
namespace {

constexpr uint64_t kMaxContainer = std::numeric_limits<uint32_t>::max();
constexpr int kPreviewQuality = 90;
constexpr int kProtectedPreviewSide = 256;
constexpr std::size_t kBlockHeader = 8;  // u32 width, u32 height

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Appending and cutting previews: one at a time in the process, and under the
// file's exclusive lock against other processes.
std::mutex& PreviewWriteMutex()
{
    static std::mutex m;
    return m;
}

class CFd {
public:
    explicit CFd(int fd) : fd_(fd) {}
    ~CFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A whole-file advisory lock on the open file description (it lasts until
// the descriptor and its duplicates are closed). Falls back to process locks
// where the kernel lacks description locks.
bool LockWholeFile(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int cmd = F_OFD_SETLKW;
    for (;;) {
        if (::fcntl(fd, cmd, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && cmd == F_OFD_SETLKW) {
            cmd = F_SETLKW;
            continue;
        }
        return false;
    }
}

bool ReadAt(int fd, uint64_t offset, void* buffer, std::size_t n)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

// A FILE over a duplicate of fd (closing it keeps fd and its lock), at offset.
std::FILE* StreamAt(int fd, const char* mode, uint64_t offset)
{
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return nullptr;
    std::FILE* f = ::fdopen(dup, mode);
    if (!f) {
        ::close(dup);
        return nullptr;
    }
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Reads a file forward from offset 0 through a buffer, never at or past limit.
class ForwardReader {
public:
    ForwardReader(int fd, uint64_t limit) : fd_(fd), limit_(limit) {}

    bool Byte(uint8_t& b)
    {
        if (at_ == end_ && !Fill())
            return false;
        b = buffer_[at_++];
        return true;
    }
    // Skips n bytes; false when that reaches past the limit.
    bool Skip(uint64_t n)
    {
        const uint64_t here = bufferStart_ + at_;
        if (n > limit_ - here)
            return false;
        const uint64_t target = here + n;
        if (target <= bufferStart_ + end_) {
            at_ = static_cast<std::size_t>(target - bufferStart_);
        } else {
            bufferStart_ = target;
            at_ = end_ = 0;
        }
        return true;
    }
    // Moves to the next 0xFF byte and past it; false at the limit.
    bool PastNextFF()
    {
        for (;;) {
            if (at_ == end_ && !Fill())
                return false;
            const void* hit = std::memchr(buffer_ + at_, 0xFF, end_ - at_);
            if (hit) {
                at_ = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - buffer_) + 1;
                return true;
            }
            at_ = end_;
        }
    }

private:
    bool Fill()
    {
        bufferStart_ += end_;
        at_ = end_ = 0;
        if (bufferStart_ >= limit_)
            return false;
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer_, limit_ - bufferStart_));
        for (;;) {
            const ssize_t r = ::pread(fd_, buffer_, want, static_cast<off_t>(bufferStart_));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            end_ = static_cast<std::size_t>(r);
            return true;
        }
    }

    int fd_;
    uint64_t limit_;
    uint64_t bufferStart_ = 0;
    std::size_t at_ = 0, end_ = 0;
    uint8_t buffer_[64 * 1024];
};

// Walks the markers of the JPEG stream at offset 0 within [0, limit): true
// when the stream ends there, at its end-of-image marker or with entropy-coded
// data that runs up to the limit (a stream without its end marker); false
// when the limit lies inside a marker segment or before the first scan. A
// photo that is not a JPEG stream passes (see inside). A cut at the limit then takes nothing of the
// picture a decoder would read.
bool PrimaryStreamEndsBy(int fd, uint64_t limit)
{
    auto reader = std::make_unique<ForwardReader>(fd, limit);
    ForwardReader& r = *reader;
    uint8_t a = 0, m = 0;
    if (!r.Byte(a) || !r.Byte(m))
        return false;
    // A photo of another format (a TIFF, BMP, PCX or Targa with a preview
    // appended) has no stream to walk: its trailer is judged by its own
    // checks (magics, offsets in order, a JPEG preview at the block).
    if (a != 0xFF || m != 0xD8)
        return true;
    bool inData = false;  // after a scan header: entropy-coded data
    for (;;) {
        if (inData) {
            // Data ends at a 0xFF that is neither a stuffed zero nor a restart.
            for (;;) {
                if (!r.PastNextFF())
                    return true;
                do {
                    if (!r.Byte(m))
                        return true;
                } while (m == 0xFF);
                if (m != 0x00 && (m < 0xD0 || m > 0xD7))
                    break;
            }
        } else {
            if (!r.Byte(a) || a != 0xFF)
                return false;
            do {
                if (!r.Byte(m))
                    return false;
            } while (m == 0xFF);
        }
        if (m == 0xD9)
            return true;
        if (m == 0xD8 || m == 0x00)
            return false;
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01)
            continue;  // markers without a length
        uint8_t hi = 0, lo = 0;
        if (!r.Byte(hi) || !r.Byte(lo))
            return false;
        const unsigned length = static_cast<unsigned>(hi) << 8 | lo;
        if (length < 2 || !r.Skip(length - 2))
            return false;
        inData = m == 0xDA;
    }
}

// The walk above reads the whole photo; what it found is kept per file
// version, so that showing a photo again reads only its end and preview.
bool PrimaryStreamEndsByCached(int fd, const struct stat& st, uint64_t limit)
{
    struct Key {
        dev_t dev;
        ino_t ino;
        off_t size;
        int64_t mtime, ctime;
        uint64_t limit;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        bool ends;
    };
    static std::mutex mutex;
    static std::vector<Entry> entries;
    constexpr std::size_t kEntries = 256;
    const Key key{st.st_dev, st.st_ino, st.st_size,
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, limit};
    {
        std::lock_guard lock(mutex);
        for (const Entry& e : entries)
            if (e.key == key)
                return e.ends;
    }
    const bool ends = PrimaryStreamEndsBy(fd, limit);
    std::lock_guard lock(mutex);
    if (entries.size() >= kEntries)
        entries.erase(entries.begin(), entries.begin() + kEntries / 2);
    entries.push_back({key, ends});
    return ends;
}

// Reads the block header at start and checks a JPEG start marker follows;
// the block must end before limit.
bool ReadPreviewBlock(int fd, uint64_t start, uint64_t limit, uint32_t& width, uint32_t& height)
{
    if (start > limit || limit - start < kBlockHeader + 2)
        return false;
    uint8_t b[kBlockHeader + 2];
    if (!ReadAt(fd, start, b, sizeof b))
        return false;
    width = GetU32(b);
    height = GetU32(b + 4);
    return width > 0 && height > 0 && b[8] == 0xFF && b[9] == 0xD8;
}

bool ValidateTrailer(int fd, const struct stat& st, ImageContainer& c)
{
    const ImageFileTrailer& t = c.trailer;
    const uint64_t trailerPos = c.fileSize - ImageFileTrailer::kSize;
    const uint64_t block = t.blockStart;
    if (t.flags & ImageFileTrailer::kFlagPreview) {
        if (!ReadPreviewBlock(fd, block, trailerPos, c.previewWidth, c.previewHeight))
            return false;
        c.hasPreview = true;
    } else if (block != trailerPos) {
        return false;  // nothing may lie between a missing block and the trailer
    }
    if (t.flags & ImageFileTrailer::kFlagEnciphered) {
        // A plain JPEG from offset 0, then the enciphered stream, then the block.
        const uint64_t es = t.encipheredStart;
        uint8_t soi[2];
        if (es < 2 || es >= block || !ReadAt(fd, 0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
            return false;
        c.enciphered = true;
        c.encipheredStart = es;
    }
    // Only what lies past the photo's own stream is ever cut: its plain
    // stream ends by the enciphered one, or by the block.
    if (!PrimaryStreamEndsByCached(fd, st, c.enciphered ? c.encipheredStart : block))
        return false;
    c.blockStart = block;
    return true;
}

bool WriteAll(std::FILE* f, const void* data, std::size_t n)
{
    return std::fwrite(data, 1, n, f) == n;
}

// Cuts the damaged preview that `seen` describes off the file, unless the
// file has changed since. A protected file keeps its enciphered image: its
// trailer, with bit 0 cleared, moves to the new end.
void CutPreview(const std::string& path, const ImageContainer& seen)
{
    try {
        std::lock_guard guard(PreviewWriteMutex());
        CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd || !LockWholeFile(fd.get(), F_WRLCK))
            return;
        ImageContainer now;
        if (!ReadImageContainer(fd.get(), now) || !now.hasPreview || now.kind != seen.kind ||
            now.fileSize != seen.fileSize || now.blockStart != seen.blockStart || !(now.trailer == seen.trailer))
            return;
        uint64_t end = now.blockStart;
        if (now.kind == ImageContainer::Kind::Trailer && now.enciphered) {
            ImageFileTrailer t = now.trailer;
            t.flags &= ~ImageFileTrailer::kFlagPreview;
            const auto bytes = t.Serialize();
            if (::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(now.blockStart)) !=
                static_cast<ssize_t>(bytes.size()))
                return;
            end += ImageFileTrailer::kSize;
        }
        if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0)
            return;
    } catch (...) {
        // The cut is simply not made.
    }
}

struct ReaderTable {
    std::mutex mutex;
    // Detection order of the plain formats.
    ImageReader readers[6] = {
        {ImageTypeJpeg, nullptr, nullptr},  {ImageTypeBmp, nullptr, nullptr},
        {ImageTypePcx, nullptr, nullptr},   {ImageTypeTarga, nullptr, nullptr},
        {ImageTypePhotoCd, nullptr, nullptr}, {ImageTypeTiff, nullptr, nullptr},
    };
    ImageSaveFn tiffWriter = nullptr;
};

int PingJpegFile(const std::string& path, int& width, int& height, const ImageKey* key)
{
    return PingJpeg(path, width, height, key);
}

ReaderTable& Table()
{
    static ReaderTable* table = [] {
        auto* t = new ReaderTable;
        t->readers[0].ping = PingJpegFile;
        t->readers[0].load = LoadJpeg;
        t->readers[1] = {ImageTypeBmp, PingBmp, LoadBmp};
        t->readers[2] = {ImageTypePcx, PingPcx, LoadPcx};
        t->readers[3] = {ImageTypeTarga, PingTga, LoadTga};
        t->readers[4] = {ImageTypePhotoCd, PingPcd, LoadPcd};
        t->readers[5] = {ImageTypeTiff, PingTiff, LoadTiff};
        t->tiffWriter = SaveTiff;
        return t;
    }();
    return *table;
}

} // namespace

std::array<uint8_t, ImageFileTrailer::kSize> ImageFileTrailer::Serialize() const
{
    std::array<uint8_t, kSize> b{};
    PutU32(&b[0], magic1);
    PutU32(&b[4], magic2);
    PutU32(&b[8], blockStart);
    PutU32(&b[12], flags);
    for (int i = 0; i < 4; ++i)
        PutU32(&b[16 + 4 * i], reserved1[i]);
    PutU32(&b[32], encipheredStart);
    for (int i = 0; i < 7; ++i)
        PutU32(&b[36 + 4 * i], reserved2[i]);
    return b;
}

ImageFileTrailer ImageFileTrailer::Parse(const uint8_t* b)
{
    ImageFileTrailer t;
    t.magic1 = GetU32(b);
    t.magic2 = GetU32(b + 4);
    t.blockStart = GetU32(b + 8);
    t.flags = GetU32(b + 12);
    for (int i = 0; i < 4; ++i)
        t.reserved1[i] = GetU32(b + 16 + 4 * i);
    t.encipheredStart = GetU32(b + 32);
    for (int i = 0; i < 7; ++i)
        t.reserved2[i] = GetU32(b + 36 + 4 * i);
    return t;
}

std::array<uint8_t, LegacyImageFileTrailer::kSize> LegacyImageFileTrailer::Serialize() const
{
    std::array<uint8_t, kSize> b{};
    PutU32(&b[0], magic1);
    PutU32(&b[4], magic2);
    PutU32(&b[8], distance);
    return b;
}

LegacyImageFileTrailer LegacyImageFileTrailer::Parse(const uint8_t* b)
{
    LegacyImageFileTrailer t;
    t.magic1 = GetU32(b);
    t.magic2 = GetU32(b + 4);
    t.distance = GetU32(b + 8);
    return t;
}

bool ReadImageContainer(int fd, ImageContainer& c)
{
    c = ImageContainer{};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    c.fileSize = static_cast<uint64_t>(st.st_size);
    c.blockStart = c.fileSize;
    if (c.fileSize >= LegacyImageFileTrailer::kSize) {
        uint8_t b[LegacyImageFileTrailer::kSize];
        if (!ReadAt(fd, c.fileSize - sizeof b, b, sizeof b))
            return false;
        const auto legacy = LegacyImageFileTrailer::Parse(b);
        if (legacy.HasMagics()) {
            ImageContainer v = c;
            v.kind = ImageContainer::Kind::Legacy;
            v.legacyDistance = legacy.distance;
            if (legacy.distance <= c.fileSize) {
                v.blockStart = c.fileSize - legacy.distance;
                if (ReadPreviewBlock(fd, v.blockStart, c.fileSize - sizeof b, v.previewWidth, v.previewHeight) &&
                    PrimaryStreamEndsByCached(fd, st, v.blockStart)) {
                    v.hasPreview = true;
                    c = v;
                    return true;
                }
            }
            c.untrusted = true;  // a legacy end that does not validate
            return true;
        }
    }
    if (c.fileSize >= ImageFileTrailer::kSize) {
        uint8_t b[ImageFileTrailer::kSize];
        if (!ReadAt(fd, c.fileSize - sizeof b, b, sizeof b))
            return false;
        ImageContainer v = c;
        v.trailer = ImageFileTrailer::Parse(b);
        if (v.trailer.HasMagics()) {
            v.kind = ImageContainer::Kind::Trailer;
            if (ValidateTrailer(fd, st, v))
                c = v;
            else
                c.untrusted = true;
        }
    }
    return true;
}

std::vector<ImageReader> ImageReaders()
{
    ReaderTable& t = Table();
    std::lock_guard lock(t.mutex);
    std::vector<ImageReader> out;
    for (const ImageReader& r : t.readers)
        if (r.ping && r.load)
            out.push_back(r);
    return out;
}

bool RegisterImageReader(ImageFileType type, ImagePingFn ping, ImageLoadFn load)
{
    ReaderTable& t = Table();
    std::lock_guard lock(t.mutex);
    for (ImageReader& r : t.readers) {
        if (r.type == type) {
            r.ping = ping;
            r.load = load;
            return true;
        }
    }
    return false;
}

ImageLoadFn ImageLoaderFor(ImageFileType type)
{
    ReaderTable& t = Table();
    std::lock_guard lock(t.mutex);
    for (const ImageReader& r : t.readers)
        if (r.type == type)
            return r.load;
    return nullptr;
}

bool RegisterImageWriter(ImageFileType type, ImageSaveFn save)
{
    if (type != ImageTypeTiff)
        return false;
    ReaderTable& t = Table();
    std::lock_guard lock(t.mutex);
    t.tiffWriter = save;
    return true;
}

ImageSaveFn ImageWriter(ImageFileType type)
{
    if (type != ImageTypeTiff)
        return nullptr;
    ReaderTable& t = Table();
    std::lock_guard lock(t.mutex);
    return t.tiffWriter;
}

int SniffImageType(const std::string& path, int& width, int& height, const ImageKey* key)
{
    try {
        int comps = 0;
        switch (PingProtectedJpeg(path, width, height, comps, key)) {
        case 0:
            return ImageTypeProtected;
        case 1:
            if (auto second = SecondImageKey(); second && PingProtectedJpeg(path, width, height, comps, &*second) == 0)
                return ImageTypeProtectedSecondKey;
            // The plain preview at the start gives the size the JPEG reader sees.
            PingJpeg(path, width, height, nullptr);
            return ImageTypeProtectedNoKey;
        default:
            break;
        }
        for (const ImageReader& r : ImageReaders())
            if (r.ping(path, width, height, key))
                return r.type;
        return ImageTypeUnknown;
    } catch (...) {
        return ImageTypeUnknown;
    }
}

namespace {

AppendOutcome AppendWorker(const CIplImage& image, const std::string& path, bool replace)
{
    if (!image.IsValid())
        return AppendOutcome::Failed;
    std::lock_guard guard(PreviewWriteMutex());
    CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        ImgWarning("Can't open file %s\n", path.c_str());
        return AppendOutcome::Failed;
    }
    if (!LockWholeFile(fd.get(), F_WRLCK)) {
        ImgWarning("Can't lock file %s\n", path.c_str());
        return AppendOutcome::Failed;
    }
    ImageContainer c;
    if (!ReadImageContainer(fd.get(), c)) {
        ImgWarning("Can't read file %s\n", path.c_str());
        return AppendOutcome::Failed;
    }
    if (c.enciphered) {
        ImgWarning("No preview is added to the protected file %s\n", path.c_str());
        return AppendOutcome::Refused;
    }
    if (c.untrusted) {
        // Whatever wrote that end, the file is left as it is.
        ImgWarning("No preview is added to %s: its end is not a trailer of ours\n", path.c_str());
        return AppendOutcome::Refused;
    }
    if (!replace && c.hasPreview)
        return AppendOutcome::AlreadyThere;  // another loader was first

    ImageFileTrailer trailer;
    if (c.kind == ImageContainer::Kind::Trailer)
        trailer = c.trailer;  // a validated trailer is kept as it was
    const uint64_t block = c.blockStart;
    if (block > kMaxContainer) {
        ImgWarning("File too large for a preview: %s\n", path.c_str());
        return AppendOutcome::Failed;
    }
    trailer.blockStart = static_cast<uint32_t>(block);
    trailer.flags |= ImageFileTrailer::kFlagPreview;

    std::FILE* f = StreamAt(fd.get(), "r+b", block);
    bool ok = f != nullptr;
    if (ok) {
        uint8_t head[kBlockHeader];
        PutU32(head, static_cast<uint32_t>(image.GetWidth()));
        PutU32(head + 4, static_cast<uint32_t>(image.GetHeight()));
        ok = WriteAll(f, head, sizeof head) &&
             WriteJpegStream(image, f, kPreviewQuality, true, false, nullptr);
        if (ok) {
            const off_t end = ::ftello(f);
            ok = end >= 0 && static_cast<uint64_t>(end) + ImageFileTrailer::kSize <= kMaxContainer;
            if (ok) {
                const auto bytes = trailer.Serialize();
                ok = WriteAll(f, bytes.data(), bytes.size()) && std::fflush(f) == 0 &&
                     ::ftruncate(fd.get(), end + static_cast<off_t>(ImageFileTrailer::kSize)) == 0;
            }
        }
    }
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        // Nothing of the failed block may stay: the photo ends where it did.
        if (::ftruncate(fd.get(), static_cast<off_t>(block)) != 0) {
            // Left as it is; the next reader finds no valid trailer.
        }
        ImgWarning("Can't write the preview of %s\n", path.c_str());
        return AppendOutcome::Failed;
    }
    return AppendOutcome::Appended;
}

} // namespace

AppendOutcome AppendPreviewOnce(const CIplImage& image, const std::string& path)
{
    try {
        return AppendWorker(image, path, false);
    } catch (...) {
        return AppendOutcome::Failed;
    }
}

int AppendPreview(const CIplImage& image, const std::string& path)
{
    try {
        return AppendWorker(image, path, true) == AppendOutcome::Appended ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int LoadAppendedPreview(CIplImage& image, const std::string& path, int alphaMode, int maxSide)
{
    ImageContainer c;
    int ok = 0;
    {
        CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            ImgWarning("Can't open file %s\n", path.c_str());
            return 0;
        }
        LockWholeFile(fd.get(), F_RDLCK);  // reading goes on without a lock where there is none
        if (!ReadImageContainer(fd.get(), c) || !c.hasPreview)
            return 0;
        std::FILE* f = StreamAt(fd.get(), "rb", c.blockStart + kBlockHeader);
        if (f) {
            // The reduction follows the preview's own header: the block's
            // size fields are only what some writer put there.
            int w = 0, h = 0, n = 0;
            if (PingJpegStream(f, w, h, n, false, nullptr) &&
                ::fseeko(f, static_cast<off_t>(c.blockStart + kBlockHeader), SEEK_SET) == 0) {
                const int side = std::max(maxSide, 0);
                int factor = 1;
                while (factor < 8 && (w / factor > side || h / factor > side))
                    factor *= 2;
                ok = ReadJpegStream(image, f, alphaMode, factor, false, false, nullptr);
            } else {
                ImgWarning("Error reading the file\n");
            }
            std::fclose(f);
        }
    }  // the shared lock ends here, before a cut asks for the exclusive one
    if (!ok && c.hasPreview) {
        image.Destroy();
        CutPreview(path, c);  // the next display writes a fresh one
    }
    return ok;
}

int SaveProtectedJpeg(CIplImage& image, const std::string& path, int quality, bool keepAlpha,
                      const ImageKey* key)
{
    if (!image.IsValid())
        return 0;
    try {
        const std::optional<ImageKey> k = ResolveImageKey(key);
        if (!k) {
            ImgWarning("No key for the protected image\n");
            return 0;
        }
        image.ResetRoi();
        const int w = image.GetWidth();
        const int h = image.GetHeight();
        CIplImage reduced;
        CIplImage* preview = &image;
        if (w > kProtectedPreviewSide || h > kProtectedPreviewSide) {
            const int longSide = std::max(w, h);
            const int shortSide = std::max(1, static_cast<int>(static_cast<int64_t>(kProtectedPreviewSide) *
                                                               std::min(w, h) / longSide));
            const int pw = w >= h ? kProtectedPreviewSide : shortSide;
            const int ph = w >= h ? shortSide : kProtectedPreviewSide;
            // The reduced copy has the picture's own layout (a grey picture
            // stays grey), and a resample that fails writes no file at all
            // rather than a black preview.
            const IplImage* layout = image.GetIplImage();
            if (!reduced.CreateEx(pw, ph, layout->colorModel, layout->channelSeq, layout->nChannels,
                                  layout->alphaChannel, layout->origin, layout->depth, false, 0))
                return 0;
            if (!image.ResizeTo(reduced, ipl::IPL_INTER_CUBIC)) {
                ImgWarning("Error writing the file\n");
                return 0;
            }
            int dx = 72, dy = 72;
            image.GetDpi(dx, dy);
            reduced.SetDpi(dx, dy);
            preview = &reduced;
        }
        CReplaceFile out(path);
        if (!out.File()) {
            ImgWarning("Can't create file %s\n", path.c_str());
            return 0;
        }
        std::FILE* f = out.File();
        if (!WriteJpegStream(*preview, f, kPreviewQuality, true, false, nullptr))
            return 0;
        const off_t start = ::ftello(f);
        if (start < 0 || !WriteJpegStream(image, f, quality, keepAlpha, true, &*k))
            return 0;
        const off_t end = ::ftello(f);
        if (end < 0 || static_cast<uint64_t>(end) + ImageFileTrailer::kSize > kMaxContainer) {
            ImgWarning("Error writing the file\n");
            return 0;
        }
        ImageFileTrailer t;
        t.blockStart = static_cast<uint32_t>(end);
        t.flags = ImageFileTrailer::kFlagEnciphered;
        t.encipheredStart = static_cast<uint32_t>(start);
        const auto bytes = t.Serialize();
        if (!WriteAll(f, bytes.data(), bytes.size()) || !out.Commit()) {
            ImgWarning("Error writing the file\n");
            return 0;
        }
        return 1;
    } catch (...) {
        ImgWarning("Error writing the file\n");
        return 0;
    }
}

namespace {

// Opens a protected file under a shared lock and gives its container; the
// result of the open as PingProtectedJpeg counts it (0 ok, 2 not protected or
// not openable).
int OpenProtected(const std::string& path, CFd& fd, ImageContainer& c)
{
    if (!fd) {
        ImgWarning("Can't open file %s\n", path.c_str());
        return 2;
    }
    LockWholeFile(fd.get(), F_RDLCK);
    if (!ReadImageContainer(fd.get(), c) || c.kind != ImageContainer::Kind::Trailer || !c.enciphered)
        return 2;
    return 0;
}

} // namespace

int PingProtectedJpeg(const std::string& path, int& width, int& height, int& components, const ImageKey* key)
{
    try {
        CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ImageContainer c;
        if (OpenProtected(path, fd, c) != 0)
            return 2;
        const std::optional<ImageKey> k = ResolveImageKey(key);
        if (!k)
            return 1;  // no key configured: nothing fits
        std::FILE* f = StreamAt(fd.get(), "rb", c.encipheredStart);
        if (!f)
            return 2;
        int w = 0, h = 0, n = 0;
        const int ok = PingJpegStream(f, w, h, n, true, &*k);
        std::fclose(f);
        if (!ok) {
            ImgWarning("Error reading the file\n");
            return 1;
        }
        width = w;
        height = h;
        components = n;
        return 0;
    } catch (...) {
        return 2;
    }
}

int IsProtectedJpeg(const std::string& path, int& width, int& height, const ImageKey* key)
{
    int components = 0;
    return PingProtectedJpeg(path, width, height, components, key) == 0 ? 1 : 0;
}

int LoadProtectedJpeg(CIplImage& image, const std::string& path, int alphaMode, int factor, bool tiled,
                      const ImageKey* key)
{
    try {
        CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ImageContainer c;
        if (OpenProtected(path, fd, c) != 0)
            return 0;
        const std::optional<ImageKey> k = ResolveImageKey(key);
        if (!k) {
            ImgWarning("No key for the protected image\n");
            return 0;
        }
        std::FILE* f = StreamAt(fd.get(), "rb", c.encipheredStart);
        if (!f)
            return 0;
        const int ok = ReadJpegStream(image, f, alphaMode, factor, true, tiled, &*k);
        std::fclose(f);
        return ok;
    } catch (...) {
        return 0;
    }
}

int TruncateFile(const std::string& path, long long length)
{
    if (length < 0)
        return 0;
    CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return 0;
    return ::ftruncate(fd.get(), static_cast<off_t>(length)) == 0 ? 1 : 0;
}

} // namespace tvx::image
