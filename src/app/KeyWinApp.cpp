#include "app/KeyWinApp.h"

#include "app/StationPaths.h"
#include "app/WaitThreads.h"

#include <atomic>

namespace tvx::app {
namespace {
std::atomic<CKeyWinApp*> g_currentApp{nullptr};
}

CKeyWinApp* AfxGetApp() { return g_currentApp.load(std::memory_order_acquire); }

CKeyWinApp::CKeyWinApp(registry::RegistryStore* store)
    : store_(store ? store : &registry::RegistryStore::Default())
{
    previous_ = g_currentApp.exchange(this, std::memory_order_acq_rel);
}

CKeyWinApp::~CKeyWinApp()
{
    CKeyWinApp* self = this;
    g_currentApp.compare_exchange_strong(self, previous_, std::memory_order_acq_rel);
    delete ownThreads_;
}

void CKeyWinApp::SetRegistryKey(const std::string& company) { company_ = company; }
void CKeyWinApp::SetAppName(const std::string& name) { appName_ = name; }

std::string CKeyWinApp::SectionKeyPath(const std::string& section) const
{
    return "HKEY_CURRENT_USER\\Software\\" + company_ + "\\" + appName_ + "\\" + section;
}

unsigned int CKeyWinApp::GetProfileInt(const std::string& section, const std::string& key, int def)
{
    unsigned int value = static_cast<unsigned int>(def);
    if (auto v = store_->GetValue(SectionKeyPath(section), key); v && v->type == registry::ValueType::Dword)
        value = v->dword;
    if (static_cast<int>(value) == def)
        WriteProfileInt(section, key, def);
    return value;
}

bool CKeyWinApp::WriteProfileInt(const std::string& section, const std::string& key, int value)
{
    return store_->SetValue(SectionKeyPath(section), key,
                            registry::Value::Dword(static_cast<uint32_t>(value)));
}

std::string CKeyWinApp::GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& def)
{
    std::string value = def;
    if (auto v = store_->GetValue(SectionKeyPath(section), key); v && v->type == registry::ValueType::Sz)
        value = std::move(v->text);
    if (value == def)
        WriteProfileString(section, key, def);
    return value;
}

bool CKeyWinApp::WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value)
{
    return store_->SetValue(SectionKeyPath(section), key, registry::Value::Sz(value));
}

std::string CKeyWinApp::GetModuleFolder() const { return ExecutableFolder(); }

CWaitThreads& CKeyWinApp::ThreadRegistry()
{
    if (!ownThreads_)
        ownThreads_ = new CWaitThreads;
    return *ownThreads_;
}

} // namespace tvx::app
