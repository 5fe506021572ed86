/*
 * Turns a picture into a text header and raw colour planes and sends both to a SCSI printer in
 * blocks of up to 65535 bytes. Job set-up fixes paper, laminate and tone curves in a header
 * template; PrintPage fills in the rest, gathers bytes through Append and AppendStrided, and Flush
 * sends the block once the unit accepts it. Media, copy counts and errors are read from the status
 * that ReadStatus stored last, so it must run before they are asked for. copies_ falls as copies
 * come out, so a retry prints what is still owed. The media table and the unit list are shared by
 * the family.
 */
#include "printers/Kodak8650.h"

#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "platform/ipl/Ipl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace tvx::printers {
namespace {

// Texts of the driver's messages (string table 9102 and 9105), passed to the
// manager as they stand.
constexpr const char* kTextUnsupportedFormat = "Formato immagine non supportato";
constexpr const char* kTextNotAvailable = "Stampante non disponibile o impossibile connettersi";
constexpr const char* kTextRetry = "\nSi vuole ritentare";

// The row number is the media index from the unit's status, so the order of rows must not change.
// Row 0 is all zeros, and GetMedia returns the same 0 for it as for a paper it does not know.
constexpr std::array<MediaInfo, kKodakMediaRows> kBuiltInMedia = {{
    {0, 0, 0, 0},
    {203, 227, 2400, 2680},
    {203, 245, 2400, 2890},
    {203, 254, 2000, 3000},
    {203, 254, 2000, 3000},
    {216, 254, 2550, 3000},
    {203, 305, 2400, 3600},
    {203, 305, 2400, 3600},
    {216, 305, 2550, 3600},
    {203, 127, 2400, 1500},
}};

// Every unit reads the table while a job set-up of another unit may rewrite
// it from the file.
std::mutex g_mediaLock;
// A working copy of the built-in rows: the file changes this one, and ResetKodakMediaTable can
// still go back to the constants. Take g_mediaLock for each access.
std::array<MediaInfo, kKodakMediaRows> g_media = kBuiltInMedia;

// One list for the whole family: Enumerate, GetNext, UnloadDriver and LeaveFamily work on it,
// whichever unit they are called on.
FamilyUnits g_family;

// Words of the job language, picked by the numbers of the job set-up. The position is the code, so
// new words belong at the end.
constexpr const char* kPaperSizes[] = {"CURRENT", "A_PAPER", "A4_PAPER", "A_SPECIAL", "A4_SPECIAL",
                                       "CID", "A_XLONG", "A4_XLONG", "CID_XLONG", "FIVE_BY_SEVEN"};
constexpr const char* kPaperTypes[] = {"DEFAULT", "REFLECTIVE", "TRANSPARENCY", "DRAFT_TRANSPARENCY"};
constexpr const char* kPaperColours[] = {"DEFAULT", "COMMERCIAL", "PUBLICATION", "STANDARD_WHITE"};
constexpr const char* kLaminates[] = {"NO", "YES", "CURRENT"};

// An index outside the list gives an empty word, so a bad job number leaves its header field blank
// instead of reading past the array.
template <size_t N>
const char* Word(const char* const (&words)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? words[index] : "";
}

// The job template; its doubled percent signs survive the first formatting
// (job set-up) and are filled by the second (each print).
constexpr const char* kJobTemplate =
    "%%%%KDKRasterImage Version C\nMODE PLANAR_PROCESS\nNUMBER_OF_COPIES %%d\nPAPER_SIZE %s\n"
    "PAPER_TYPE %s\nPAPER_COLOR %s\nLAMINATE %s\nFORMAT %%s\nDIMENSIONS %%d %%d\n"
    "BEGIN_PROLOG VERSION 2.0\nROTATE90 %%s\nMIRROR_IMAGE %%s\nSCALE_X %%s\nSCALE_Y %%s\nIST %s\n"
    "IST0(%s)\nIST1(%s)\nIST2(%s)\nIST3(%s)\nSHARPEN NORMAL\nCENTER %%s\nEND_PROLOG\n";

// printf into a string of any length.
template <class... Args>
std::string Format(const char* format, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The first call only measures. The buffer gets one byte more than n because snprintf also
    // writes a closing zero, which the resize cuts off again. An error and an empty result both
    // give an empty string.
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
#pragma GCC diagnostic pop
    out.resize(static_cast<size_t>(n));
    return out;
}

// Works byte by byte and keeps the length, so a position found in the lowered text is also valid
// in the original; GetStatusError relies on that.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The right end always loses its spaces and zero bytes, the padding of fixed-width fields; leading
// spaces go only when left is set.
std::string Trim(const std::string& s, bool left)
{
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && s[b] == ' ')
            ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0'))
        --e;
    return s.substr(b, e - b);
}

