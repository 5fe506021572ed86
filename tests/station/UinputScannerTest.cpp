// A virtual keyboard made through uinput, named like a scanner, read end to
// end through the real evdev devices (needs /dev/uinput).
#include "TestEnv.h"
#include "app/KeyWinApp.h"
#include "platform/registry/RegistryStore.h"
#include "platform/ui/UiDispatcher.h"
#include "station/BarcodeReader.h"

#include <gtest/gtest.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace tvx;

// Types three characters and Enter on a kernel-made input device and expects the reader to hand
// back the text as one code. The device must exist before the reader starts, and the reader must
// list it before the first key is written.
TEST(UinputScanner, VirtualScannerIsGrabbedAndRead)
{
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput on this machine: the virtual scanner cannot be made";
    test::TempDir dir;
    registry::RegistryStore store{dir.file("settings.reg")};
    app::CKeyWinApp app{&store};
    ui::UiDispatcher::Instance().Detach();
    ui::UiDispatcher::Instance().Attach([] {});

    libevdev* dev = libevdev_new();
    libevdev_set_name(dev, "Tavolux Test Barcode Scanner");
    libevdev_enable_event_type(dev, EV_KEY);
    // The kernel drops events for codes not enabled here, so a key typed below must also be in
    // this list.
    for (int k : {KEY_A, KEY_B, KEY_1, KEY_ENTER})
        libevdev_enable_event_code(dev, EV_KEY, k, nullptr);
    libevdev_uinput* ui = nullptr;
    ASSERT_EQ(libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &ui), 0);

    station::CBarcodeReader reader;
    reader.Start([] {}, "test barcode", 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An evdev reader gets only events sent after it opened the device; keys written earlier would
    // be lost.
    while (reader.Devices().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(reader.Devices().empty());
    for (int k : {KEY_A, KEY_B, KEY_1, KEY_ENTER}) {
        libevdev_uinput_write_event(ui, EV_KEY, k, 1);
        // SYN_REPORT closes each event packet, keeping press and release apart.
        libevdev_uinput_write_event(ui, EV_SYN, SYN_REPORT, 0);
        libevdev_uinput_write_event(ui, EV_KEY, k, 0);
        libevdev_uinput_write_event(ui, EV_SYN, SYN_REPORT, 0);
    }
    std::string code;
    EXPECT_TRUE(reader.GetCode(code, true));
    // Letters arrive as capitals without Shift, and Enter leaves no character.
    EXPECT_EQ(code, "AB1");
    reader.Stop();
    libevdev_uinput_destroy(ui);
    libevdev_free(dev);
    ui::UiDispatcher::Instance().Detach();
}
