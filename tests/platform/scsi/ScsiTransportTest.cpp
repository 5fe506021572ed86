#include "TestEnv.h"
#include "platform/scsi/ScsiTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <scsi/sg.h>

using namespace tvx::scsi;
namespace fs = std::filesystem;

namespace {

// A sysfs tree with the layout of /sys/class/scsi_generic: each sgN/device
// links to a SCSI device folder named host:channel:target:lun.
void AddSgNode(const fs::path& sys, const std::string& sg, const std::string& hctl)
{
    // For "4:0:2:0" the text before the first colon is "4", giving devices/pci0/host4/4:0:2:0.
    const fs::path dev = sys / "devices" / "pci0" / ("host" + hctl.substr(0, hctl.find(':'))) / hctl;
    fs::create_directories(dev);
    const fs::path node = sys / "class" / "scsi_generic" / sg;
    fs::create_directories(node);
    // Throws if the link already exists, so an sg name can be added only once per tree.
    fs::create_symlink(dev, node / "device");
}

// One SG_IO request as it looked on arrival. The header is a shallow copy whose pointers still
// lead to the caller's memory, so the command bytes are copied separately into cdb.
struct Call {
    std::string path;
    sg_io_hdr_t header{};
    std::vector<uint8_t> cdb;
};

// Records the system calls and answers SG_IO with a scripted result.
class RecordingSystem : public SgSystem {
public:
    int Open(const std::string& path, int) override
    {
        // The path is logged even when the open is scripted to fail. Ioctl takes the last entry as
        // the path of its call, so an open must come first.
        opened.push_back(path);
        return failOpen ? -1 : 7;
    }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        EXPECT_EQ(fd, 7);
        EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
        auto* io = static_cast<sg_io_hdr_t*>(argument);
        Call c;
        c.path = opened.back();
        c.header = *io;
        c.cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
        // Stored before the failure check and before any result is written: failed calls are
        // counted too, and the header shows the request alone.
        calls.push_back(c);
        if (ioctlFails)
            return -1;
        io->status = status;
        // The masked form drops the lowest bit: 0x02 becomes 1 and 0x08 becomes 4.
        io->masked_status = status >> 1;
        io->host_status = hostStatus;
        io->driver_status = driverStatus;
        // Only a check condition yields sense data: fixed format (0x70) with sense key 2, not
        // ready, in byte 2.
        if (status == 0x02 && io->sbp) {
            io->sbp[0] = 0x70;
            io->sbp[2] = 0x02;
            io->sb_len_wr = 8;
        }
        if (io->dxfer_direction == SG_DXFER_FROM_DEV && io->dxferp)
            std::memset(io->dxferp, 0xAB, io->dxfer_len);
        return 0;
    }
    int Close(int) override
    {
        ++closed;
        return 0;
    }
    bool WriteFile(const std::string& path, const std::string& text) override
    {
        writes[path] = text;
        return true;
    }
    bool ReadFile(const std::string& path, std::string& text) override
    {
        // A path that was not entered in files reads as a failure, which is how a test imitates an
        // unreadable attribute.
        auto it = files.find(path);
        if (it == files.end())
            return false;
        text = it->second;
        return true;
    }

    std::vector<std::string> opened;
    std::vector<Call> calls;
    int closed = 0;
    bool failOpen = false;
    bool ioctlFails = false;
    unsigned char status = 0;
    unsigned short hostStatus = 0;
    unsigned short driverStatus = 0;
    std::map<std::string, std::string> writes;
    std::map<std::string, std::string> files;
};

} // namespace