// Reads up to ten rows of "mm-width mm-height px-width px-height" over the
// table; a missing line or missing numbers keep the old values.
void ReadMediaSizeFile()
{
    std::ifstream in(app::StationRoot() + "MediaSize.dat");
    if (!in)
        return;
    std::lock_guard lock(g_mediaLock);
    std::string line;
    // The line number is the row number, so an empty line still uses up its row and leaves it as
    // it was. A line "216 280" changes the millimetres of its row and keeps the pixels.
    for (int i = 0; i < kKodakMediaRows && std::getline(in, line); ++i) {
        int v[4];
        const int got = std::sscanf(line.c_str(), "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
        MediaInfo& row = g_media[static_cast<size_t>(i)];
        if (got >= 1) row.widthMm = v[0];
        if (got >= 2) row.heightMm = v[1];
        if (got >= 3) row.widthPx = v[2];
        if (got >= 4) row.heightPx = v[3];
    }
}

// Most significant byte first, whatever the host's own order: 65527 (0xFFF7) becomes 00 00 FF F7.
void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

// Hands out a copy made under the lock, so the caller's rows stay the same while another unit's
// job set-up rewrites the table.
std::array<MediaInfo, kKodakMediaRows> KodakMediaTable()
{
    std::lock_guard lock(g_mediaLock);
    return g_media;
}

void ResetKodakMediaTable()
{
    std::lock_guard lock(g_mediaLock);
    g_media = kBuiltInMedia;
}

CKodak8650::CKodak8650() { spare_.clear(); }
CKodak8650::~CKodak8650() = default;

// ---- SCSI commands ----

int CKodak8650::Identify()
{
    uint8_t answer[48] = {};
    // The SCSI INQUIRY command; 0x30 asks for 48 bytes, the size of the answer buffer. In the
    // answer, bytes 8 to 15 are the vendor and 16 to 31 the product, both padded with spaces.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x30, 0};
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer, sizeof answer) != 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(answer) + 8, sizeof answer - 8);
    // The vendor field is padded to eight characters, so "Kodak" and three spaces run straight
    // into the product name. Another device returns 0 and leaves the stored model name alone.
    if (text.find("Kodak   DS 86") == std::string::npos && text.find("Kodak   86") == std::string::npos)
        return 0;
    const std::string vendor(reinterpret_cast<const char*>(answer) + 8, 8);
    const std::string product(reinterpret_cast<const char*>(answer) + 16, 16);
    spare_ = Trim(vendor, true) + " " + Trim(product, false);
    return 1;
}

int CKodak8650::ReadStatus()
{
    // Read into a scratch block: a failed read keeps the last good status.
    std::array<uint8_t, kStatusBytes> answer{};
    // Bytes 2 to 4 hold the length: 0x000BC9 is 3017, which must stay equal to kStatusBytes.
    const uint8_t cdb[6] = {0x08, 0, 0, 0x0B, 0xC9, 0};
    if (Execute(cdb, sizeof cdb, scsi::ScsiDirection::FromDevice, answer.data(), answer.size()) != 1)
        return 0;
    status_ = answer;
    // Sections follow each other from byte 17; with at most 255 bytes each
    // they always lie inside the block.
    sections_[0] = 17;
    // Bytes 9 to 12 hold the lengths of sections 0 to 3. Lengths of 10 and 20 for the first two
    // put section 1 at 27 and section 2 at 47.
    for (int i = 0; i < 4; ++i)
        sections_[static_cast<size_t>(i) + 1] = sections_[static_cast<size_t>(i)] + status_[9 + static_cast<size_t>(i)];
    haveStatus_ = true;
    return 1;
}

