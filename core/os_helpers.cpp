/*
 * Answers questions about the running Windows version and wraps calls for sleep, the screen saver,
 * file-system redirection and DXVA2. GetOSVersion fills the global version and system records, and
 * the yes-or-no version checks apply their rules to those, so it has to run first; before that
 * they judge zeroed data. Functions that some Windows versions lack are looked up at run time, so
 * the program can start without them.
 */
#include "core/os_helpers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/str_ext.h"

OSVERSIONINFOEXW g_osVersionInfo;
SYSTEM_INFO g_systemInfo;
// Changes only when GetOSDisplayString has built a name.
BYTE g_isWorkstationOS = 0;
// Carries the state from the call that disables redirection to the one that reverts it.
// Redirection is a per-thread setting, so both must run on the same thread, in that order.
PVOID g_fsRedirectionOldValue = nullptr;

namespace {

// Includes the terminating zero, so a name has at most 255 UTF-16 units.
constexpr int kDisplayNameChars = 256;

// A module loaded for one lookup and freed again.
class LoadedModule {
public:
    // The destructor's FreeLibrary balances this load, so an address from Find may be used only
    // while the object lives.
    explicit LoadedModule(const WCHAR* name) : module_(LoadLibraryW(name)) {}
    ~LoadedModule() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    // A copy would free the same module twice.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return module_ != nullptr; }
    // The export's address as a plain pointer, null when the module or the export is missing.
    void* Find(const char* symbol) const {
        return module_ ? reinterpret_cast<void*>(GetProcAddress(module_, symbol)) : nullptr;
    }

private:
    HMODULE module_;
};

// kernel32.dll is loaded in every Windows process, so its handle needs neither a load nor a
// release.
void* KernelExport(const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), symbol));
}

std::string ToUtf8(const WCHAR* text) {
    return StrExt::WideToUtf8(StrExt::FromWide(text));
}

// In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated processor, while the
// native call reports the real one.
void ReadNativeSystemInfo(SYSTEM_INFO* info) {
    using NativeInfoFn = void(WINAPI*)(SYSTEM_INFO*);
    auto native = reinterpret_cast<NativeInfoFn>(KernelExport("GetNativeSystemInfo"));
    if (native) {
        native(info);
    } else {
        GetSystemInfo(info);
    }
}

OsVersionFacts FactsOf(const OSVERSIONINFOEXW& version, const SYSTEM_INFO& system) {
    OsVersionFacts v;
    v.major = version.dwMajorVersion;
    v.minor = version.dwMinorVersion;
    v.build = version.dwBuildNumber;
    v.platformId = version.dwPlatformId;
    // The source field has 128 characters; one more leaves room for a zero even when the field is
    // full.
    WCHAR servicePack[129];
    lstrcpynW(servicePack, version.szCSDVersion, 129);
    v.servicePack = ToUtf8(servicePack);
    v.suiteMask = version.wSuiteMask;
    v.productType = version.wProductType;
    v.architecture = system.wProcessorArchitecture;
    // The metric is asked for only where a rule needs it: version 5.2.
    v.serverR2 = v.major == 5 && v.minor == 2 && GetSystemMetrics(SM_SERVERR2) != 0;
    return v;
}

// The answer's line is itself the format string, with the operation's name as its one argument. A
// null line logs nothing and the value is still returned.
bool LogAnswer(const char* operation, const OsRuleAnswer& answer) {
    if (answer.line) {
        g_logManager.Print(cvr::kLogNormal, answer.line, operation);
    }
    return answer.value;
}

