#pragma once
// Shapes of the entries of the profile catalogue (ProfileKeys.h).

namespace tvx::profile {

// How a text's default is formed at each read.
enum class TextDefault {
    Literal,              // the text as given
    UnderStationRoot,     // StationRoot() followed by the text
    UnderApplicationPath, // the current "Application Path" followed by the text
    ExeFolder,            // the folder of the executable, ending in '/'
    GivenByReader,        // the reading code computes it (GetText with a default)
};

struct IntKey {
    const char* section;
    const char* key;
    int def;
};

// A key holding "%d", formatted with the print button number.
struct IndexedIntKey {
    const char* section;
    const char* key;
    int def;
};

struct TextKey {
    const char* section;
    const char* key;
    const char* def;
    TextDefault kind = TextDefault::Literal;
};

// A BINARY value; def holds defLen bytes.
struct BinaryKey {
    const char* section;
    const char* key;
    const char* def;
    unsigned defLen;
};

struct IndexedTextKey {
    const char* section;
    const char* key;
    const char* def;
};

} // namespace tvx::profile
