#include "app/Helpers.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "TestEnv.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace tvx;
namespace stdfs = std::filesystem;
constexpr size_t npos = std::string::npos;

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FindNthLastChar, CountsFromTheEndAndNeverExaminesTheFirstCharacter)
{
    struct Case {
        std::string text;
        char ch;
        int n;
        size_t expected;
    } cases[] = {
        {"", '\\', 1, npos},
        {"\\a\\b", '\\', 2, npos}, // the leading backslash is not examined
        {"\\a\\b", '\\', 1, 2},
        {"a\\b\\c\\d", '\\', 3, 1},
        {"a\\b\\c\\d", '\\', 4, npos},
        {"abc", 'x', 0, 2}, // n = 0: the last character
        {"abc", 'x', 1, npos},
        {"x", 'x', 1, npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::FindNthLastChar(c.text, c.ch, c.n), c.expected) << c.text << " n=" << c.n;
    EXPECT_EQ(app::FindNthLastOf("a/b\\c/d", "\\/", 3), 1u);
}

TEST(SplitString, DropsEmptyPiecesAndReplacesTheArray)
{
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> expected;
    } cases[] = {
        {";01;;02;", ";", {"01", "02"}},
        {"99", ";", {"99"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"a,b;c", ";,", {"a", "b", "c"}},
        {"a b", "", {"a b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces{"stale"};
        EXPECT_EQ(app::SplitString(c.text, c.delimiters, pieces), static_cast<int>(c.expected.size())) << c.text;
        EXPECT_EQ(pieces, c.expected) << c.text;
    }
}

TEST(ScanKeyValue, TextAndNumberForms)
{
    std::string text = "untouched";
    EXPECT_EQ(app::ScanKeyValue("Port=25", "Port=%s", text), 1);
    EXPECT_EQ(text, "25");
    EXPECT_EQ(app::ScanKeyValue("Host=a b = c", "Host=%s", text), 1);
    EXPECT_EQ(text, "a b = c");
    EXPECT_EQ(app::ScanKeyValue("Host=", "Host=%s", text), 1);
    EXPECT_EQ(text, "");
    text = "untouched";
    EXPECT_EQ(app::ScanKeyValue(" Host=x", "Host=%s", text), 0); // the line must begin with the key
    EXPECT_EQ(app::ScanKeyValue("Hostname=x", "Host=%s", text), 0);
    EXPECT_EQ(app::ScanKeyValue("Host=x", "Host%s", text), 0);   // no "=%"
    EXPECT_EQ(app::ScanKeyValue("Host=x", "Host=%d", text), 0);  // conversion does not fit the output
    EXPECT_EQ(text, "untouched");

    int number = -7;
    EXPECT_EQ(app::ScanKeyValue("Copies= 12", "Copies=%d", number), 1);
    EXPECT_EQ(number, 12);
    EXPECT_EQ(app::ScanKeyValue("Copies=-3x", "Copies=%d", number), 1);
    EXPECT_EQ(number, -3);
    EXPECT_EQ(app::ScanKeyValue("Mask=0x1F", "Mask=%i", number), 1);
    EXPECT_EQ(number, 31);
    EXPECT_EQ(app::ScanKeyValue("Copies=many", "Copies=%d", number), 0);
    EXPECT_EQ(app::ScanKeyValue("Copies=1", "Copies=%s", number), 0);
    double real = 0;
    EXPECT_EQ(app::ScanKeyValue("Gamma=1.8", "Gamma=%lf", real), 1);
    EXPECT_DOUBLE_EQ(real, 1.8);
}

TEST(ScanKeyValueLines, TakesTheFirstMatchingCompleteLine)
{
    std::string value;
    EXPECT_EQ(app::ScanKeyValueLines("A=1\r\nHost=first\nHost=second\n", "Host=%s", value), 1);
    EXPECT_EQ(value, "first");
    EXPECT_EQ(app::ScanKeyValueLines("A=1\nHost=last", "Host=%s", value), 0); // no line feed: not examined
    int n = 0;
    EXPECT_EQ(app::ScanKeyValueLines("x\nN=5\n", "N=%d", n), 1);
    EXPECT_EQ(n, 5);
    const std::string longLine = "K=" + std::string(300, 'v') + "\n";
    EXPECT_EQ(app::ScanKeyValueLines(longLine, "K=%s", value), 1);
    EXPECT_EQ(value.size(), 253u); // the line is cut to 255 characters
}

TEST(PathParts, SplitAtTheLastSeparatorOfEitherKind)
{
    EXPECT_EQ(app::GetFileNamePart("c:\\a\\b.jpg"), "b.jpg");
    EXPECT_EQ(app::GetFileNamePart("/a/b.jpg"), "b.jpg");
    EXPECT_EQ(app::GetFileNamePart("b.jpg"), "");
    EXPECT_EQ(app::GetFolderPart("c:\\a/b.jpg"), "c:\\a/");
    EXPECT_EQ(app::GetFolderPart("b.jpg"), "");
}

TEST(Folders, MakeDirectoriesCreatesEveryLevelAndReportsTheResult)
{
    test::TempDir dir;
    const std::string target = dir.str() + "/a\\b/c";
    EXPECT_TRUE(app::MakeDirectories(target));
    EXPECT_TRUE(stdfs::is_directory(dir.str() + "/a/b/c"));
    EXPECT_TRUE(app::MakeDirectories(target)); // existing levels are fine
    WriteFile(dir.file("file"), "x");
    EXPECT_FALSE(app::MakeDirectories(dir.file("file") + "/sub")); // was reported as success before
    EXPECT_FALSE(app::MakeDirectories(""));
}

TEST(Folders, DeleteTreeEmptiesAndRemovesWithoutFollowingLinks)
{
    test::TempDir dir, outside;
    WriteFile(outside.file("keep.txt"), "keep");
    const std::string tree = dir.file("tree");
    stdfs::create_directories(tree + "/sub/deeper");
    WriteFile(tree + "/a.txt", "a");
    WriteFile(tree + "/sub/deeper/b.txt", "b");
    stdfs::create_directory_symlink(outside.path(), tree + "/link");

    app::DeleteTree(tree, false);
    EXPECT_TRUE(stdfs::is_directory(tree));
    EXPECT_TRUE(stdfs::is_empty(tree));
    EXPECT_EQ(ReadFile(outside.file("keep.txt")), "keep");

    WriteFile(tree + "/c.txt", "c");
    app::DeleteTree(tree + "/", true);
    EXPECT_FALSE(stdfs::exists(tree));
    app::DeleteTree("", true); // nothing happens
}

TEST(Folders, CopyTreeCopiesVisibleFilesAndReplacesExistingOnes)
{
    test::TempDir dir;
    const std::string src = dir.file("src") + "/", dst = dir.file("dst") + "/";
    stdfs::create_directories(src + "sub");
    stdfs::create_directories(src + ".hidden");
    WriteFile(src + "a.txt", "new");
    WriteFile(src + "sub/b.txt", "b");
    WriteFile(src + ".secret", "s");
    WriteFile(src + ".hidden/c.txt", "c");
    stdfs::create_directory_symlink(src + "sub", src + "loop");
    stdfs::create_directories(dst);
    WriteFile(dst + "a.txt", "old");

    EXPECT_TRUE(app::CopyTree(src, dst));
    EXPECT_EQ(ReadFile(dst + "a.txt"), "new");
    EXPECT_EQ(ReadFile(dst + "sub/b.txt"), "b");
    EXPECT_FALSE(stdfs::exists(dst + ".secret"));
    EXPECT_FALSE(stdfs::exists(dst + ".hidden"));
    EXPECT_FALSE(stdfs::exists(dst + "loop"));

    // A file that cannot be written makes the result false; the rest is copied.
    stdfs::create_directories(dst + "sub/b.txt.blocker");
    stdfs::remove(dst + "sub/b.txt");
    stdfs::rename(dst + "sub/b.txt.blocker", dst + "sub/b.txt"); // a folder where the file goes
    EXPECT_FALSE(app::CopyTree(src, dst));

    EXPECT_TRUE(app::CopyTree(dir.file("missing"), dir.file("out"))); // nothing to list: true
}

TEST(Files, FileExistsIsFalseOnlyWhenThePathIsKnownMissing)
{
    test::TempDir dir;
    WriteFile(dir.file("a"), "1");
    EXPECT_TRUE(app::FileExists(dir.file("a")));
    EXPECT_FALSE(app::FileExists(dir.file("missing")));
    EXPECT_FALSE(app::FileExists(dir.file("a") + "/below")); // a piece is not a folder
    EXPECT_TRUE(app::FileExistsAfterError(EACCES));
    EXPECT_TRUE(app::FileExistsAfterError(ELOOP));
    EXPECT_FALSE(app::FileExistsAfterError(ENOENT));

    // A file inside a folder the caller may not search: it exists but cannot be
    // read. Run as an unprivileged user in a child when the tests run as root.
    const std::string locked = dir.file("locked");
    stdfs::create_directory(locked);
    WriteFile(locked + "/photo.jpg", "x");
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(locked.c_str(), 0700);
    if (::geteuid() != 0)
        ::chmod(locked.c_str(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        struct stat st;
        const bool denied = ::stat((locked + "/photo.jpg").c_str(), &st) != 0 && errno == EACCES;
        ::_exit(!denied ? 4 : app::FileExists(locked + "/photo.jpg") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(locked.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Files, LengthAndForcedDeletes)
{
    test::TempDir dir;
    WriteFile(dir.file("a"), "12345");
    EXPECT_EQ(app::GetFileLength(dir.file("a")), 5u);
    EXPECT_EQ(app::GetFileLength(dir.file("missing")), 0u);

    ::chmod(dir.file("a").c_str(), 0444);
    EXPECT_TRUE(app::DeleteFileForced(dir.file("a")));
    EXPECT_FALSE(stdfs::exists(dir.file("a")));
    EXPECT_FALSE(app::DeleteFileForced(dir.file("a")));

    stdfs::create_directory(dir.file("ro"));
    ::chmod(dir.file("ro").c_str(), 0555);
    EXPECT_TRUE(app::RemoveFolderForced(dir.file("ro")));
    EXPECT_FALSE(stdfs::exists(dir.file("ro")));
    stdfs::create_directories(dir.file("full/x"));
    EXPECT_FALSE(app::RemoveFolderForced(dir.file("full")));
}

TEST(ExeFolder, DefaultsToTheExecutableFolderAndFollowsTheSetting)
{
    test::TempDir dir;
    registry::RegistryStore store(dir.file("registry.reg"));
    app::CKeyWinApp app(&store);
    const std::string self = stdfs::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(app::GetExeFolder(), self);
    EXPECT_EQ(store.GetValue(app.SectionKeyPath("Program Settings"), "Exe Folder Location")->text, self);
    profile::SetText(profile::program::ExeFolderLocation, "/opt/tavolux");
    EXPECT_EQ(app::GetExeFolder(), "/opt/tavolux/");
}

} // namespace