// Looks an optional export up and writes the one line that says what came of it.
void* FindLogged(const LoadedModule& module, const char* operation, const char* moduleName,
                 const char* symbol, const char* foundVerb) {
    // A found export logs, for example, "support DXVA2CreateDirect3DDeviceManager9", with the verb
    // chosen by the caller. Null covers both a module that did not load and an export that is
    // absent.
    if (!module.loaded()) {
        CVR_LOG_AT(cvr::kLogNormal, operation, "Load %s fail", moduleName);
        return nullptr;
    }
    void* address = module.Find(symbol);
    if (address) {
        CVR_LOG_AT(cvr::kLogNormal, operation, "%s %s", foundVerb, symbol);
    } else {
        CVR_LOG_AT(cvr::kLogNormal, operation, "not support %s", symbol);
    }
    return address;
}

}  // namespace

// With ES_CONTINUOUS the request holds until the same thread changes it or ends, so
// AllowSystemSleep must be called on that thread. The call returns the previous state, and zero
// means failure.
bool PreventSystemSleep() {
    return SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
}

// ES_CONTINUOUS alone drops the display and system requests made earlier.
bool AllowSystemSleep() {
    return SetThreadExecutionState(ES_CONTINUOUS) != 0;
}

// The final 0 means the change is not saved in the user's profile.
BOOL EnableScreenSaver() {
    return SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
}

BOOL DisableScreenSaver() {
    return SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
}

bool IsScreenSaverSet() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        // If the key cannot be read, a screen saver is assumed to be set.
        return true;
    }
    DWORD size = 0;
    // Only the existence of the value is asked for, so no data buffer is passed and an empty value
    // also counts as set.
    const LONG status = RegQueryValueExW(key, L"SCRNSAVE.EXE", nullptr, nullptr, nullptr, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The buffer must hold kDisplayNameChars characters. The early returns leave it untouched, so the
// caller clears it first, as GetOSVersion does.
int GetOSDisplayString(WCHAR* buffer) {
    OSVERSIONINFOEXW version;
    ZeroMemory(&version, sizeof(version));
    // GetVersionExW tells by this size that it was given the extended structure.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        CVR_LOG_AT(cvr::kLogNormal, "GetOSDisplayString", "get OS versionex info fail: err[0X%X]",
                   unsigned(GetLastError()));
        return 1;
    }
    SYSTEM_INFO system;
    ZeroMemory(&system, sizeof(system));
    ReadNativeSystemInfo(&system);
    const OsVersionFacts facts = FactsOf(version, system);

    // -1 stands for an unknown product type. GetProductInfo is asked only for major version 6, so
    // every other version passes -1 on.
    long productType = -1;
    if (facts.major == 6) {
        using ProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
        auto productInfo = reinterpret_cast<ProductInfoFn>(KernelExport("GetProductInfo"));
        DWORD type = 0;
        if (productInfo && productInfo(facts.major, facts.minor, 0, 0, &type)) {
            productType = long(type);
        }
    }
    std::string name;
    // Works on a copy, so a failed build leaves the global flag as it was.
    uint8_t flag = g_isWorkstationOS;
    if (!BuildOsDisplayName(facts, productType, &name, &flag)) {
        fputs("This sample does not support this version of Windows.\n", stdout);
        return 0;
    }
    g_isWorkstationOS = flag;
    // The name is ASCII apart from the service-pack text; longer names are cut, never inside
    // a surrogate pair.
    std::u16string wide = StrExt::Utf8ToWide(name);
    // A name of 300 units keeps 255. If the unit at index 254 is the first half of a surrogate
    // pair, 254 are kept.
    size_t keep = std::min(wide.size(), size_t(kDisplayNameChars - 1));
    if (keep < wide.size() && keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) {
        --keep;
    }
    std::copy(wide.begin(), wide.begin() + keep, reinterpret_cast<char16_t*>(buffer));
    buffer[keep] = 0;
    return 1;
}