bool CKodak8650::SendBlock(const uint8_t* data, size_t length)
{
    if (length > kMaxTransfer)
        return false;
    // The length goes in as three bytes, high byte first. The const_cast is needed because Execute
    // takes one writable pointer for both directions.
    const uint8_t cdb[6] = {0x0A, 0, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length), 0};
    return Execute(cdb, sizeof cdb, scsi::ScsiDirection::ToDevice, const_cast<uint8_t*>(data), length) == 1;
}

// A control block is a bare 8-byte header whose third byte is the sub-command. PrintPage's
// sequence uses 1 before a job, 5 ahead of a data block, 2 after the last block and 3 when it
// gives a job up; Flush puts 0 there for picture data.
bool CKodak8650::SendControl(int subCommand, uint32_t value)
{
    uint8_t block[8] = {0x47, 0x06, static_cast<uint8_t>(subCommand), 0, 0, 0, 0, 0};
    PutBE32(block + 4, value);
    return SendBlock(block, sizeof block);
}

std::string CKodak8650::StatusText() const
{
    const uint8_t* text = Section(2);
    if (!text)
        return {};
    // Byte 11 is the length of section 2, the third of the four length bytes.
    const size_t n = status_[11];
    const char* p = reinterpret_cast<const char*>(text);
    // A text cut short by a zero ends there.
    return std::string(p, strnlen(p, n));
}

// Returns whether "error" stands anywhere in the text, in any case. The description is cut out
// separately: "Status: Ribbon Error;" gives "Ribbon Error". Without that field or its semicolon
// the caller's string stays unchanged, and with no status read yet the result is false.
bool CKodak8650::GetStatusError(std::string* description) const
{
    const std::string text = StatusText();
    const std::string lower = Lower(text);
    if (description) {
        const size_t at = lower.find("status: ");
        if (at != std::string::npos) {
            const size_t from = at + 8;
            const size_t end = text.find(';', from);
            if (end != std::string::npos)
                *description = text.substr(from, end - from);
        }
    }
    return lower.find("error") != std::string::npos;
}

// A non-zero first byte of section 1 is the count. Otherwise the status text is searched, where
// "CopiesToPrint: 12;" gives 12. A missing, negative or unreadable number gives 0, and larger ones
// stop at 9999.
int CKodak8650::CopiesToPrint() const
{
    const uint8_t* s1 = Section(1);
    if (!s1)
        return 0;
    if (s1[0] != 0)
        return s1[0];
    const std::string lower = Lower(StatusText());
    const size_t at = lower.find("copiestoprint:");
    if (at == std::string::npos)
        return 0;
    const size_t from = at + 14;
    const size_t end = lower.find(';', from);
    if (end == std::string::npos)
        return 0;
    const std::string number = lower.substr(from, end - from);
    int value = 0;
    if (std::sscanf(number.c_str(), "%d", &value) != 1 || value < 0)
        return 0;
    return std::min(value, 9999);
}

// Announces the block's full length, header included, then looks for the answer in a newly read
// status.
bool CKodak8650::CanAccept(size_t length)
{
    if (!SendControl(5, static_cast<uint32_t>(length)))
        return false;
    ReadStatus();
    if (!haveStatus_ || GetStatusError(nullptr))
        return false;
    // The lowest set bit of the first byte picks which following byte to test: 0x04 has bit 2 set,
    // so the answer is bit 0x04 of s0[3].
    const uint8_t* s0 = Section(0);
    int i = 0;
    while (i < 8 && !(s0[0] & (1u << i)))
        ++i;
    return (s0[i + 1] & 0x04) != 0;
}

