#pragma once
// Typed readers and writers over the catalogue of ProfileKeys.h, through the
// current application's virtual profile readers (so defaults are written back).

#include "app/ProfileKeys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::profile {

int GetInt(const IntKey& key);
int GetInt(const IndexedIntKey& key, int index);
std::string GetText(const TextKey& key);
std::string GetText(const IndexedTextKey& key, int index);
// For keys whose default the reader computes (TextDefault::GivenByReader).
std::string GetText(const TextKey& key, const std::string& def);

// A BINARY value, with the same write-back rule as the other readers: when
// the value read (the default for a missing value or one of another type)
// equals the default, the default is written back.
std::vector<uint8_t> GetBinary(const BinaryKey& key);

// Explicit writes (settings dialog, counters): no write-back rule involved.
bool SetInt(const IntKey& key, int value);
bool SetInt(const IndexedIntKey& key, int index, int value);
bool SetText(const TextKey& key, const std::string& value);
bool SetText(const IndexedTextKey& key, int index, const std::string& value);
bool SetBinary(const BinaryKey& key, const std::vector<uint8_t>& value);

// The key name of an indexed key for a print button ("Media Size 1").
std::string KeyName(const char* pattern, int index);
// The default a TextKey has right now (station root, "Application Path"...).
std::string DefaultOf(const TextKey& key);
// A folder default under applicationPath: the two joined by exactly one
// separator, whether or not the setting ends in one ("/srv/kiosk" and
// "/srv/kiosk/" both give "/srv/kiosk/Pagimo/Frame/"). An empty
// applicationPath leaves the key's own text.
std::string DefaultUnder(const TextKey& key, const std::string& applicationPath);

} // namespace tvx::profile
