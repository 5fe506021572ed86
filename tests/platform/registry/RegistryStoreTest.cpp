#include "platform/registry/RegistryStore.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tvx::registry::RegistryStore;
using tvx::registry::Value;
using tvx::registry::ValueType;
namespace fs = std::filesystem;

const char* const kKey = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Program Settings";

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

pid_t Start(std::vector<std::string> args)
{
    args.insert(args.begin(), tvx::test::SiblingProgram("registry_writer"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Waits (2 s at most) until another process holds the save lock of file.
bool WaitUntilLockHeld(const std::string& file)
{
    for (int i = 0; i < 400; ++i) {
        const int fd = ::open((file + ".lock").c_str(), O_RDWR);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (busy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

unsigned Mode(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// UTF-8 text (code points below U+10000) as UTF-16LE with BOM, as Windows
// regedit exports.
std::string Utf16LeWithBom(const std::string& utf8)
{
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = b;
        int len = 1;
        if (b >= 0xE0) { cp = b & 0x0F; len = 3; }
        else if (b >= 0xC0) { cp = b & 0x1F; len = 2; }
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

TEST(RegistryStore, EveryTypeRoundTripsThroughTheFile)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("a/b/registry.reg");
    std::vector<uint8_t> pattern(300);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
    const std::vector<std::pair<std::string, Value>> values = {
        {"", Value::Sz("default text")},
        {"Empty", Value::Sz("")},
        {"Path", Value::Sz("c:\\strandino\\\"quoted\"\\")},
        {"Accents", Value::Sz("Città – 20€ ✓")},
        {"Lines", Value::Sz("first\nsecond\r\n")},
        {"we\"ird\\name", Value::Sz("x")},
        {"Zero", Value::Dword(0)},
        {"All ones", Value::Dword(0xFFFFFFFFu)},
        {"No bytes", Value::Binary({})},
        {"Pattern", Value::Binary(pattern)},
        {"No strings", Value::MultiSz({})},
        {"One empty", Value::MultiSz({""})},
        {"Strings", Value::MultiSz({"uno", "", "città"})},
    };
    {
        RegistryStore store(file);
        for (const auto& [name, value] : values) ASSERT_TRUE(store.SetValue(kKey, name, value)) << name;
    }
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(dir.file("a/b")), 0700u);
    EXPECT_EQ(Mode(dir.file("a")), 0700u);
    EXPECT_EQ(ReadBytes(file).rfind("Windows Registry Editor Version 5.00\n", 0), 0u);

    RegistryStore reopened(file);
    for (const auto& [name, value] : values) {
        auto got = reopened.GetValue(kKey, name);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(*got == value) << name;
    }
    // Writing back what was read gives the same file, byte for byte.
    const std::string before = ReadBytes(file);
    RegistryStore third(dir.file("copy.reg"));
    ASSERT_TRUE(third.ImportText(reopened.ExportText()));
    EXPECT_EQ(ReadBytes(dir.file("copy.reg")), before);
}

TEST(RegistryStore, NamesKeepCaseMatchWithoutItAndKeepCreationOrder)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "Shop Name", Value::Sz("Studio")));
    ASSERT_TRUE(store.SetValue("hkcu\\SOFTWARE\\orvenda\\TAVOLUX\\program settings\\", "SHOP NAME",
                               Value::Sz("Studio Orvenda")));
    EXPECT_EQ(store.ListValues(kKey), std::vector<std::string>{"Shop Name"});
    EXPECT_EQ(store.GetValue("HKCU\\Software\\Orvenda\\Tavolux\\Program Settings", "shop name")->text,
              "Studio Orvenda");
    ASSERT_TRUE(store.SetValue("HKCU\\Software\\Città", "Perché", Value::Dword(1)));
    EXPECT_TRUE(store.ValueExists("HKCU\\SOFTWARE\\CITTÀ", "PERCHÉ"));

    for (const char* sub : {"Zeta", "alpha", "Mid"}) ASSERT_TRUE(store.CreateKey(std::string(kKey) + "\\" + sub));
    for (const char* name : {"z", "A", "m"}) ASSERT_TRUE(store.SetValue(kKey, name, Value::Dword(2)));
    const std::vector<std::string> subkeys = {"Zeta", "alpha", "Mid"};
    const std::vector<std::string> names = {"Shop Name", "z", "A", "m"};
    EXPECT_EQ(store.ListSubkeys(kKey), subkeys);
    EXPECT_EQ(store.ListValues(kKey), names);
    EXPECT_EQ(store.ListSubkeys("HKEY_CURRENT_USER\\Software"), (std::vector<std::string>{"Orvenda", "Città"}));
    {
        RegistryStore reopened(file);
        EXPECT_EQ(reopened.ListSubkeys(kKey), subkeys);
        EXPECT_EQ(reopened.ListValues(kKey), names);
        EXPECT_TRUE(reopened.KeyExists("hkcu\\software\\orvenda\\tavolux\\PROGRAM SETTINGS\\zeta"));
    }

    // Paths that do not start at a root key, or hold an empty component.
    for (const char* bad : {"", "Software\\Orvenda", "HKCU\\\\Software", "HKEY_NOWHERE\\X"}) {
        EXPECT_FALSE(store.SetValue(bad, "x", Value::Dword(1))) << bad;
        EXPECT_FALSE(store.CreateKey(bad)) << bad;
        EXPECT_FALSE(store.KeyExists(bad)) << bad;
    }
}

TEST(RegistryStore, DeleteKeyTakesTheWholeSubtree)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue("HKCU\\Software\\Orvenda\\Tavolux\\A\\Deep", "v", Value::Dword(1)));
    ASSERT_TRUE(store.SetValue("HKCU\\Software\\Orvenda\\Tavolux", "top", Value::Dword(2)));
    ASSERT_TRUE(store.SetValue("HKCU\\Software\\Other", "keep", Value::Dword(3)));

    EXPECT_TRUE(store.DeleteKey("hkcu\\software\\ORVENDA"));
    EXPECT_FALSE(store.DeleteKey("HKCU\\Software\\Orvenda"));
    const auto check = [](const RegistryStore& s) {
        EXPECT_FALSE(s.KeyExists("HKCU\\Software\\Orvenda"));
        EXPECT_FALSE(s.KeyExists("HKCU\\Software\\Orvenda\\Tavolux\\A\\Deep"));
        EXPECT_FALSE(s.GetValue("HKCU\\Software\\Orvenda\\Tavolux\\A\\Deep", "v"));
        EXPECT_EQ(s.GetValue("HKCU\\Software\\Other", "keep")->dword, 3u);
        EXPECT_EQ(s.ListSubkeys("HKCU\\Software"), std::vector<std::string>{"Other"});
    };
    check(store);
    check(RegistryStore(file));
    // Recreated, it starts empty and goes last.
    ASSERT_TRUE(store.CreateKey("HKCU\\Software\\Orvenda"));
    EXPECT_TRUE(store.ListValues("HKCU\\Software\\Orvenda").empty());
    EXPECT_EQ(store.ListSubkeys("HKCU\\Software"), (std::vector<std::string>{"Other", "Orvenda"}));
}

TEST(RegistryStore, OnlyRealChangesReachTheFile)
{
    struct Case {
        const char* what;
        std::function<bool(RegistryStore&)> change;
        bool result;
        uint64_t saves;
    };
    const std::string key = kKey;
    const std::vector<Case> cases = {
        {"missing value", [&](RegistryStore& s) { return s.SetValue(key, "New", Value::Dword(1)); }, true, 1},
        {"equal value", [&](RegistryStore& s) { return s.SetValue(key, "Size", Value::Dword(10)); }, true, 0},
        {"equal, other case",
         [&](RegistryStore& s) { return s.SetValue("hkcu\\software\\orvenda\\tavolux\\PROGRAM settings", "SIZE",
                                                   Value::Dword(10)); },
         true, 0},
        {"different value", [&](RegistryStore& s) { return s.SetValue(key, "Size", Value::Dword(11)); }, true, 1},
        {"same text, other type", [&](RegistryStore& s) { return s.SetValue(key, "Size", Value::Sz("10")); }, true, 1},
        {"equal list", [&](RegistryStore& s) { return s.SetValue(key, "List", Value::MultiSz({"a", "b"})); }, true, 0},
        {"longer list",
         [&](RegistryStore& s) { return s.SetValue(key, "List", Value::MultiSz({"a", "b", ""})); }, true, 1},
        {"existing key", [&](RegistryStore& s) { return s.CreateKey(key); }, true, 0},
        {"missing key", [&](RegistryStore& s) { return s.CreateKey(key + "\\Sub"); }, true, 1},
        {"delete missing value", [&](RegistryStore& s) { return s.DeleteValue(key, "Nope"); }, false, 0},
        {"delete existing value", [&](RegistryStore& s) { return s.DeleteValue(key, "size"); }, true, 1},
        {"delete missing key", [&](RegistryStore& s) { return s.DeleteKey(key + "\\Nope"); }, false, 0},
        {"import of what is there",
         [&](RegistryStore& s) { return s.ImportText(s.ExportText()); }, true, 0},
    };
    for (const auto& c : cases) {
        tvx::test::TempDir dir;
        RegistryStore store(dir.file("registry.reg"));
        ASSERT_TRUE(store.SetValue(kKey, "Size", Value::Dword(10)));
        ASSERT_TRUE(store.SetValue(kKey, "List", Value::MultiSz({"a", "b"})));
        const uint64_t before = store.SaveCount();
        const auto stamp = fs::last_write_time(dir.file("registry.reg"));
        EXPECT_EQ(c.change(store), c.result) << c.what;
        EXPECT_EQ(store.SaveCount() - before, c.saves) << c.what;
        if (c.saves == 0) {
            EXPECT_EQ(fs::last_write_time(dir.file("registry.reg")), stamp) << c.what;
        }
    }
}

TEST(RegistryStore, ProcessesWritingAtOnceLoseNothing)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    constexpr int kWriters = 4, kCount = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) pids.push_back(Start({"keys", file, std::to_string(w), std::to_string(kCount)}));
    for (pid_t pid : pids) EXPECT_EQ(Finish(pid), 0);

    RegistryStore store(file);
    EXPECT_EQ(store.ListValues("HKCU\\Software\\Test\\Shared").size(), size_t(kWriters * kCount));
    for (int w = 0; w < kWriters; ++w) {
        const std::string key = "HKCU\\Software\\Test\\W" + std::to_string(w);
        ASSERT_EQ(store.ListValues(key).size(), size_t(kCount)) << key;
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(store.GetValue(key, "V" + std::to_string(i))->dword, uint32_t(i));
            EXPECT_EQ(store.GetValue("HKCU\\Software\\Test\\Shared", "P" + std::to_string(w) + "_" + std::to_string(i))
                          ->text,
                      std::to_string(w) + ":" + std::to_string(i));
        }
    }
    EXPECT_FALSE(fs::exists(file + ".bad"));
}

