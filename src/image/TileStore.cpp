// The tile store: a tiled CIplImage keeps its pixels in a swap file of its own
// and only "Max Tiles" tiles of all tiled images together live in memory, in
// one list shared by the process, most recently used first.
//
// Layout: tiles are Wt pixels wide (the largest power of two not above
// 4 x "Tile Size X" / channels) and "Tile Size Y" rows high; a buffer and a
// swap slot hold "Tile Size X" x "Tile Size Y" x 4 bytes, which always covers
// Wt x Y x channels. Tile (x, y) lives at slot x + y x tiles per row; offsets
// are 64-bit. Between a buffer and its slot only the tile's lines that lie
// in the image move (Wt x channels bytes each, from the slot's start); the
// rest of a buffer stays zero.
//
// The swap file is made with mkstemps (mode 0600) in "Swap Path" or the
// temporary folder and unlinked at once, so it vanishes with its descriptor,
// also after a crash. A tile never written reads as zeros.
//
// Row and tile access runs under one process-wide lock, so a tile handed out
// for a row copy is never evicted by another thread during the copy.

#include "image/IplImage.h"

#include "app/Profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx::image {

using namespace tvx::ipl;

namespace {

struct TileSettings {
    int maxTiles = 128;
    int sizeX = 512;
    int sizeY = 512;
    std::string swapPath;
};

struct TileEntry {
    std::unique_ptr<uint8_t[]> buffer;
    std::size_t zeroFrom = 0;  // the buffer's bytes from here on are zero
    // Lines liveFrom to liveTo - 1 hold the tile's data; its other lines are
    // zeros, which the buffer holds only once they are made live (a tile a
    // decoder fills line by line is never cleared first).
    int liveFrom = 0;
    int liveTo = 0;
    CIplImage* owner = nullptr;
    bool dirty = false;
    uint32_t key = 0;
    int x = 0;
    int y = 0;
};

using TileList = std::list<TileEntry>;

struct Store {
    std::mutex mutex;
    std::once_flag settingsOnce;
    TileSettings settings;
    TileList tiles;  // most recently used first
};

Store& TheStore()
{
    static Store* store = new Store;
    return *store;
}

// Read once, on the first tiled image; values that cannot work are brought
// into range (a tile of 8 to 8192 pixels a side, at least one tile).
const TileSettings& Settings()
{
    Store& s = TheStore();
    std::call_once(s.settingsOnce, [&] {
        try {
            s.settings.maxTiles = std::max(1, profile::GetInt(profile::tile::MaxTiles));
            s.settings.sizeX = std::clamp(profile::GetInt(profile::tile::TileSizeX), 8, 8192);
            s.settings.sizeY = std::clamp(profile::GetInt(profile::tile::TileSizeY), 8, 8192);
            s.settings.swapPath = profile::GetText(profile::tile::SwapPath);
        } catch (...) {
            // No profile (a tool without the application object): the defaults.
            s.settings = TileSettings{};
        }
    });
    return s.settings;
}

// A line into a tile: with `stream`, stored past the caches where the
// layout allows (a decoder's tiles are not read again soon, and most go out
// to the swap file), else an ordinary copy.
void CopyLine(uint8_t* to, const uint8_t* from, std::size_t n, bool stream)
{
#if defined(__SSE2__)
    if (!stream || (reinterpret_cast<std::uintptr_t>(to) & 15) || (n & 63)) {
        std::memcpy(to, from, n);
        return;
    }
    auto* d = reinterpret_cast<__m128i*>(to);
    auto* s = reinterpret_cast<const __m128i*>(from);
    for (std::size_t i = 0; i < n / 16; i += 4) {
        const __m128i a = _mm_loadu_si128(s + i), b = _mm_loadu_si128(s + i + 1), c = _mm_loadu_si128(s + i + 2),
                      e = _mm_loadu_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
#else
    (void)stream;
    std::memcpy(to, from, n);
#endif
}

// Orders the streamed stores before the store lock is given up.
struct StreamFence {
    bool on;
    ~StreamFence()
    {
#if defined(__SSE2__)
        if (on)
            _mm_sfence();
#endif
    }
};

bool PreadAll(int fd, uint8_t* p, std::size_t n, uint64_t offset, std::size_t& got)
{
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool PwriteAll(int fd, const uint8_t* p, std::size_t n, uint64_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// A swap file for image `serial` in a folder: made 0600 and unlinked at
// once; -1 when the folder does not take it.
int MakeSwapFileIn(std::string folder, int serial)
{
    if (folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    char name[40];
    std::snprintf(name, sizeof name, "img%08d-XXXXXX.til", serial);
    std::string path = folder + name;
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    const int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::unlink(buf.data());
    return fd;
}

// The swap file in "Swap Path", else (no setting, or a folder that is gone
// or refuses it) in $TMPDIR or /tmp, so a large picture still loads.
int MakeSwapFile(const std::string& folderSetting, int serial)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string fallback = tmp && *tmp ? tmp : "/tmp";
    if (!folderSetting.empty()) {
        const int fd = MakeSwapFileIn(folderSetting, serial);
        if (fd >= 0)
            return fd;
    }
    return MakeSwapFileIn(fallback, serial);
}

} // namespace

struct CIplImage::TileState {
    int fd = -1;
    IplTileInfo info;
    std::unordered_map<uint32_t, TileList::iterator> map;
    std::vector<bool> written;  // slots that hold data in the swap file
    int perRow = 0;
    int perColumn = 0;
    int tileWidth = 0;  // Wt
    int sizeX = 0;
    int sizeY = 0;
    int channels = 0;
    int height = 0;
    std::size_t lineBytes = 0;  // Wt x channels
    std::size_t slotBytes = 0;
    bool ioFailed = false;

    ~TileState()
    {
        if (fd >= 0)
            ::close(fd);
    }
    uint64_t SlotOffset(int x, int y) const
    {
        return (static_cast<uint64_t>(y) * static_cast<uint64_t>(perRow) + static_cast<uint64_t>(x)) * slotBytes;
    }
    std::size_t SlotIndex(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(perRow) + static_cast<std::size_t>(x);
    }
    // The bytes of tile row y's tiles that hold image lines.
    std::size_t TileBytes(int y) const
    {
        return static_cast<std::size_t>(std::min(sizeY, height - y * sizeY)) * lineBytes;
    }
    bool WriteSlot(int x, int y, const uint8_t* data, std::size_t bytes)
    {
        if (!PwriteAll(fd, data, bytes, SlotOffset(x, y)))
            return false;
        written[SlotIndex(x, y)] = true;
        return true;
    }

    // The library's tile callback: brings tile (x, y) of the image into memory
    // for reading (mode 1) or writing (mode 2) and points the header's current
    // tile at its buffer (null when it cannot be had). Called with the store
    // locked.
    static void Callback(const IplImage* header, int x, int y, int mode);
    // Brings tile (x, y) into memory as the callback does; its lines are made
    // live by the caller (MakeLive, MakeAllLive).
    static TileEntry* Fetch(CIplImage* image, int x, int y, int mode);
    // Makes `line` of the entry live, zeroing the lines between it and the
    // live ones, and the line itself unless it is about to be written whole.
    void MakeLive(TileEntry& e, int line, bool overwrite) const;
    void MakeAllLive(TileEntry& e) const;
    // Writes a dirty tile back; false (and the image marked) when that fails.
    static bool Flush(TileEntry& entry);

    // Drops every tile of the image from memory, without writing them.
    void Drop();
};

void CIplImage::TileStateDeleter::operator()(TileState* state) const
{
    delete state;
}

int CIplImage::CreateTiled(int width, int height, int channels, int alphaChannel, const char* colorModel,
                           const char* channelSeq, int origin)
{
    Destroy();
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide || channels < 1 ||
        channels > 4 || alphaChannel < 0 || alphaChannel > channels) {
        ImgWarning("CreateTiled: size %d x %d with %d channels", width, height, channels);
        return 0;
    }
    const TileSettings& settings = Settings();
    auto state = std::unique_ptr<TileState, TileStateDeleter>(new TileState);
    int wt = 1;
    while (wt * 2 <= 4 * settings.sizeX / channels)
        wt *= 2;
    state->tileWidth = wt;
    state->sizeX = settings.sizeX;
    state->sizeY = settings.sizeY;
    state->channels = channels;
    state->height = height;
    state->lineBytes = static_cast<std::size_t>(wt) * static_cast<std::size_t>(channels);
    state->slotBytes = static_cast<std::size_t>(settings.sizeX) * static_cast<std::size_t>(settings.sizeY) * 4;
    state->perRow = (width + wt - 1) / wt;
    state->perColumn = (height + settings.sizeY - 1) / settings.sizeY;
    state->written.assign(static_cast<std::size_t>(state->perRow) * static_cast<std::size_t>(state->perColumn),
                          false);
    state->info.callBack = &TileState::Callback;
    state->info.id = this;
    state->info.width = wt;
    state->info.height = settings.sizeY;

    IplImage* h = iplCreateImageHeader(channels, alphaChannel, IPL_DEPTH_8U, colorModel ? colorModel : "RGB",
                                       channelSeq ? channelSeq : "BGR", IPL_DATA_ORDER_PIXEL, origin,
                                       IPL_ALIGN_8BYTES, width, height, nullptr, nullptr, nullptr, &state->info);
    if (!h)
        return 0;
    header_ = h;
    header_->ID = 0;
    roi_ = IplROI{0, 0, 0, width, height};
    header_->roi = &roi_;
    aspect_ = static_cast<float>(width) / static_cast<float>(height);
    tiles_ = std::move(state);
    tiles_->fd = MakeSwapFile(settings.swapPath, serial_);
    if (tiles_->fd < 0) {
        ImgWarning("Can't create the swap file of a %d x %d image: %s\n", width, height, std::strerror(errno));
        Destroy();
        return 0;
    }
    return 1;
}

int CIplImage::GetTileCount(int& perRow, int& perColumn) const
{
    if (!tiles_) {
        perRow = perColumn = 0;
        return 0;
    }
    perRow = tiles_->perRow;
    perColumn = tiles_->perColumn;
    return 1;
}

int CIplImage::TiledRowBytes() const
{
    return tiles_->perRow * tiles_->tileWidth * tiles_->channels;
}

int CIplImage::ReadTile(int x, int y, void* buffer) const
{
    if (!tiles_ || tiles_->fd < 0 || !buffer || x < 0 || y < 0 || x >= tiles_->perRow || y >= tiles_->perColumn)
        return 0;
    std::lock_guard lock(TheStore().mutex);
    // Bytes of the slot that were never written (past the file's end, or
    // past the lines the store writes back) read as zeros.
    std::size_t got = 0;
    if (!PreadAll(tiles_->fd, static_cast<uint8_t*>(buffer), tiles_->slotBytes, tiles_->SlotOffset(x, y), got))
        return 0;
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, tiles_->slotBytes - got);
    return 1;
}

int CIplImage::WriteTile(int x, int y, const void* buffer)
{
    if (!tiles_ || tiles_->fd < 0 || !buffer || x < 0 || y < 0 || x >= tiles_->perRow || y >= tiles_->perColumn)
        return 0;
    std::lock_guard lock(TheStore().mutex);
    return tiles_->WriteSlot(x, y, static_cast<const uint8_t*>(buffer), tiles_->slotBytes) ? 1 : 0;
}

} // namespace tvx::image