TEST(ScsiTransport, SysfsNodesBecomeAdaptersInSortedHostChannelOrder)
{
    tvx::test::TempDir dir;
    const fs::path sys = dir.path() / "sys";
    AddSgNode(sys, "sg0", "0:0:0:0");  // host 0 channel 0 (a disk, say)
    AddSgNode(sys, "sg3", "4:0:2:0");  // host 4 channel 0
    AddSgNode(sys, "sg2", "2:1:5:0");  // host 2 channel 1
    AddSgNode(sys, "sg1", "2:0:7:0");  // host 2 channel 0
    // Shares host 4 channel 0 with sg3, so both land on the same adapter.
    AddSgNode(sys, "sg4", "4:0:3:1");
    fs::create_directories(sys / "class" / "scsi_generic" / "sg9"); // no device link: skipped
    fs::create_directories(sys / "class" / "scsi_generic" / "other");

    const auto nodes = DiscoverSgNodes(sys.string(), "/dev");
    // Must stop the test on a mismatch, since the loop below uses the node count to index the five
    // entries of want.
    ASSERT_EQ(nodes.size(), 5u);
    // Adapter numbers count the distinct host and channel pairs in sorted order: 0:0 is 0, 2:0 is
    // 1, 2:1 is 2 and 4:0 is 3. That is why sg1 comes before sg2 although its node was created
    // later.
    struct Want {
        const char* device;
        int adapter, target, lun;
    } want[] = {{"/dev/sg0", 0, 0, 0}, {"/dev/sg1", 1, 7, 0}, {"/dev/sg2", 2, 5, 0},
                {"/dev/sg3", 3, 2, 0}, {"/dev/sg4", 3, 3, 1}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].device, want[i].device);
        EXPECT_EQ(nodes[i].address.adapter, want[i].adapter);
        EXPECT_EQ(nodes[i].address.target, want[i].target);
        EXPECT_EQ(nodes[i].address.lun, want[i].lun);
    }
    EXPECT_TRUE(DiscoverSgNodes((dir.path() / "missing").string(), "/dev").empty());
}

