/*
 * Finds SCSI generic devices through sysfs and sends them commands with the SG_IO ioctl. The
 * constructor scans sysfs once into nodes_, and Execute, MaxTransfer and Rescan look their target
 * up in that list. File and device access after the scan goes through an SgSystem, which the
 * caller may replace. Sense data of a command is kept per thread, so LastSense has to be called on
 * the thread that ran Execute, before its next command.
 */
#include "platform/scsi/ScsiTransport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <tuple>
#include <utility>

namespace tvx::scsi {
namespace fs = std::filesystem;

namespace {

// Shared by every SgIoTransport used on the thread, not held per object: a command through one
// replaces the sense left by another.
thread_local std::vector<uint8_t> t_lastSense;

// "H:C:T:L" into four numbers.
bool ParseHctl(const std::string& text, int (&out)[4])
{
    // from_chars accepts a minus sign, hence the test for negatives, and the final p == end
    // rejects trailing text. "2:0:5:1" gives {2, 0, 5, 1}; "2:0:5" fails at the missing third
    // colon. On failure out may be partly filled.
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        auto [next, ec] = std::from_chars(p, end, out[i]);
        if (ec != std::errc() || out[i] < 0)
            return false;
        p = next;
        if (i < 3) {
            if (p == end || *p != ':')
                return false;
            ++p;
        }
    }
    return p == end;
}

constexpr size_t kDefaultMaxTransfer = 65536;

} // namespace

// Sizes the buffer to exactly size zeroed bytes. MaxTransfer gives 0 for an address SgIoTransport
// doesn't know, so every size is refused there. Running out of memory is reported as false instead
// of an exception.
bool ScsiTransport::RequestBuffer(const ScsiAddress& address, size_t size, std::vector<uint8_t>& buffer)
{
    if (size == 0 || size > MaxTransfer(address))
        return false;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::vector<SgNode> DiscoverSgNodes(const std::string& sysfsRoot, const std::string& devRoot)
{
    std::vector<SgNode> nodes;
    std::error_code ec;
    const fs::path cls = fs::path(sysfsRoot) / "class" / "scsi_generic";
    // With the error_code overloads a missing or unreadable class folder ends the loop without
    // throwing, so a system without sg devices yields an empty list.
    for (fs::directory_iterator it(cls, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("sg", 0) != 0)
            continue;
        std::error_code linkEc;
        // "device" is a link; only the folder it resolves to carries the H:C:T:L name.
        const fs::path target = fs::canonical(it->path() / "device", linkEc);
        if (linkEc)
            continue;
        int hctl[4];
        if (!ParseHctl(target.filename().string(), hctl))
            continue;
        SgNode node;
        node.device = (fs::path(devRoot) / name).string();
        node.host = hctl[0];
        node.channel = hctl[1];
        node.target = hctl[2];
        node.lun = hctl[3];
        nodes.push_back(std::move(node));
    }
    // Adapter numbers: the distinct (host, channel) pairs in ascending order.
    std::map<std::pair<int, int>, int> adapters;
    for (const SgNode& n : nodes)
        adapters.emplace(std::make_pair(n.host, n.channel), 0);
    int next = 0;
    for (auto& [pair, number] : adapters)
        number = next++;
    for (SgNode& n : nodes) {
        n.address.adapter = adapters[{n.host, n.channel}];
        n.address.target = n.target;
        n.address.lun = n.lun;
    }
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(nodes.begin(), nodes.end(), [](const SgNode& a, const SgNode& b) {
        return std::tie(a.address.adapter, a.address.target, a.address.lun) <
               std::tie(b.address.adapter, b.address.target, b.address.lun);
    });
    return nodes;
}

int SgSystem::Open(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }
int SgSystem::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int SgSystem::Close(int fd) { return ::close(fd); }

bool SgSystem::WriteFile(const std::string& path, const std::string& text)
{
    // Without O_CREAT a missing attribute is an error, and O_NOFOLLOW refuses a link as the last
    // path component.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Sent in a single write, since sysfs treats each write as a complete request; a short count
    // is a failure.
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

bool SgSystem::ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, text);
    return true;
}

SgIoTransport::SgIoTransport(std::string sysfsRoot, std::string devRoot, std::shared_ptr<SgSystem> sys)
    : sysfsRoot_(std::move(sysfsRoot)), sys_(sys ? std::move(sys) : std::make_shared<SgSystem>())
{
    nodes_ = DiscoverSgNodes(sysfsRoot_, devRoot);
}

