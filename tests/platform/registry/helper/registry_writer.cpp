// Writes settings for the store tests from a process of its own.
//   registry_writer keys <file> <id> <count>   its own key and a shared key
//   registry_writer blob <file>                 saves without end, until killed
//   registry_writer set <file> <key> <name> <text>
//   registry_writer hold <file> <ms>             holds the save lock for ms
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using tvx::registry::RegistryStore;
using tvx::registry::Value;

int main(int argc, char** argv)
{
    if (argc < 3) return 64;
    const std::string mode = argv[1];
    if (mode == "hold" && argc == 4) {
        const int fd = open((std::string(argv[2]) + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
        usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
        return 0;
    }
    RegistryStore store(argv[2]);
    if (mode == "keys" && argc == 5) {
        const std::string id = argv[3];
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            if (!store.SetValue("HKCU\\Software\\Test\\W" + id, "V" + std::to_string(i), Value::Dword(i)) ||
                !store.SetValue("HKCU\\Software\\Test\\Shared", "P" + id + "_" + std::to_string(i),
                                Value::Sz(id + ":" + std::to_string(i))))
                return 1;
        }
        return 0;
    }
    if (mode == "blob") {
        // Each save holds one consistent blob: 64 KiB of the low byte of n,
        // with n itself in the first four bytes.
        for (uint32_t n = 1;; ++n) {
            std::vector<uint8_t> bytes(65536, static_cast<uint8_t>(n & 0xFF));
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
            if (!store.SetValue("HKCU\\Software\\Test\\Blob", "Data", Value::Binary(std::move(bytes)))) return 1;
        }
    }
    if (mode == "set" && argc == 6) return store.SetValue(argv[3], argv[4], Value::Sz(argv[5])) ? 0 : 1;
    return 64;
}