TEST(RegistryStore, AWriterKilledMidSaveLeavesAWholeFile)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    {
        RegistryStore seed(file);
        ASSERT_TRUE(seed.SetValue(kKey, "Seed", Value::Sz("kept")));
    }
    std::mt19937 random(12345);
    int checked = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t pid = Start({"blob", file});
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40000)(random)));
        kill(pid, SIGKILL);
        ASSERT_EQ(Finish(pid), -SIGKILL);

        RegistryStore after(file);
        ASSERT_FALSE(fs::exists(file + ".bad")) << "round " << round;
        EXPECT_EQ(after.GetValue(kKey, "Seed")->text, "kept");
        auto blob = after.GetValue("HKCU\\Software\\Test\\Blob", "Data");
        if (!blob) continue; // killed before its first save
        ASSERT_EQ(blob->type, ValueType::Binary);
        ASSERT_EQ(blob->bytes.size(), 65536u) << "round " << round;
        const uint32_t n = blob->bytes[0] | (blob->bytes[1] << 8) | (blob->bytes[2] << 16) | (blob->bytes[3] << 24);
        for (size_t i = 4; i < blob->bytes.size(); ++i) ASSERT_EQ(blob->bytes[i], n & 0xFF) << "round " << round;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(RegistryStore, SeesChangesOfAnotherProcess)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "Mine", Value::Sz("1")));
    ASSERT_EQ(Finish(Start({"set", file, kKey, "Theirs", "2"})), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ASSERT_TRUE(store.GetValue(kKey, "Theirs"));
    EXPECT_EQ(store.GetValue(kKey, "Theirs")->text, "2");

    // A save right after another process's, within the re-check interval,
    // still starts from what that process saved.
    ASSERT_EQ(Finish(Start({"set", file, kKey, "Theirs", "3"})), 0);
    ASSERT_TRUE(store.SetValue(kKey, "Mine 2", Value::Sz("4")));
    EXPECT_EQ(store.GetValue(kKey, "Theirs")->text, "3");
    RegistryStore reopened(file);
    EXPECT_EQ(reopened.ListValues(kKey), (std::vector<std::string>{"Mine", "Theirs", "Mine 2"}));
    EXPECT_EQ(reopened.GetValue(kKey, "Theirs")->text, "3");
}