// Sends the gathered block once the unit accepts it. A refusal without an error is followed by a
// pause of five seconds, so 20 tries wait about 100 seconds; an error in the status ends the wait
// at once.
bool CKodak8650::Flush(int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (CanAccept(length_)) {
            block_[0] = 0x47;
            block_[1] = 0x06;
            block_[2] = 0;
            block_[3] = 0;
            // The header carries the length of the data alone, so its own eight bytes are taken
            // off: a full block of 65535 announces 65527.
            PutBE32(block_.data() + 4, static_cast<uint32_t>(length_ - kBlockHeader));
            // A block the unit did not take stays in place, so nothing of
            // the picture is lost when the caller gives up.
            if (!SendBlock(block_.data(), length_))
                return false;
            length_ = kBlockHeader;
            return true;
        }
        if (GetStatusError(nullptr))
            return false;
        Clock().SleepMs(5000);
    }
    return false;
}

bool CKodak8650::Append(const uint8_t* bytes, size_t n)
{
    // After PrintPage gives the block back it has no size, and this test then refuses the write.
    // An item must also fit into one block, as it is never split.
    if (n > kMaxTransfer - kBlockHeader || block_.size() < kBlockBytes)
        return false;
    if (length_ + n > kMaxTransfer && !Flush(20))
        return false;
    std::memcpy(block_.data() + length_, bytes, n);
    length_ += n;
    return true;
}

// Gathers one colour plane of a row by taking every step-th byte: with step 3, start[0], start[3],
// start[6] and so on. The limits are those of Append.
bool CKodak8650::AppendStrided(const uint8_t* start, size_t n, size_t step)
{
    if (n > kMaxTransfer - kBlockHeader || block_.size() < kBlockBytes)
        return false;
    // A row stays whole. With rows of 2400 bytes, 27 of them fill the block to 64808; the next
    // would make 67208, so the block is sent first.
    if (length_ + n > kMaxTransfer && !Flush(20))
        return false;
    uint8_t* out = block_.data() + length_;
    // Eight bytes a round: the loop's speed no longer hangs on where the
    // linker happens to place its few instructions.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* s = start + i * step;
        const uint8_t a = s[0], b = s[step], c = s[2 * step], d = s[3 * step], e = s[4 * step], f = s[5 * step],
                      g = s[6 * step], h = s[7 * step];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
        out[i + 4] = e;
        out[i + 5] = f;
        out[i + 6] = g;
        out[i + 7] = h;
    }
    // Takes the bytes left over when n is not a multiple of eight: the last two of a row of ten.
    for (; i < n; ++i)
        out[i] = start[i * step];
    length_ += n;
    return true;
}

bool CKodak8650::WaitReadyAndBegin()
{
    bool ready = false;
    // Up to 20 attempts, each needing both a ready answer and a good status. The status is read
    // again after control 1, so that GetMedia works on the paper reported once the job has begun.
    for (int i = 0; i < 20 && !ready; ++i)
        ready = TestUnitReady() && ReadStatus();
    if (!ready)
        return false;
    SendControl(1, 0);
    ReadStatus();
    return true;
}

// ---- job set-up ----

