#pragma once
// Tone curves in the printers' table format: an 82-byte header of 41 16-bit
// words (word 0 the byte-order mark: "mm" means most significant byte first,
// anything else least significant first; word 4 the rows, word 5 the
// columns), then rows x columns 16-bit values, row after row.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvx::printers {

struct ToneTable {
    int rows = 0;
    int columns = 0;
    std::vector<uint16_t> values;

    bool Empty() const { return values.empty(); }
    // A value outside the table reads as 0.
    uint16_t At(int row, int column) const;

    // False (and the table left empty) when the bytes are not a whole table.
    bool Parse(std::span<const unsigned char> bytes);
    bool LoadFile(const std::string& path);
    // The station's own tables by resource id ("TBL" 9200); false when the
    // id has none.
    bool LoadResource(int id);
};

} // namespace tvx::printers