TEST(RegistryStore, UpdateReadsWhatAnotherProcessJustSaved)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    auto advance = [&](std::optional<uint32_t>& seen) {
        return store.UpdateValue(kKey, "Counter", [&](const Value* v) -> std::optional<Value> {
            seen = v && v->type == tvx::registry::ValueType::Dword ? std::optional<uint32_t>(v->dword) : std::nullopt;
            return Value::Dword(seen.value_or(0) + 1);
        });
    };
    std::optional<uint32_t> seen;
    ASSERT_TRUE(advance(seen));
    EXPECT_FALSE(seen);
    EXPECT_EQ(store.GetValue(kKey, "Counter")->dword, 1u);
    // Another process stores 41 within the re-check interval: the update
    // still starts from it, not from the 1 in memory.
    RegistryStore other(file);
    ASSERT_TRUE(other.SetValue(kKey, "Counter", Value::Dword(41)));
    ASSERT_TRUE(advance(seen));
    EXPECT_EQ(seen, 41u);
    EXPECT_EQ(RegistryStore(file).GetValue(kKey, "Counter")->dword, 42u);
    // An update that leaves the value saves nothing.
    const uint64_t before = store.SaveCount();
    ASSERT_TRUE(store.UpdateValue(kKey, "Counter", [](const Value*) { return std::nullopt; }));
    EXPECT_EQ(store.SaveCount(), before);
}