void CKodak8650::BuildJobHeader(int copies, int paperSize, int paperType, int paperColour, int laminate,
                                const ToneTable* tones)
{
    ReadMediaSizeFile();
    std::string curves[4];
    // Without a table, or with an empty one, the header says IST NO and the four curve lists stay
    // empty.
    const bool ist = tones && !tones->Empty();
    if (ist) {
        for (int r = 0; r < 4; ++r) {
            std::string& line = curves[r];
            for (int c = 0; c < tones->columns; ++c) {
                char item[16];
                // Values are capped at 0xFFF, so an item is at most a comma and three hex digits.
                // A row of 0, 31 and 5000 becomes "0,1F,FFF".
                const unsigned v = std::min<unsigned>(tones->At(r, c), 0xFFF);
                std::snprintf(item, sizeof item, c == 0 ? "%X" : ",%X", v);
                line += item;
            }
        }
    }
    copies_ = copies;
    // This pass turns "%%d" into "%d" for PrintPage to fill, and four percent signs into two, of
    // which the second pass leaves one. The words and curves put in here must hold no percent
    // sign, or the second pass would take it for a field.
    jobHeader_ = Format(kJobTemplate, Word(kPaperSizes, paperSize), Word(kPaperTypes, paperType),
                        Word(kPaperColours, paperColour), Word(kLaminates, laminate), ist ? "YES" : "NO",
                        curves[0].c_str(), curves[1].c_str(), curves[2].c_str(), curves[3].c_str());
}

void CKodak8650::SetJobParams(int copies, int paperSize, int paperType, int paperColour, int finish,
                              int toneTableId)
{
    CPrinter::SetJobParams(copies, paperSize, paperType, paperColour, finish, toneTableId);
    // The table is needed only while the header is built, since its curves are written out as text
    // there; a table that does not load means a job without curves.
    ToneTable tones;
    const bool have = tones.LoadResource(toneTableId);
    BuildJobHeader(copies, paperSize, paperType, paperColour, finish, have ? &tones : nullptr);
}

void CKodak8650::SetJobParamsFile(int copies, int paperSize, int paperType, int paperColour, int finish,
                                  const std::string& toneTableFile)
{
    CPrinter::SetJobParamsFile(copies, paperSize, paperType, paperColour, finish, toneTableFile);
    ToneTable tones;
    // An empty file name and a file that fails to load both end in a job without tone curves.
    const bool have = !toneTableFile.empty() && tones.LoadFile(toneTableFile);
    BuildJobHeader(copies, paperSize, paperType, paperColour, finish, have ? &tones : nullptr);
}

// ---- the family ----

int CKodak8650::GetMedia(MediaInfo* info, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    const uint8_t* s1 = Section(1);
    if (!s1)
        return 0;
    const int index = s1[2];
    // An index past the table means no paper the station knows.
    if (index >= kKodakMediaRows) {
        media_ = 0;
        return 0;
    }
    if (info) {
        std::lock_guard lock(g_mediaLock);
        *info = g_media[static_cast<size_t>(index)];
    }
    media_ = index;
    return index;
}

int CKodak8650::GetSplitMedia(MediaInfo*, int* mmFlag)
{
    if (mmFlag)
        *mmFlag = 0;
    return 0;
}

// Adapter and target follow the model name, so two units of the same model keep different names.
std::string CKodak8650::GetName() { return Format("%s (%d,%d)", spare_.c_str(), adapter_, target_); }

int CKodak8650::IsReady() { return IdentifyAndReadStatus(); }
void CKodak8650::Enumerate(bool autoSearch) { Rediscover(g_family, autoSearch); }

CPrinter* CKodak8650::GetNext() { return g_family.Next(); }
void CKodak8650::UnloadDriver() { g_family.DeleteAll(); }
void CKodak8650::LeaveFamily() { g_family.Leave(this); }

// ---- printing ----