void GetOSVersion() {
    WCHAR name[kDisplayNameChars];
    ZeroMemory(name, sizeof(name));
    ZeroMemory(&g_osVersionInfo, sizeof(g_osVersionInfo));
    ZeroMemory(&g_systemInfo, sizeof(g_systemInfo));
    g_osVersionInfo.dwOSVersionInfoSize = sizeof(g_osVersionInfo);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&g_osVersionInfo))) {
        CVR_LOG_AT(cvr::kLogNormal, "GetOSVersion", "get OS version information fail");
        // Clears the size field too, so after a failure the checks see version 0.0 and not partly
        // filled data.
        ZeroMemory(&g_osVersionInfo, sizeof(g_osVersionInfo));
    }
    ReadNativeSystemInfo(&g_systemInfo);
    // Queries the version again into its own records; this call is also what sets
    // g_isWorkstationOS.
    GetOSDisplayString(name);
    CVR_LOG_AT(cvr::kLogNormal, "GetOSVersion", "OS Version is: %s", ToUtf8(name).c_str());
}

// Built afresh on each call from the globals, so the checks follow the latest GetOSVersion.
OsVersionFacts CurrentOsFacts() {
    return FactsOf(g_osVersionInfo, g_systemInfo);
}

bool IsSupport64bitOSFsRedirection() {
    return LogAnswer("IsSupport64bitOSFsRedirection",
                     RuleSupport64bitFsRedirection(CurrentOsFacts()));
}

bool IsVistaOrServer2008Version() {
    return LogAnswer("IsVistaOrServer2008Version", RuleVistaOrServer2008(CurrentOsFacts()));
}

bool IsSupportSetSampleRate() {
    return LogAnswer("IsSupportSetSampleRate", RuleSupportSetSampleRate(CurrentOsFacts()));
}

bool IsSupportAudioClient() {
    return LogAnswer("IsSupportAudioClient", RuleSupportAudioClient(CurrentOsFacts()));
}

bool IsXPSystem() {
    return LogAnswer("IsXPSystem", RuleXPSystem(CurrentOsFacts()));
}

// Lets a 32-bit thread on 64-bit Windows reach the real System32 folder. Where the export does not
// exist, nothing changes apart from the log line.
void ConditionExecute64bitOSFsRedirection() {
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    LoadedModule kernel(L"kernel32.dll");
    if (auto disable = reinterpret_cast<DisableFn>(
            FindLogged(kernel, "ConditionExecute64bitOSFsRedirection", "kernel32.dll",
                       "Wow64DisableWow64FsRedirection", "support"))) {
        disable(&g_fsRedirectionOldValue);
    }
}

void ConditionExecute64bitOSRevertFsRedirection() {
    using RevertFn = BOOL(WINAPI*)(PVOID);
    LoadedModule kernel(L"kernel32.dll");
    if (auto revert = reinterpret_cast<RevertFn>(
            FindLogged(kernel, "ConditionExecute64bitOSRevertFsRedirection", "kernel32.dll",
                       "Wow64RevertWow64FsRedirection", "support"))) {
        // Hands back the value that the disabling call stored, which Windows needs to restore the
        // earlier state.
        revert(g_fsRedirectionOldValue);
    }
}

// Checks only that the export exists; no device manager is created.
bool IsSupportDxva2Interface() {
    LoadedModule dxva2(L"dxva2.dll");
    return FindLogged(dxva2, "IsSupportDxva2Interface", "dxva2.dll",
                      "DXVA2CreateDirect3DDeviceManager9", "support") != nullptr;
}

HRESULT ExecuteDXVA2CreateDirect3DDeviceManager9(UINT* resetToken,
                                                 IDirect3DDeviceManager9** manager) {
    using CreateFn = HRESULT(WINAPI*)(UINT*, IDirect3DDeviceManager9**);
    LoadedModule dxva2(L"dxva2.dll");
    auto create = reinterpret_cast<CreateFn>(
        FindLogged(dxva2, "ExecuteDXVA2CreateDirect3DDeviceManager9", "dxva2.dll",
                   "DXVA2CreateDirect3DDeviceManager9", "call"));
    // The call happens while the module is still held. E_FAIL is the answer when the DLL or the
    // export is missing; otherwise the function's own result is passed through.
    return create ? create(resetToken, manager) : E_FAIL;
}
