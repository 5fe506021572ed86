#pragma once
// A file written under a temporary name beside its target and renamed over
// the target only when complete, so that a failed or interrupted write never
// leaves a partial file under the target's name (nor destroys the old one).

#include <cstdio>
#include <string>

namespace tvx::image {

class CReplaceFile {
public:
    // Creates the temporary file; File() is null when that failed.
    explicit CReplaceFile(const std::string& target);
    // Removes the temporary file unless Commit succeeded.
    ~CReplaceFile();
    CReplaceFile(const CReplaceFile&) = delete;
    CReplaceFile& operator=(const CReplaceFile&) = delete;

    std::FILE* File() const { return file_; }
    // Flushes, syncs, closes and renames over the target. true on success.
    bool Commit();

private:
    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

} // namespace tvx::image
