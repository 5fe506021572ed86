#pragma once
// Typed readers and writers over the catalogue of ProfileKeys.h, through the
// current application's virtual profile readers (so defaults are written back).

#include "app/ProfileKeys.h"

#include <string>

namespace tvx::profile {

int GetInt(const IntKey& key);
int GetInt(const IndexedIntKey& key, int index);
std::string GetText(const TextKey& key);
std::string GetText(const IndexedTextKey& key, int index);
// For keys whose default the reader computes (TextDefault::GivenByReader).
std::string GetText(const TextKey& key, const std::string& def);

// Explicit writes (settings dialog, counters): no write-back rule involved.
bool SetInt(const IntKey& key, int value);
bool SetInt(const IndexedIntKey& key, int index, int value);
bool SetText(const TextKey& key, const std::string& value);
bool SetText(const IndexedTextKey& key, int index, const std::string& value);

// The key name of an indexed key for a print button ("Media Size 1").
std::string KeyName(const char* pattern, int index);
// The default a TextKey has right now (station root, "Application Path"...).
std::string DefaultOf(const TextKey& key);

} // namespace tvx::profile