ino_t InodeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(RegistryStore, AnEditWritesADwordInPlaceAndEverythingElseWhole)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "Counter", Value::Dword(7)));
    ASSERT_TRUE(store.SetValue(kKey, "Name", Value::Sz("Sala \"Duomo\"")));
    RegistryStore other(file); // another process, which has read the file already
    ASSERT_EQ(other.GetValue(kKey, "Counter")->dword, 7u);
    const std::string before = ReadBytes(file);
    const ino_t inode = InodeOf(file);
    const uint64_t saves = store.SaveCount();

    // Two in-place writes, the other process looking at the file between
    // them, all within a millisecond or so: the same file, only the digits
    // changed, no whole save, and the other process misses neither.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the other looks at its next read
    for (uint32_t v : {0x1234abcdu, 0x1234abceu}) {
        ASSERT_TRUE(store.Edit([&](tvx::registry::RegistryEdit& e) {
            ASSERT_EQ(e.Get(kKey, "Counter")->dword, v == 0x1234abcdu ? 7u : 0x1234abcdu);
            EXPECT_TRUE(e.SetDwordInPlace(kKey, "Counter", v));
        }));
        if (v == 0x1234abcdu) {
            EXPECT_EQ(other.GetValue(kKey, "Counter")->dword, v);
        }
    }
    EXPECT_EQ(InodeOf(file), inode);
    EXPECT_EQ(store.SaveCount(), saves);
    EXPECT_EQ(store.InPlaceWriteCount(), 2u);
    const std::string after = ReadBytes(file);
    ASSERT_EQ(after.size(), before.size());
    const size_t at = after.find("\"Counter\"=dword:1234abce\n");
    ASSERT_NE(at, std::string::npos);
    std::string expected = before;
    expected.replace(at + 16, 8, "1234abce");
    EXPECT_EQ(after, expected) << "nothing but the digits changes";
    EXPECT_EQ(store.GetValue(kKey, "Counter")->dword, 0x1234abceu);
    // Each change has a time of its own, so the other sees the second too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(other.GetValue(kKey, "Counter")->dword, 0x1234abceu);

    // What cannot go in place is saved whole: a missing value, a change made
    // with Set in the same edit, a file that is not in our own form.
    struct Case {
        const char* what;
        std::function<void(tvx::registry::RegistryEdit&)> body;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"a missing value", [](auto& e) { e.SetDwordInPlace(kKey, "New", 1); }, {}},
        {"with a Set",
         [](auto& e) {
             e.SetDwordInPlace(kKey, "Counter", 8);
             e.Set(kKey, "Name", Value::Sz("other"));
         },
         {}},
        {"a file in another form",
         [](auto& e) { e.SetDwordInPlace(kKey, "Counter", 9); },
         [&] {
             std::string crlf;
             for (char c : ReadBytes(file)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             WriteBytes(file, crlf);
         }},
    };
    for (const Case& c : cases) {
        if (c.prepare) c.prepare();
        const uint64_t wholeBefore = store.SaveCount();
        const uint64_t inPlaceBefore = store.InPlaceWriteCount();
        ASSERT_TRUE(store.Edit(c.body)) << c.what;
        EXPECT_EQ(store.SaveCount(), wholeBefore + 1) << c.what;
        EXPECT_EQ(store.InPlaceWriteCount(), inPlaceBefore) << c.what;
    }
    RegistryStore reopened(file);
    EXPECT_EQ(reopened.GetValue(kKey, "New")->dword, 1u);
    EXPECT_EQ(reopened.GetValue(kKey, "Counter")->dword, 9u);
    EXPECT_EQ(reopened.GetValue(kKey, "Name")->text, "other");
    // Saved whole in our form again, the next one goes in place.
    ASSERT_TRUE(store.Edit([](auto& e) { e.SetDwordInPlace(kKey, "Counter", 10); }));
    EXPECT_EQ(store.InPlaceWriteCount(), 3u);
    EXPECT_EQ(RegistryStore(file).GetValue(kKey, "Counter")->dword, 10u);
}