int CKodak8650::PrintPage(image::CIplImage& image, int fit, int rotation, int centre, int mirror)
{
    if (!image.IsValid() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return 0;
    // A print without job set-up gets a header from index 0 in each paper list, so the paper is
    // CURRENT, and has no tone curves.
    if (jobHeader_.empty())
        BuildJobHeader(copies_, 0, 0, 0, finish_, nullptr);
    int printed = 0;
    // Each round is one full attempt with its own block, start and header. printed lives outside
    // the loop, so each return gives the copies of all attempts together.
    for (;;) {
        // 2. A data block for this attempt.
        if (!RequestBuffer(kBlockBytes, block_))
            return printed;
        std::fill(block_.begin(), block_.end(), 0);
        length_ = kBlockHeader;
        // Swapping with an empty vector frees the memory; clear() would keep it.
        auto giveBack = [this] { std::vector<uint8_t>().swap(block_); };

        // 3.
        if (!WaitReadyAndBegin()) {
            giveBack();
            Notify(kTextNotAvailable, kMsgNotice);
            return printed;
        }

        // 4. - 8. The header's words.
        int w = image.GetWidth(), h = image.GetHeight();
        // The corner where a cut picture begins, in picture pixels; both stay 0 unless fit 0 cuts
        // around the centre.
        int xoff = 0, yoff = 0;
        const char* centreWord = centre ? "YES" : "NO";
        MediaInfo page;
        GetMedia(&page, nullptr);
        int pageW = page.widthPx, pageH = page.heightPx;
        // A square counts as landscape on both sides. Rotation 2 turns the picture when the two
        // shapes differ: 3000x2000 on a 2400x3000 page is turned, and the page then counts as
        // 3000x2400 for the fitting below.
        const bool pictureLandscape = h <= w;
        const bool pageLandscape = pageH <= pageW;
        const char* rotateWord = "NO";
        if (rotation == 1 || (rotation == 2 && pictureLandscape != pageLandscape))
            rotateWord = "YES";
        if (std::strcmp(rotateWord, "YES") == 0)
            std::swap(pageW, pageH);

        std::string scaleX = "NO", scaleY = "NO";
        const float aspect = image.GetAspect();
        // Fits the width first and falls back to the height. On a 2400x3000 page an aspect of 0.75
        // would need 3200 lines, so the height becomes 3000 and the width 2250.
        auto keepAspect = [&] {
            int sx = pageW;
            int sy = aspect > 0 ? static_cast<int>(static_cast<double>(pageW) / static_cast<double>(aspect)) : pageH;
            if (sy > pageH) {
                sy = pageH;
                sx = static_cast<int>(static_cast<double>(aspect) * pageH);
            }
            scaleX = Format("YES %d", sx);
            scaleY = Format("YES %d", sy);
        };
        switch (fit) {
        case 0:
            // Fit 0 cuts instead of scaling. A width of 3000 on a page of 2400 starts at column
            // 300 when centred, else at 0. The offset must be worked out before w is overwritten.
            if (w > pageW) {
                if (centre)
                    xoff = (w - pageW) / 2;
                w = pageW;
            }
            if (h > pageH) {
                if (centre)
                    yoff = (h - pageH) / 2;
                h = pageH;
            }
            break;
        case 1: keepAspect(); break;
        // Fit 2 scales down but not up: a picture that fits the page keeps its own size.
        case 2:
            if (w > pageW || h > pageH)
                keepAspect();
            break;
        // Fit 3 fills the page in both directions, whatever the picture's proportions.
        case 3:
            scaleX = Format("YES %d", pageW);
            scaleY = Format("YES %d", pageH);
            break;
        default: break;
        }

        const ipl::IplImage* header = image.GetIplImage();
        // channelSeq is a fixed field of four characters, and "BGRA" fills it with no closing
        // zero, so the length has to be bounded.
        const std::string seq(header->channelSeq, strnlen(header->channelSeq, sizeof header->channelSeq));
        const char* format = nullptr;
        std::vector<int> planes;
        size_t step = 0;
        if (seq == "GRAY") {
            format = "GRAYSCALE";
            planes = {0};
            step = static_cast<size_t>(image.GetPixelStep());
        } else if (seq == "BGR" || seq == "BGRA") {
            format = "BGR_PLANAR";
            planes = {0, 1, 2};
            step = seq == "BGR" ? 3 : 4;
        } else if (seq == "RGB" || seq == "RGBA") {
            format = "BGR_PLANAR";
            planes = {2, 1, 0};
            step = seq == "RGB" ? 3 : 4;
        }
        if (format && static_cast<int>(step) > image.GetPixelStep())
            format = nullptr; // the channel names lie about the pixel layout
        // Rows leave bottom line first, and such a picture mirrored left to right is the same as
        // one turned by half a circle. An unmirrored picture therefore goes out with YES.
        const char* mirrorWord = mirror ? "NO" : "YES";

        // 10. Pictures the printer cannot take.
        if (!format) {
            // The job was already begun by control 1, so control 3 is sent before leaving. Another
            // attempt could not help with this format, so there is no retry question.
            SendControl(3, 0);
            ReadStatus();
            giveBack();
            Notify(kTextUnsupportedFormat, kMsgNotice);
            return printed;
        }

        // 9. The header of this print.
        const std::string text = Format(jobHeader_.c_str(), copies_, format, w, h, rotateWord, mirrorWord,
                                        scaleX.c_str(), scaleY.c_str(), centreWord);

        // 11. - 13. Header, planes, end of job, and the copies coming out.
        std::string message;
        // sendFailed means the data did not all go out; failed means the copies did not come out.
        // Either one leads to the retry question.
        bool sendFailed = false;
        bool failed = false;
        if (Append(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
            // A block the unit cannot take yet stays and goes with the next
            // flush; only an error of the unit stops the print here.
            if (!Flush(1) && GetStatusError(nullptr))
                sendFailed = true;
        } else {
            sendFailed = true;
        }
        const bool bottomUp = header->origin == ipl::IPL_ORIGIN_BL;
        const bool topDown = header->origin == ipl::IPL_ORIGIN_TL;
        // One whole plane follows another, so the picture is walked once per plane.
        for (size_t p = 0; p < planes.size() && !sendFailed; ++p) {
            for (int y = yoff; y < yoff + h && !sendFailed && (bottomUp || topDown); ++y) {
                // Both origins send the bottom line first: stored top-down with 2000 rows, y = 0
                // takes row 1999.
                const int row = bottomUp ? y : image.GetHeight() - 1 - y;
                const uint8_t* start = image.GetRowPtr(row) + static_cast<size_t>(xoff) * step +
                                       static_cast<size_t>(planes[p]);
                if (!AppendStrided(start, static_cast<size_t>(w), step))
                    sendFailed = true;
            }
        }
        // Sends the last, partly filled block; without it the end of the final plane would stay
        // behind.
        if (!sendFailed && !Flush(20))
            sendFailed = true;
        if (!sendFailed) {
            SendControl(2, 0);
            ReadStatus();
            ReadStatus();
            int count = CopiesToPrint();
            // With no count to follow, the job is booked as one copy and there is no waiting.
            if (count == 0) {
                printed += 1;
                copies_ -= 1;
                OnCopiesPrinted(printed);
            } else {
                // n is the last count seen, and a drop means finished copies: from 3 to 1 adds two
                // to printed and takes two off copies_.
                int n = count;
                int rounds = 0;
                while (count > 0) {
                    // Sixty rounds of two seconds without a drop, about two minutes, end the wait.
                    // Each finished copy starts the count again.
                    if (rounds >= 60) {
                        failed = true;
                        break;
                    }
                    Clock().SleepMs(2000);
                    ReadStatus();
                    if (GetStatusError(&message)) {
                        failed = true;
                        break;
                    }
                    count = CopiesToPrint();
                    if (count < n) {
                        printed += n - count;
                        copies_ -= n - count;
                        OnCopiesPrinted(printed);
                        n = count;
                        rounds = 0;
                    } else {
                        ++rounds;
                    }
                }
            }
            if (!failed) {
                giveBack();
                return printed;
            }
        } else {
            // 14.
            GetStatusError(&message);
            SendControl(3, 0);
            ReadStatus();
        }

        // 15. Ask whether to try again with the copies still owed.
        giveBack();
        message += kTextRetry;
        if (!Ask(message, kMsgRetry))
            return printed;
        Clock().SleepMs(10000);
    }
}

} // namespace tvx::printers