const SgNode* SgIoTransport::Find(const ScsiAddress& address) const
{
    for (const SgNode& n : nodes_)
        if (n.address == address)
            return &n;
    return nullptr;
}

ScsiStatus SgIoTransport::Execute(const ScsiAddress& address, const uint8_t* cdb, size_t cdbLength,
                                  ScsiDirection direction, uint8_t* buffer, size_t length)
{
    // Cleared before any check, so a command that fails early can't leave the previous command's
    // sense behind.
    t_lastSense.clear();
    const SgNode* node = Find(address);
    // The CDB must fit the 16-byte cmd array below, and length must fit the 32-bit dxfer_len.
    if (!node || !cdb || cdbLength == 0 || cdbLength > 16 || (length > 0 && !buffer) ||
        length > 0xFFFFFFFFu)
        return ScsiStatus::Failed;
    const int fd = sys_->Open(node->device, O_RDWR);
    if (fd < 0)
        return ScsiStatus::Failed;

    uint8_t cmd[16] = {};
    std::memcpy(cmd, cdb, cdbLength);
    uint8_t sense[kSenseLength] = {};
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.cmdp = cmd;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = kCommandTimeoutMs;
    io.dxfer_len = static_cast<unsigned>(length);
    io.dxferp = length ? buffer : nullptr;
    switch (direction) {
    case ScsiDirection::None: io.dxfer_direction = SG_DXFER_NONE; io.dxfer_len = 0; io.dxferp = nullptr; break;
    case ScsiDirection::FromDevice: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case ScsiDirection::ToDevice: io.dxfer_direction = SG_DXFER_TO_DEV; break;
    }
    const int rc = sys_->Ioctl(fd, SG_IO, &io);
    sys_->Close(fd);
    if (rc < 0)
        return ScsiStatus::Failed;
    // The host or the transport failed: nobody answered.
    constexpr unsigned kDriverSense = 0x08;
    // The sense bit alone isn't a transport failure: driver_status 0x08 passes this test, while
    // any other bit set fails it.
    if (io.host_status != 0 || (io.driver_status & ~kDriverSense) != 0)
        return ScsiStatus::Failed;
    // A good status with the driver's sense bit set still counts as CompletedWithError, so that
    // its sense reaches the caller.
    if (io.status == 0 && (io.driver_status & kDriverSense) == 0)
        return ScsiStatus::Completed;
    // The unit answered with a status other than good (check condition,
    // busy, reservation conflict): it is there.
    t_lastSense.assign(sense, sense + std::min<size_t>(io.sb_len_wr, sizeof sense));
    return ScsiStatus::CompletedWithError;
}

size_t SgIoTransport::MaxTransfer(const ScsiAddress& address)
{
    const SgNode* node = Find(address);
    if (!node)
        return 0;
    std::string text;
    const std::string path = sysfsRoot_ + "/class/scsi_host/host" + std::to_string(node->host) + "/max_sectors";
    if (sys_->ReadFile(path, text)) {
        unsigned long sectors = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), sectors);
        // The limit keeps the byte count below 2^31. 1024 sectors give 524288 bytes; zero,
        // unreadable or too large values fall back to kDefaultMaxTransfer.
        if (ec == std::errc() && sectors > 0 && sectors < (1ul << 22))
            return static_cast<size_t>(sectors) * 512;
    }
    return kDefaultMaxTransfer;
}

// An adapter number stands for one (host, channel) pair, so the first matching node supplies both.
// For host 2, channel 1 it writes "1 - -" to host2/scan, the dashes being wildcards for target and
// LUN. An adapter without a node in nodes_ returns false, and nodes_ isn't refreshed here.
bool SgIoTransport::Rescan(int adapter)
{
    for (const SgNode& n : nodes_) {
        if (n.address.adapter != adapter)
            continue;
        const std::string path = sysfsRoot_ + "/class/scsi_host/host" + std::to_string(n.host) + "/scan";
        return sys_->WriteFile(path, std::to_string(n.channel) + " - -");
    }
    return false;
}

std::vector<uint8_t> SgIoTransport::LastSense() { return t_lastSense; }

} // namespace tvx::scsi