// Edits in place by two processes in turn: each reads what the last one
// wrote, whichever process wrote it, also where one process edits twice in a
// row; and after another process saved the file whole (a new file in its
// place), the next edit in place goes into that file.
TEST(RegistryStore, AnEditInPlaceReadsWhatAnotherProcessWroteSince)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore a(file);
    RegistryStore b(file); // another process
    ASSERT_TRUE(a.SetValue(kKey, "Counter", Value::Dword(1)));
    uint32_t next = 1;
    const auto advance = [&](RegistryStore& s) {
        ASSERT_TRUE(s.Edit([&](tvx::registry::RegistryEdit& e) {
            const Value* v = e.Get(kKey, "Counter");
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->dword, next);
            EXPECT_TRUE(e.SetDwordInPlace(kKey, "Counter", next + 1));
        }));
        ++next;
    };
    for (RegistryStore* s : {&a, &b, &a, &a, &b, &a})
        advance(*s);
    EXPECT_EQ(a.InPlaceWriteCount() + b.InPlaceWriteCount(), 6u);
    ASSERT_TRUE(b.SetValue(kKey, "Name", Value::Sz("saved whole")));
    advance(a);
    advance(a);
    EXPECT_EQ(a.InPlaceWriteCount(), 6u);
    RegistryStore reader(file);
    EXPECT_EQ(reader.GetValue(kKey, "Counter")->dword, next);
    EXPECT_EQ(reader.GetValue(kKey, "Name")->text, "saved whole");
}

