#pragma once
// The station's application base: the profile of the current user with
// readers that write their default back whenever the value read equals it, so
// that every setting read once exists in the store afterwards. A write-back
// stores the default only when the value is still missing from the file at
// that moment (checked under the store's lock), and a value another process
// stored meanwhile is the one the reader returns.
//
// Profile values live under HKEY_CURRENT_USER\Software\<company>\<app>\<section>
// of the settings store. Integers are DWORD values, texts SZ values; a value
// of the other type reads as missing.

#include "platform/registry/RegistryStore.h"

#include <mutex>
#include <string>

namespace tvx::app {

class CWaitThreads;

class CKeyWinApp {
public:
    // store: the settings store to use; null means RegistryStore::Default().
    // The newest living CKeyWinApp is the current application (AfxGetApp).
    explicit CKeyWinApp(registry::RegistryStore* store = nullptr);
    virtual ~CKeyWinApp();
    CKeyWinApp(const CKeyWinApp&) = delete;
    CKeyWinApp& operator=(const CKeyWinApp&) = delete;

    // The company key (the station sets "Orvenda") and the application name
    // ("Tavolux"); both are the defaults.
    void SetRegistryKey(const std::string& company);
    void SetAppName(const std::string& name);
    const std::string& AppName() const { return appName_; }

    // Returns the 32-bit pattern of the value; callers use it as signed.
    virtual unsigned int GetProfileInt(const std::string& section, const std::string& key, int def);
    virtual bool WriteProfileInt(const std::string& section, const std::string& key, int value);
    virtual std::string GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& def);
    virtual bool WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value);

    // Folder of the executable with a trailing '/', or "./" when it cannot be read.
    std::string GetModuleFolder() const;

    // "HKEY_CURRENT_USER\Software\<company>\<app>\<section>".
    std::string SectionKeyPath(const std::string& section) const;
    registry::RegistryStore& Store() const { return *store_; }

    // Services of the running station that lower layers reach through the
    // application object. The base offers a registry of its own.
    virtual CWaitThreads& ThreadRegistry();
    // This station's spooler identity ("Spooler ID"; 0 or less: it spools)
    // and the range of spooler ids it serves.
    virtual int SpoolerId() const { return -1; }
    virtual std::string SpoolerIdMin() const { return "0"; }
    virtual std::string SpoolerIdMax() const { return "0"; }

private:
    // SectionKeyPath in a per-thread buffer: the readers run on hot paths.
    const std::string& SectionKeyPathTemp(const std::string& section) const;

    registry::RegistryStore* store_;
    std::string company_ = "Orvenda";
    std::string appName_ = "Tavolux";
    std::string prefix_ = "HKEY_CURRENT_USER\\Software\\Orvenda\\Tavolux\\";
    CKeyWinApp* previous_ = nullptr;
    CWaitThreads* ownThreads_ = nullptr;
    std::once_flag ownThreadsOnce_;
};

// The current application object; null before one exists.
CKeyWinApp* AfxGetApp();

} // namespace tvx::app