namespace tvx::image {

bool CIplImage::TileState::Flush(TileEntry& e)
{
    if (!e.dirty)
        return true;
    TileState& st = *e.owner->tiles_;
    e.dirty = false;
    st.MakeAllLive(e);
    if (st.fd >= 0 && st.WriteSlot(e.x, e.y, e.buffer.get(), st.TileBytes(e.y)))
        return true;
    if (!st.ioFailed)
        ImgWarning("Can't write a tile to the swap file: %s\n", std::strerror(errno));
    st.ioFailed = true;
    return false;
}

void CIplImage::TileState::MakeLive(TileEntry& e, int line, bool overwrite) const
{
    if (line >= e.liveFrom && line < e.liveTo)
        return;
    auto zero = [&](int from, int to) {
        const std::size_t a = static_cast<std::size_t>(from) * lineBytes;
        const std::size_t b = std::min(static_cast<std::size_t>(std::max(from, to)) * lineBytes, e.zeroFrom);
        if (a < b)
            std::memset(e.buffer.get() + a, 0, b - a);
    };
    const int self = overwrite ? 0 : 1;
    if (e.liveFrom >= e.liveTo) {
        zero(line, line + self);
        e.liveFrom = line;
        e.liveTo = line + 1;
    } else if (line < e.liveFrom) {
        zero(line + 1 - self, e.liveFrom);
        e.liveFrom = line;
    } else {
        zero(e.liveTo, line + self);
        e.liveTo = line + 1;
    }
    e.zeroFrom = std::max(e.zeroFrom, static_cast<std::size_t>(e.liveTo) * lineBytes);
}

void CIplImage::TileState::MakeAllLive(TileEntry& e) const
{
    const int lines = static_cast<int>(TileBytes(e.y) / lineBytes);
    MakeLive(e, 0, false);
    MakeLive(e, lines - 1, false);
}

void CIplImage::TileState::Callback(const IplImage* header, int x, int y, int mode)
{
    IplTileInfo* info = header->tileInfo;
    info->tileData = nullptr;
    auto* image = static_cast<CIplImage*>(info->id);
    if (TileEntry* e = Fetch(image, x, y, mode)) {
        image->tiles_->MakeAllLive(*e);
        info->tileData = reinterpret_cast<char*>(e->buffer.get());
    }
}

TileEntry* CIplImage::TileState::Fetch(CIplImage* image, int x, int y, int mode)
{
    if (mode != IPL_GET_TILE_TO_READ && mode != IPL_GET_TILE_TO_WRITE)
        return nullptr;
    TileState& st = *image->tiles_;
    if (x < 0 || y < 0 || x >= st.perRow || y >= st.perColumn)
        return nullptr;
    Store& store = TheStore();
    const uint32_t key = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
    if (auto it = st.map.find(key); it != st.map.end()) {
        TileList::iterator e = it->second;
        if (mode == IPL_GET_TILE_TO_WRITE)
            e->dirty = true;
        if (e != store.tiles.begin())
            store.tiles.splice(store.tiles.begin(), store.tiles, e);  // iterators stay valid
        return &*e;
    }
    const TileSettings& settings = store.settings;
    TileEntry entry;
    if (static_cast<int>(store.tiles.size()) < settings.maxTiles) {
        entry.buffer.reset(new (std::nothrow) uint8_t[st.slotBytes]());
        if (!entry.buffer) {
            ImgWarning("No memory for a tile\n");
            return nullptr;
        }
    } else {
        // The least recently used tile makes room; written back first when it
        // was fetched for writing.
        TileEntry& last = store.tiles.back();
        Flush(last);
        last.owner->tiles_->map.erase(last.key);
        entry.buffer = std::move(last.buffer);
        entry.zeroFrom = last.zeroFrom;
        store.tiles.pop_back();
    }
    entry.owner = image;
    entry.key = key;
    entry.x = x;
    entry.y = y;
    entry.dirty = mode == IPL_GET_TILE_TO_WRITE;
    // A slot never written holds zeros, whatever the reused buffer held: none
    // of its lines is live yet. The buffer past the tile's lines is cleared.
    const std::size_t bytes = st.TileBytes(y);
    if (entry.zeroFrom > bytes)
        std::memset(entry.buffer.get() + bytes, 0, entry.zeroFrom - bytes);
    std::size_t got = 0;
    if (st.written[st.SlotIndex(x, y)] && st.fd >= 0 &&
        PreadAll(st.fd, entry.buffer.get(), bytes, st.SlotOffset(x, y), got)) {
        if (got < bytes)
            std::memset(entry.buffer.get() + got, 0, bytes - got);
        entry.zeroFrom = bytes;
        entry.liveFrom = 0;
        entry.liveTo = static_cast<int>(bytes / st.lineBytes);
    } else {
        entry.zeroFrom = std::min(entry.zeroFrom, bytes);
        entry.liveFrom = entry.liveTo = 0;
    }
    store.tiles.push_front(std::move(entry));
    st.map[key] = store.tiles.begin();
    return &store.tiles.front();
}

void CIplImage::TileState::Drop()
{
    Store& store = TheStore();
    for (auto& [key, it] : map)
        store.tiles.erase(it);
    map.clear();
}

int CIplImage::TiledRows(int y, int count, int step, uint8_t* const* buffers, RowAccess access) const
{
    const int last = y + (count - 1) * step;
    if (!buffers || count < 1 || (step != 1 && step != -1) || y < 0 || y >= header_->height || last < 0 ||
        last >= header_->height)
        return 0;
    for (int k = 0; k < count; ++k)
        if (!buffers[k])
            return 0;
    TileState& st = *tiles_;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const std::size_t run = st.lineBytes;
    const bool write = access != RowAccess::Read;
    const bool stream = access == RowAccess::Stream;
    const StreamFence fence{stream};
    // The rows in each tile row go tile by tile: one fetch of a tile for all
    // of them, and the copies into it close together.
    for (int k = 0; k < count;) {
        const int ty = (y + k * step) / st.sizeY;
        int end = k + 1;
        while (end < count && (y + end * step) / st.sizeY == ty)
            ++end;
        for (int tx = 0; tx < st.perRow; ++tx) {
            const std::size_t column = static_cast<std::size_t>(tx) * run;
            TileEntry* e = TileState::Fetch(const_cast<CIplImage*>(this), tx, ty,
                                            write ? IPL_GET_TILE_TO_WRITE : IPL_GET_TILE_TO_READ);
            if (!e)
                return 0;
            uint8_t* tile = e->buffer.get();
            for (int j = k; j < end; ++j) {
                const int lineIndex = (y + j * step) % st.sizeY;
                st.MakeLive(*e, lineIndex, write);
                uint8_t* line = tile + static_cast<std::size_t>(lineIndex) * run;
                uint8_t* p = buffers[j] + column;
                if (write)
                    CopyLine(line, p, run, stream);
                else
                    std::memcpy(p, line, run);
            }
        }
        k = end;
    }
    return st.ioFailed ? 0 : 1;
}

void CIplImage::DestroyTiles()
{
    if (!tiles_)
        return;
    {
        std::lock_guard lock(TheStore().mutex);
        tiles_->Drop();
    }
    if (header_) {
        header_->tileInfo = nullptr;
        header_->roi = nullptr;
        iplDeallocate(header_, IPL_IMAGE_HEADER);
        header_ = nullptr;
    }
    tiles_.reset();  // closes the swap file, which is already unlinked
}

int TilesInMemory()
{
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return static_cast<int>(store.tiles.size());
}

} // namespace tvx::image