TEST(RegistryStore, ImportsAWindowsExport)
{
    tvx::test::TempDir dir;
    RegistryStore store(dir.file("registry.reg"));
    ASSERT_TRUE(store.SetValue(kKey, "Old Value", Value::Dword(1)));
    ASSERT_TRUE(store.SetValue(kKey, "Keep", Value::Dword(2)));
    ASSERT_TRUE(store.SetValue("HKCU\\Software\\Orvenda\\Tavolux\\Obsolete\\Sub", "x", Value::Dword(3)));

    const std::string text =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; exported from the shop computer\r\n"
        "[HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Program Settings]\r\n"
        "\"Shop Name\"=\"Foto Città \\\"Duomo\\\"\"\r\n"
        "\"Frame Path\"=\"c:\\\\strandino\\\\frames\\\\\"\r\n"
        "\"Thumbnail Size\"=dword:00000708\r\n"
        "@=\"default text\"\r\n"
        "\"Logo\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
        "  17,18,19,1a,ff\r\n"
        "\"Operators\"=hex(7):75,00,6e,00,6f,00,00,00,64,00,75,00,65,00,00,00,00,00\r\n"
        "\"Expand\"=hex(2):25,00,52,00,25,00,00,00\r\n"
        "\"Old Value\"=-\r\n"
        "this line is not a value\r\n"
        "\"Broken\"=dword:xyz\r\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Obsolete]\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\Print Settings]\r\n"
        "\"Spooler ID\"=\"3\"\r\n";
    WriteBytes(dir.file("shop.reg"), Utf16LeWithBom(text));
    const uint64_t before = store.SaveCount();
    ASSERT_TRUE(store.ImportFile(dir.file("shop.reg")));
    EXPECT_EQ(store.SaveCount(), before + 1);

    EXPECT_EQ(store.GetValue(kKey, "Shop Name")->text, "Foto Città \"Duomo\"");
    EXPECT_EQ(store.GetValue(kKey, "Frame Path")->text, "c:\\strandino\\frames\\");
    EXPECT_EQ(store.GetValue(kKey, "Thumbnail Size")->dword, 1800u);
    EXPECT_EQ(store.GetValue(kKey, "")->text, "default text");
    std::vector<uint8_t> logo;
    for (int i = 0; i <= 0x1a; ++i) logo.push_back(static_cast<uint8_t>(i));
    logo.push_back(0xff);
    EXPECT_EQ(store.GetValue(kKey, "Logo")->bytes, logo);
    EXPECT_EQ(store.GetValue(kKey, "Operators")->strings, (std::vector<std::string>{"uno", "due"}));
    EXPECT_EQ(store.GetValue(kKey, "Expand")->text, "%R%");
    EXPECT_FALSE(store.ValueExists(kKey, "Old Value"));
    EXPECT_FALSE(store.ValueExists(kKey, "Broken"));
    EXPECT_FALSE(store.ValueExists(kKey, "Quad"));
    EXPECT_EQ(store.GetValue(kKey, "Keep")->dword, 2u);
    EXPECT_FALSE(store.KeyExists("HKCU\\Software\\Orvenda\\Tavolux\\Obsolete"));
    EXPECT_EQ(store.GetValue("HKCU\\Software\\Orvenda\\Tavolux\\Print Settings", "Spooler ID")->text, "3");

    // REGEDIT4 files hold the Windows code page; UTF-8 with BOM reads too.
    WriteBytes(dir.file("old.reg"), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n\"Citt\xE0\"=\"perch\xE9\"\r\n");
    ASSERT_TRUE(store.ImportFile(dir.file("old.reg")));
    EXPECT_EQ(store.GetValue("HKCU\\Software\\Old", "Città")->text, "perché");
    WriteBytes(dir.file("bom.reg"), "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKCU\\Software\\Bom]\n\"a\"=\"è\"\n");
    ASSERT_TRUE(store.ImportFile(dir.file("bom.reg")));
    EXPECT_EQ(store.GetValue("HKCU\\Software\\Bom", "a")->text, "è");

    EXPECT_FALSE(store.ImportText("not an export\n[HKCU\\Software\\X]\n"));
    EXPECT_FALSE(store.ImportFile(dir.file("missing.reg")));
    EXPECT_FALSE(store.KeyExists("HKCU\\Software\\X"));
}