TEST(ScsiTransport, SgIoHeaderAndResults)
{
    tvx::test::TempDir dir;
    const fs::path sys = dir.path() / "sys";
    AddSgNode(sys, "sg5", "3:0:2:0");
    auto rec = std::make_shared<RecordingSystem>();
    SgIoTransport t(sys.string(), "/dev", rec);
    // Host 3 is the only host in this tree, so it becomes adapter 0; the kernel's host number does
    // not carry over.
    const ScsiAddress unit{0, 2, 0};

    uint8_t in[36] = {};
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(t.Execute(unit, inquiry, 6, ScsiDirection::FromDevice, in, sizeof in), ScsiStatus::Completed);
    ASSERT_EQ(rec->calls.size(), 1u);
    // Refers into the calls vector, which may reallocate on the next command. Later checks
    // therefore index calls afresh.
    const sg_io_hdr_t& h = rec->calls[0].header;
    EXPECT_EQ(rec->calls[0].path, "/dev/sg5");
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.cmd_len, 6);
    EXPECT_EQ(h.dxfer_len, 36u);
    EXPECT_EQ(h.timeout, 20000u);
    EXPECT_EQ(h.mx_sb_len, kSenseLength);
    EXPECT_EQ(rec->calls[0].cdb, std::vector<uint8_t>(inquiry, inquiry + 6));
    // 0xAB is the fill from the fake Ioctl, so the data did reach the caller's buffer.
    EXPECT_EQ(in[0], 0xAB);
    EXPECT_EQ(rec->closed, 1);

    // A 10-byte command out, and one without data.
    uint8_t out[100] = {};
    const uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 100, 0};
    t.Execute(unit, write10, 10, ScsiDirection::ToDevice, out, sizeof out);
    EXPECT_EQ(rec->calls[1].header.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(rec->calls[1].header.cmd_len, 10);
    const uint8_t tur[6] = {};
    t.Execute(unit, tur, 6, ScsiDirection::None, nullptr, 0);
    EXPECT_EQ(rec->calls[2].header.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(rec->calls[2].header.dxfer_len, 0u);

    // A nonzero driver status is not a failure in itself: 0x08 alongside a check condition still
    // counts as completed with error, whereas 0x06 fails.
    struct Case {
        unsigned char status;
        unsigned short host, driver;
        bool ioctlFails;
        ScsiStatus want;
    } cases[] = {
        {0x00, 0, 0, false, ScsiStatus::Completed},
        {0x02, 0, 0x08, false, ScsiStatus::CompletedWithError}, // check condition with sense
        {0x08, 0, 0, false, ScsiStatus::CompletedWithError},    // busy: the unit is there
        {0x00, 0x01, 0, false, ScsiStatus::Failed},             // no connect
        {0x00, 0, 0x06, false, ScsiStatus::Failed},             // time-out
        {0x00, 0, 0, true, ScsiStatus::Failed},
    };
    for (const Case& c : cases) {
        rec->status = c.status;
        rec->hostStatus = c.host;
        rec->driverStatus = c.driver;
        rec->ioctlFails = c.ioctlFails;
        EXPECT_EQ(t.Execute(unit, tur, 6, ScsiDirection::None, nullptr, 0), c.want) << int(c.status);
    }
    // The last case left ioctlFails set and the statuses at zero, so the check condition has to be
    // scripted again.
    rec->status = 0x02;
    rec->driverStatus = 0x08;
    rec->ioctlFails = false;
    t.Execute(unit, tur, 6, ScsiDirection::None, nullptr, 0);
    // Eight is the length the fake reported in sb_len_wr.
    ASSERT_EQ(t.LastSense().size(), 8u);
    EXPECT_EQ(t.LastSense()[2], 0x02);

    // No unit at an address, or the node cannot be opened: failed at once.
    const size_t before = rec->calls.size();
    // Status 0x02 is still scripted, so a command that got as far as Ioctl would return
    // CompletedWithError here. The unchanged call count below confirms that none did.
    EXPECT_EQ(t.Execute({0, 3, 0}, tur, 6, ScsiDirection::None, nullptr, 0), ScsiStatus::Failed);
    rec->failOpen = true;
    EXPECT_EQ(t.Execute(unit, tur, 6, ScsiDirection::None, nullptr, 0), ScsiStatus::Failed);
    EXPECT_EQ(rec->calls.size(), before);
}

TEST(ScsiTransport, BufferLimitAndRescan)
{
    tvx::test::TempDir dir;
    const fs::path sys = dir.path() / "sys";
    AddSgNode(sys, "sg0", "6:0:4:0");
    // Same host as sg0 but channel 2, which makes it adapter 1.
    AddSgNode(sys, "sg1", "6:2:1:0");
    auto rec = std::make_shared<RecordingSystem>();
    SgIoTransport t(sys.string(), "/dev", rec);
    const std::string hostDir = sys.string() + "/class/scsi_host/host6";
    // Counted in 512-byte sectors: 128 * 512 = 65536. The key must match the path the transport
    // builds character for character.
    rec->files[hostDir + "/max_sectors"] = "128"; // 64 KiB

    std::vector<uint8_t> buffer;
    EXPECT_EQ(t.MaxTransfer({0, 4, 0}), 65536u);
    // The limit itself is still allowed; 100000 bytes is over it.
    EXPECT_TRUE(t.RequestBuffer({0, 4, 0}, 65536, buffer));
    EXPECT_EQ(buffer.size(), 65536u);
    EXPECT_FALSE(t.RequestBuffer({0, 4, 0}, 100000, buffer));
    EXPECT_FALSE(t.RequestBuffer({5, 4, 0}, 4096, buffer)); // no such unit
    rec->files.clear();
    EXPECT_EQ(t.MaxTransfer({0, 4, 0}), 65536u); // unreadable: a safe default

    EXPECT_TRUE(t.Rescan(1));
    // Adapter 1 maps back to host 6 channel 2, so the scan names channel 2 and leaves target and
    // LUN as wildcards.
    EXPECT_EQ(rec->writes[hostDir + "/scan"], "2 - -");
    // The fake WriteFile always succeeds, so this refusal comes from the unknown adapter number.
    EXPECT_FALSE(t.Rescan(4));
}
