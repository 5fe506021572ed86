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

void CKeyWinApp::SetRegistryKey(const std::string& company)
{
    company_ = company;
    prefix_ = "HKEY_CURRENT_USER\\Software\\" + company_ + "\\" + appName_ + "\\";
}

void CKeyWinApp::SetAppName(const std::string& name)
{
    appName_ = name;
    prefix_ = "HKEY_CURRENT_USER\\Software\\" + company_ + "\\" + appName_ + "\\";
}

std::string CKeyWinApp::SectionKeyPath(const std::string& section) const { return prefix_ + section; }

const std::string& CKeyWinApp::SectionKeyPathTemp(const std::string& section) const
{
    thread_local std::string buffer;
    buffer.assign(prefix_);
    buffer += section;
    return buffer;
}

namespace {

// A reader's write-back of its default in progress on this thread: the
// writer it calls stores the default only when the value is still missing in
// the file, and tells the reader what the store holds afterwards.
struct WriteBack {
    bool pending = true;
    bool haveStored = false;
    registry::Value stored;
};
thread_local WriteBack* t_writeBack = nullptr;

class WriteBackScope {
public:
    explicit WriteBackScope(WriteBack& wb) : previous_(t_writeBack) { t_writeBack = &wb; }
    ~WriteBackScope() { t_writeBack = previous_; }
    WriteBackScope(const WriteBackScope&) = delete;
    WriteBackScope& operator=(const WriteBackScope&) = delete;

private:
    WriteBack* previous_;
};

// The write-back this writer call is, if any (each is taken once).
WriteBack* TakeWriteBack()
{
    WriteBack* wb = t_writeBack;
    if (!wb || !wb->pending)
        return nullptr;
    wb->pending = false;
    return wb;
}

bool StoreValue(registry::RegistryStore& store, const std::string& path, const std::string& key,
           const registry::Value& value)
{
    if (WriteBack* wb = TakeWriteBack()) {
        wb->haveStored = true;
        return store.SetValueIfMissing(path, key, value, &wb->stored);
    }
    return store.SetValue(path, key, value);
}

} // namespace

unsigned int CKeyWinApp::GetProfileInt(const std::string& section, const std::string& key, int def)
{
    unsigned int value = static_cast<unsigned int>(def);
    thread_local registry::Value stored;
    if (store_->ReadValue(SectionKeyPathTemp(section), key, stored) && stored.type == registry::ValueType::Dword)
        value = stored.dword;
    if (static_cast<int>(value) == def) {
        // Another process may have stored the value since this one last
        // looked: then that value is the one read.
        WriteBack wb;
        WriteBackScope scope(wb);
        WriteProfileInt(section, key, def);
        if (wb.haveStored && wb.stored.type == registry::ValueType::Dword)
            value = wb.stored.dword;
    }
    return value;
}

bool CKeyWinApp::WriteProfileInt(const std::string& section, const std::string& key, int value)
{
    return StoreValue(*store_, SectionKeyPathTemp(section), key, registry::Value::Dword(static_cast<uint32_t>(value)));
}

std::string CKeyWinApp::GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& def)
{
    thread_local registry::Value stored;
    const bool found = store_->ReadValue(SectionKeyPathTemp(section), key, stored) && stored.type == registry::ValueType::Sz;
    std::string value = found ? stored.text : def;
    if (value == def) {
        WriteBack wb;
        WriteBackScope scope(wb);
        WriteProfileString(section, key, def);
        if (wb.haveStored && wb.stored.type == registry::ValueType::Sz)
            value = wb.stored.text;
    }
    return value;
}

bool CKeyWinApp::WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value)
{
    return StoreValue(*store_, SectionKeyPathTemp(section), key, registry::Value::Sz(value));
}

std::string CKeyWinApp::GetModuleFolder() const { return ExecutableFolder(); }

CWaitThreads& CKeyWinApp::ThreadRegistry()
{
    // Made once, also when worker threads ask first.
    std::call_once(ownThreadsOnce_, [&] { ownThreads_ = new CWaitThreads; });
    return *ownThreads_;
}

} // namespace tvx::app
