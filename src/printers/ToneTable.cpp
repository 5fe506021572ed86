/*
 * Loads tone tables from a file or from the program's own set. Both loaders only gather bytes and
 * leave the checks to Parse, which fills the public fields that At reads.
 */
#include "printers/ToneTable.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace tvx::printers {

std::span<const unsigned char> FindEmbeddedToneTable(std::string_view name);

namespace {
constexpr size_t kHeaderBytes = 82;
// A table larger than this is not a tone table.
constexpr size_t kMaxFileBytes = 16u << 20;
} // namespace

uint16_t ToneTable::At(int row, int column) const
{
    if (row < 0 || column < 0 || row >= rows || column >= columns)
        return 0;
    const size_t i = static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
    // The fields are public, so rows and columns may disagree with values; the index is checked
    // again.
    return i < values.size() ? values[i] : 0;
}

bool ToneTable::Parse(std::span<const unsigned char> bytes)
{
    rows = columns = 0;
    values.clear();
    if (bytes.size() < kHeaderBytes)
        return false;
    const bool bigEndian = bytes[0] == 0x6D && bytes[1] == 0x6D;
    // Built byte by byte, so the result does not depend on the machine's own byte order.
    auto word = [&](size_t offset) -> uint16_t {
        const unsigned a = bytes[offset], b = bytes[offset + 1];
        return static_cast<uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    const int r = word(8), c = word(10);
    const size_t count = static_cast<size_t>(r) * static_cast<size_t>(c);
    // A table of 2 x 3 needs 82 + 12 = 94 bytes; bytes beyond that are ignored.
    if (count == 0 || kHeaderBytes + count * 2 > bytes.size())
        return false;
    values.resize(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = word(kHeaderBytes + 2 * i);
    rows = r;
    columns = c;
    return true;
}

bool ToneTable::LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<unsigned char> bytes;
    char chunk[4096];
    // The last, short chunk makes read fail, so gcount is what keeps the file's tail from being
    // lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > kMaxFileBytes)
            return false;
    }
    return Parse(bytes);
}

bool ToneTable::LoadResource(int id)
{
    const auto bytes = FindEmbeddedToneTable("tbl/" + std::to_string(id) + ".tbl");
    return !bytes.empty() && Parse(bytes);
}

} // namespace tvx::printers