TEST(RegistryStore, AnUnreadableFileIsKeptAsBad)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    const char raw[] = "\x7f\x00\x01 this is no registry file {";
    const std::string garbage(raw, sizeof raw - 1);
    WriteBytes(file, garbage);
    {
        RegistryStore store(file);
        EXPECT_EQ(ReadBytes(file + ".bad"), garbage);
        EXPECT_TRUE(store.ListSubkeys("HKEY_CURRENT_USER").empty());
        ASSERT_TRUE(store.SetValue(kKey, "Fresh", Value::Dword(1)));
    }
    EXPECT_EQ(RegistryStore(file).GetValue(kKey, "Fresh")->dword, 1u);
    EXPECT_EQ(ReadBytes(file + ".bad"), garbage);

    // A file with one damaged line keeps the rest, and its copy.
    fs::remove(file + ".bad");
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]\n"
                                "\"Good\"=dword:00000005\n\"Bad\"=hex:zz,\n\"Also good\"=\"yes\"\n";
    WriteBytes(file, damaged);
    RegistryStore store(file);
    EXPECT_EQ(store.GetValue("HKCU\\Software\\T", "Good")->dword, 5u);
    EXPECT_EQ(store.GetValue("HKCU\\Software\\T", "Also good")->text, "yes");
    EXPECT_FALSE(store.ValueExists("HKCU\\Software\\T", "Bad"));
    EXPECT_EQ(ReadBytes(file + ".bad"), damaged);
}

TEST(RegistryStore, AWriteEqualToAStaleCopyStillReplacesAnotherProcesssValue)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tvx::test::TempDir dir;
        const std::string file = dir.file("registry.reg");
        RegistryStore store(file);
        ASSERT_TRUE(store.SetValue(kKey, "Mode", Value::Sz("station")));
        ASSERT_EQ(Finish(Start({"set", file, kKey, "Mode", "dialog"})), 0);
        // Within the re-check interval this process still holds "station".
        ASSERT_TRUE(store.SetValue(kKey, "Mode", Value::Sz("station")));
        EXPECT_EQ(RegistryStore(file).GetValue(kKey, "Mode")->text, "station");
        EXPECT_EQ(store.GetValue(kKey, "Mode")->text, "station");
    }
}

TEST(RegistryStore, ADefaultNeverReplacesAValueAnotherProcessJustSaved)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tvx::test::TempDir dir;
        const std::string file = dir.file("registry.reg");
        RegistryStore store(file);
        ASSERT_TRUE(store.SetValue(kKey, "Other", Value::Sz("x")));
        ASSERT_EQ(Finish(Start({"set", file, kKey, "Spooler ID", "5"})), 0);
        Value stored;
        ASSERT_TRUE(store.SetValueIfMissing(kKey, "Spooler ID", Value::Sz("-1"), &stored));
        EXPECT_EQ(stored.text, "5");
        EXPECT_EQ(RegistryStore(file).GetValue(kKey, "Spooler ID")->text, "5");

        // Missing, or of another type: the default is stored.
        ASSERT_TRUE(store.SetValue(kKey, "Typed", Value::Dword(7)));
        ASSERT_TRUE(store.SetValueIfMissing(kKey, "Typed", Value::Sz("-1"), &stored));
        EXPECT_EQ(stored.text, "-1");
        ASSERT_TRUE(store.SetValueIfMissing(kKey, "New", Value::Dword(3), &stored));
        EXPECT_EQ(stored.dword, 3u);
        RegistryStore reopened(file);
        EXPECT_EQ(reopened.GetValue(kKey, "Typed")->text, "-1");
        EXPECT_EQ(reopened.GetValue(kKey, "New")->dword, 3u);
    }
}

