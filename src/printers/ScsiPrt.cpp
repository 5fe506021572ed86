#include "printers/ScsiPrt.h"

#include "app/Profile.h"
#include "app/RuntimeClass.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tvx::printers {

CAspi& CAspi::Instance()
{
    static CAspi aspi;
    return aspi;
}

std::shared_ptr<scsi::ScsiTransport> CAspi::Transport()
{
    std::lock_guard lock(lock_);
    if (!loaded_) {
        loaded_ = true;
        std::error_code ec;
        if (std::filesystem::is_directory("/sys/class/scsi_generic", ec))
            transport_ = std::make_shared<scsi::SgIoTransport>();
    }
    return transport_;
}

void CAspi::SetTransport(std::shared_ptr<scsi::ScsiTransport> transport)
{
    std::lock_guard lock(lock_);
    loaded_ = true;
    transport_ = std::move(transport);
}

threads::Clock& CAspi::Clock()
{
    std::lock_guard lock(lock_);
    return clock_ ? *clock_ : threads::Clock::System();
}

void CAspi::SetClock(threads::Clock* clock)
{
    std::lock_guard lock(lock_);
    clock_ = clock;
}

int ScsiTargetTable::Count() const
{
    int n = 0;
    for (const auto& row : flags)
        for (int f : row)
            n += f != 0;
    return n;
}

namespace {

// The decimal value of the leading digits of text; -1 when the text does not
// start with a digit (junk is no number, so it enables nothing). Very large
// values saturate, which puts them out of range.
long LeadingNumber(const std::string& text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

void ParseScsiTargetsText(const std::string& setting, ScsiTargetTable& table)
{
    const int all = setting.empty() ? 1 : 0;
    for (auto& row : table.flags)
        row.fill(all);
    std::string text = setting;
    while (!text.empty()) {
        const size_t open = text.find('[');
        const size_t close = text.find(']');
        // Without a closing bracket (or an opening one) nothing more is read.
        if (open == std::string::npos || close == std::string::npos)
            break;
        if (open > close) {
            text.erase(0, open);
            continue;
        }
        const size_t comma = text.find(',');
        const long a = LeadingNumber(text.substr(open + 1));
        if (comma == std::string::npos || comma > close) {
            if (a >= 0 && a <= 8)
                table.flags[static_cast<size_t>(a)].fill(1);
        } else if (a >= 0 && a <= 8) {
            const std::string targets = text.substr(comma + 1, close - comma - 1);
            size_t pos = 0;
            while (pos <= targets.size()) {
                size_t blank = targets.find(' ', pos);
                if (blank == std::string::npos)
                    blank = targets.size();
                const std::string item = targets.substr(pos, blank - pos);
                const long t = LeadingNumber(item);
                if (t >= 0 && t <= 7)
                    table.flags[static_cast<size_t>(a)][static_cast<size_t>(t)] = 1;
                pos = blank + 1;
            }
        }
        text.erase(0, close + 1);
    }
}

void ParseScsiTargets(ScsiTargetTable& table)
{
    ParseScsiTargetsText(profile::GetText(profile::print::SCSITargets), table);
}

CSCSIPrt::CSCSIPrt() = default;
CSCSIPrt::~CSCSIPrt() = default;

int CSCSIPrt::Execute(const uint8_t* cdb, size_t cdbLength, scsi::ScsiDirection direction, void* buffer,
                      size_t length)
{
    auto transport = CAspi::Instance().Transport();
    if (!transport || adapter_ < 0 || target_ < 0)
        return static_cast<int>(scsi::ScsiStatus::Failed);
    const scsi::ScsiAddress address{adapter_, target_, lun_};
    return static_cast<int>(transport->Execute(address, cdb, cdbLength, direction,
                                               static_cast<uint8_t*>(buffer), length));
}

bool CSCSIPrt::RequestBuffer(size_t size, std::vector<uint8_t>& buffer)
{
    auto transport = CAspi::Instance().Transport();
    return transport && transport->RequestBuffer({adapter_, target_, lun_}, size, buffer);
}

int CSCSIPrt::TestUnitReady()
{
    if (adapter_ > 6)
        return 0;
    const uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    const int status = Execute(cdb, sizeof cdb, scsi::ScsiDirection::None, nullptr, 0);
    return status == static_cast<int>(scsi::ScsiStatus::Completed) ||
           status == static_cast<int>(scsi::ScsiStatus::CompletedWithError);
}

void CSCSIPrt::ScanBus(bool rescan, std::vector<CPrinter*>& list)
{
    ScsiTargetTable table;
    ParseScsiTargets(table);
    auto transport = CAspi::Instance().Transport();
    if (!transport)
        return;
    auto makeProbe = [this]() -> CSCSIPrt* {
        app::CObject* object = nullptr;
        if (!app::CreateObjectByClassName(ClassName(), object) || !object)
            return nullptr;
        if (auto* probe = dynamic_cast<CSCSIPrt*>(object))
            return probe;
        delete object;
        return nullptr;
    };
    CSCSIPrt* probe = makeProbe();
    if (!probe)
        return;
    if (rescan)
        for (int a = 0; a <= 6; ++a)
            if (std::any_of(table.flags[static_cast<size_t>(a)].begin(), table.flags[static_cast<size_t>(a)].end(),
                            [](int f) { return f != 0; }))
                transport->Rescan(a);
    for (int a = 0; a < 8 && probe; ++a) {
        for (int t = 0; t < 8 && probe; ++t) {
            if (!table.Enabled(a, t))
                continue;
            probe->adapter_ = a;
            probe->target_ = t;
            probe->lun_ = 0;
            if (probe->TestUnitReady() && probe->Identify()) {
                probe->ReadStatus();
                list.push_back(probe);
                probe = makeProbe();
            }
        }
    }
    delete probe;
}

int CSCSIPrt::SetAddress(int adapter, int target, int lun, int probe)
{
    adapter_ = adapter;
    target_ = target;
    lun_ = lun;
    if (!probe)
        return 0;
    return TestUnitReady() && Identify() ? 1 : 0;
}

int CSCSIPrt::FindDevice()
{
    ScsiTargetTable table;
    ParseScsiTargets(table);
    lun_ = 0;
    if (adapter_ >= 0 && target_ >= 0 && table.Enabled(adapter_, target_) && Identify())
        return 1;
    for (int a = 0; a < 9; ++a) {
        for (int t = 0; t < 8; ++t) {
            if (!table.Enabled(a, t))
                continue;
            adapter_ = a;
            target_ = t;
            if (TestUnitReady() && Identify())
                return 1;
        }
    }
    return 0;
}

int CSCSIPrt::IdentifyAndReadStatus()
{
    const int found = Identify();
    if (found)
        ReadStatus();
    return found;
}

void CSCSIPrt::Rediscover(FamilyUnits& family, bool rescan)
{
    family.DeleteAll();
    ScanBus(rescan, family.units);
}

} // namespace tvx::printers
