#include "platform/dynlib/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tvx::dynlib::EntryPoint;
using tvx::dynlib::Library;

namespace {

TEST(DynamicLibrary, OpensOnlyPlainNamesInAnAbsoluteFolder)
{
    std::string error;
    EXPECT_EQ(Library::Open("relative/dir", "CHCUSB_KODAK.DLL", &error), nullptr);
    EXPECT_NE(error.find("not an absolute path"), std::string::npos);
    for (const char* name : {"../vendor/CHCUSB_KODAK.DLL", "sub/CHCUSB_KODAK.DLL", "..", ""}) {
        error.clear();
        EXPECT_EQ(Library::Open(TVX_FAKE_VENDOR_DIR, name, &error), nullptr) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    error.clear();
    EXPECT_EQ(Library::Open(TVX_FAKE_VENDOR_DIR, "absent.dll", &error), nullptr);
    EXPECT_NE(error.find("absent.dll"), std::string::npos);
    auto lib = Library::Open(TVX_FAKE_VENDOR_DIR, "CHCUSB_KODAK.DLL", &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_NE(lib->Find("chcusb_open"), nullptr);
    EXPECT_EQ(lib->Find("S2145_chcusb_open"), nullptr);
}

TEST(DynamicLibrary, BindRefusesALibraryWithoutARequiredEntryPoint)
{
    void* open = nullptr;
    void* write = nullptr;
    void* optional = nullptr;
    const EntryPoint table[] = {
        {"chcusb_open", &open, true},
        {"chcusb_write", &write, true},
        {"chcusb_noSuchCall", &optional, false},
    };
    auto good = Library::Open(TVX_FAKE_VENDOR_DIR, "CHCUSB_KODAK.DLL");
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(good->Bind("", table));
    EXPECT_NE(open, nullptr);
    EXPECT_NE(write, nullptr);
    EXPECT_EQ(optional, nullptr); // optional entry points may be missing

    auto lacking = Library::Open(TVX_FAKE_VENDOR_MISSING_DIR, "CHCUSB_KODAK.DLL");
    ASSERT_NE(lacking, nullptr);
    std::string error;
    EXPECT_FALSE(lacking->Bind("", table, &error));
    EXPECT_NE(error.find("chcusb_write"), std::string::npos);
    EXPECT_EQ(open, nullptr); // nothing half-bound is left behind

    // The prefix is part of every name.
    auto prefixed = Library::Open(TVX_FAKE_VENDOR_DIR, "S2145usb.dll");
    ASSERT_NE(prefixed, nullptr);
    EXPECT_TRUE(prefixed->Bind("S2145_", table));
    EXPECT_FALSE(prefixed->Bind("", table));
}

TEST(DynamicLibrary, TheEnvironmentNamesTheVendorFolder)
{
    setenv(tvx::dynlib::kVendorLibsEnv, "/opt/vendor", 1);
    EXPECT_EQ(tvx::dynlib::VendorLibraryFolder("/station/vendor/"), "/opt/vendor/");
    setenv(tvx::dynlib::kVendorLibsEnv, "", 1);
    EXPECT_EQ(tvx::dynlib::VendorLibraryFolder("/station/vendor"), "/station/vendor/");
    unsetenv(tvx::dynlib::kVendorLibsEnv);
    EXPECT_EQ(tvx::dynlib::VendorLibraryFolder(""), "");
}

} // namespace