TEST(RegistryStore, APlantedLinkNeverRedirectsASave)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    const std::string victim = dir.file("victim.txt");
    WriteBytes(victim, "precious");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "A", Value::Sz("1")));
    // Where a save with a fixed temporary name would write, and a leftover
    // of a killed save.
    fs::create_symlink(victim, file + ".tmp");
    WriteBytes(file + ".tmp-leftover", "half a file");
    ASSERT_TRUE(store.SetValue(kKey, "A", Value::Sz("2")));
    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(file + ".tmp"));
    EXPECT_FALSE(fs::exists(file + ".tmp-leftover"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(RegistryStore(file).GetValue(kKey, "A")->text, "2");
    for (const auto& e : fs::directory_iterator(dir.str()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(RegistryStore, ASaveWaitsABoundedTimeForTheLockAndReadersNeverWaitForIt)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "A", Value::Sz("1")));
    store.SetSaveLockTimeout(600);
    const pid_t holder = Start({"hold", file, "20000"});
    WaitUntilLockHeld(file);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto save = std::async(std::launch::async, [&] { return store.SetValue(kKey, "A", Value::Sz("2")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A read while the save waits for the lock.
    auto read = std::async(std::launch::async, [&] { return store.GetValue(kKey, "B").has_value(); });
    const bool readInTime = read.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    const bool saveInTime = save.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto waited = Clock::now() - start;
    kill(holder, SIGKILL); // lets a save that waits for ever finish, so the test ends
    Finish(holder);
    EXPECT_TRUE(readInTime);
    ASSERT_TRUE(saveInTime);
    EXPECT_FALSE(save.get()); // the write failed, and says so
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_EQ(store.GetValue(kKey, "A")->text, "2"); // kept in memory
    // Once the lock is free, the next change saves both.
    ASSERT_TRUE(store.SetValue(kKey, "B", Value::Sz("3")));
    RegistryStore reopened(file);
    EXPECT_EQ(reopened.GetValue(kKey, "A")->text, "2");
    EXPECT_EQ(reopened.GetValue(kKey, "B")->text, "3");
}

// The store keeps its lock file open between saves. A lock file removed in
// the meantime, or a descriptor a child process inherited (which shares the
// parent's lock), must not let a save in while another holds the lock.
TEST(RegistryStore, TheKeptLockFileStillExcludesOthers)
{
    tvx::test::TempDir dir;
    const std::string file = dir.file("registry.reg");
    RegistryStore store(file);
    ASSERT_TRUE(store.SetValue(kKey, "A", Value::Sz("1")));
    store.SetSaveLockTimeout(300);

    // The lock file is removed, and another process locks the new one.
    ASSERT_TRUE(fs::remove(file + ".lock"));
    const pid_t holder = Start({"hold", file, "20000"});
    const bool held = WaitUntilLockHeld(file);
    const bool saved = held && store.SetValue(kKey, "A", Value::Sz("2"));
    kill(holder, SIGKILL);
    Finish(holder);
    ASSERT_TRUE(held);
    EXPECT_FALSE(saved); // it waited for the other's lock, and gave up
    ASSERT_TRUE(store.SetValue(kKey, "B", Value::Sz("3")));

    // A child forked from this process saves while this process holds the
    // lock: it must wait for it too.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char b;
        const bool go = ::read(ready[0], &b, 1) == 1;
        const bool childSaved = store.SetValue(kKey, "C", Value::Sz("child"));
        ::_exit(go && !childSaved ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(store.Edit([&](tvx::registry::RegistryEdit& e) {
        e.Set(kKey, "C", Value::Sz("parent"));
        (void)!::write(ready[1], "x", 1);
        ::waitpid(child, &status, 0);
    }));
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saved while this process held the lock";
    RegistryStore reopened(file);
    EXPECT_EQ(reopened.GetValue(kKey, "C")->text, "parent");
}

} // namespace
