/*
 * Asks Windows for facts about the machine, the user's settings and the present moment. The WMI
 * facts share one path: a WmiClient on the caller's stack is connected, a query fetches the first
 * instance, its properties are read into a map, WmiNext steps to the following one, and the client
 * is disconnected. WmiDisconnect must follow WmiConnect even when connecting failed, because COM
 * may have been started by then. The other getters need no such session: they call Win32 directly,
 * and those for time, UTC offset and locale id leave the formatting to cvr functions.
 */
#include "core/system_info.h"

#include <oleauto.h>
#include <setupapi.h>

#include <vector>

#include "core/str_ext.h"

namespace {

// {4D36E968-E325-11CE-BFC1-08002BE10318}: display adapters.
const GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// {4590F811-1D3A-11D0-891F-00AA004B2E24} and {DC12A687-737F-11CF-884D-00AA004B2E24}.
const CLSID kWbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID kIWbemLocator = {
    0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// Nulls the pointer after giving up the reference, so the clean-up paths below can overlap or run
// twice without releasing an object twice.
template <typename T>
void Release(T*& pointer) {
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

// A BSTR for the length of a call.
class Bstr {
public:
    // COM methods that take a BSTR expect the length prefix that SysAllocString adds, so a plain
    // wide literal will not do.
    explicit Bstr(const WCHAR* text) : m_text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return m_text; }

private:
    BSTR m_text;
};

// Copies a VARIANT into the portable record. A type without a case passes on only its vartype,
// with number and text left at their defaults.
cvr::PropertyValue ToPropertyValue(const VARIANT& value) {
    cvr::PropertyValue out;
    out.vartype = V_VT(&value);
    switch (V_VT(&value)) {
        case VT_I2:
            out.number = V_I2(&value);
            break;
        case VT_I4:
            out.number = V_I4(&value);
            break;
        case VT_BOOL:
            // VARIANT_TRUE is -1, not 1.
            out.number = V_BOOL(&value);
            break;
        case VT_BSTR:
            // A null BSTR is a valid empty string, so it is replaced before the conversion.
            out.text = StrExt::FromWide(V_BSTR(&value) ? V_BSTR(&value) : L"");
            break;
        default:
            break;
    }
    return out;
}

// Runs a whole WMI session for one property of the first instance. A failed step and a missing
// property both give an empty string.
std::u16string SingleProperty(const WCHAR* className, const char16_t* property) {
    WmiClient client;
    std::u16string result;
    cvr::PropertyMap map;
    if (WmiConnect(client) && WmiQuery(client, className) && WmiReadProperties(client, map)) {
        auto found = map.find(property);
        if (found != map.end()) {
            result = found->second;
        }
    }
    // Outside the condition on purpose: a connect that failed halfway may still have COM to close.
    WmiDisconnect(client);
    return result;
}

// Capacity counts WCHARs including the terminator. A value that does not fit makes GetLocaleInfoW
// return 0, so the result is empty rather than cut short.
std::u16string LocaleText(LCTYPE type, int capacity) {
    WCHAR buffer[128];
    if (capacity > 128) {
        capacity = 128;
    }
    if (GetLocaleInfoW(GetUserDefaultLCID(), type, buffer, capacity) == 0) {
        return std::u16string();
    }
    return StrExt::FromWide(buffer);
}

}  // namespace

// Connects in four steps, each relying on the one before. On failure the interfaces obtained so
// far are released here, but COM stays started until WmiDisconnect.
bool WmiConnect(WmiClient& client) {
    client.comStartResult = CoInitialize(nullptr);
    client.lastResult =
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Security can be set once per process. RPC_E_TOO_LATE means it is set already, as on a second
    // connection, and the existing settings are used.
    if (FAILED(client.lastResult) && client.lastResult != RPC_E_TOO_LATE) {
        return false;
    }
    client.lastResult = CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                         reinterpret_cast<void**>(&client.locator));
    if (FAILED(client.lastResult)) {
        client.locator = nullptr;
        return false;
    }
    Bstr space(L"ROOT\\CIMV2");
    client.lastResult = client.locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr,
                                                      nullptr, &client.services);
    if (FAILED(client.lastResult)) {
        client.services = nullptr;
        Release(client.locator);
        return false;
    }
    // The services proxy carries its own security settings. WMI has to impersonate the caller to
    // answer queries, so the level is set on this proxy as well.
    client.lastResult =
        CoSetProxyBlanket(client.services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                          RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(client.lastResult)) {
        Release(client.services);
        Release(client.locator);
        return false;
    }
    return true;
}

// Ends a query still open on this client, then starts the new one and fetches its first instance.
// A caller therefore reads first and calls WmiNext afterwards.
bool WmiQuery(WmiClient& client, const WCHAR* className) {
    WmiEndQuery(client);
    if (!client.services || !className) {
        return false;
    }
    std::u16string text = u"SELECT * from " + StrExt::FromWide(className);
    Bstr language(L"WQL");
    Bstr query(StrExt::AsWide(text));
    // Forward-only instances cannot be revisited. With immediate return, ExecQuery can succeed
    // before any result exists, so a bad class name may only show up in WmiNext.
    client.lastResult = client.services->ExecQuery(
        language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
        &client.enumerator);
    if (FAILED(client.lastResult)) {
        client.enumerator = nullptr;
        return false;
    }
    return WmiNext(client);
}

// Replaces the current instance with the next one. The end of the results, an error and a time-out
// all close the query, so further calls return false at once.
bool WmiNext(WmiClient& client) {
    if (!client.enumerator) {
        return false;
    }
    Release(client.current);
    client.hasInstance = 0;
    ULONG returned = 0;
    client.lastResult = client.enumerator->Next(kWmiTimeoutMs, 1, &client.current, &returned);
    if (client.lastResult == WBEM_S_NO_ERROR && returned == 1 && client.current) {
        client.hasInstance = 1;
        return true;
    }
    // Nothing was handed over, so the pointer is cleared before WmiEndQuery would release it.
    if (returned == 0) {
        client.current = nullptr;
    }
    WmiEndQuery(client);
    return false;
}

bool WmiReadProperties(WmiClient& client, cvr::PropertyMap& map) {
    map.clear();
    if (!client.hasInstance || !client.current) {
        return false;
    }
    SAFEARRAY* names = nullptr;
    client.lastResult = client.current->GetNames(nullptr, 0x70, nullptr, &names);
    if (client.lastResult != S_OK || !names) {
        return false;
    }
    // These starting bounds describe an empty range: if neither can be read, the loop does not
    // run.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(names, 1, &lower);
    SafeArrayGetUBound(names, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR name = nullptr;
        // SafeArrayGetElement hands out a copy of the string, which is why each name is freed
        // separately from the array.
        if (FAILED(SafeArrayGetElement(names, &i, &name)) || !name) {
            continue;
        }
        VARIANT value;
        VariantInit(&value);
        // A property that cannot be read is left out of the map, not stored as empty text.
        if (client.current->Get(name, 0, &value, nullptr, nullptr) == S_OK) {
            map[StrExt::FromWide(name)] = cvr::PropertyText(ToPropertyValue(value));
        }
        VariantClear(&value);
        SysFreeString(name);
    }
    SafeArrayDestroy(names);
    return true;
}

void WmiEndQuery(WmiClient& client) {
    Release(client.current);
    Release(client.enumerator);
    client.hasInstance = 0;
}

// Interfaces go first, since they must not be released after COM has shut down on this thread.
void WmiDisconnect(WmiClient& client) {
    Release(client.current);
    Release(client.enumerator);
    Release(client.services);
    Release(client.locator);
    client.hasInstance = 0;
    // S_FALSE means COM was already started here, yet it still counts as a start to be balanced. A
    // failed CoInitialize must not be.
    if (client.comStartResult == S_OK || client.comStartResult == S_FALSE) {
        CoUninitialize();
    }
    // Marks the start as balanced, so a second call does not uninitialise COM again.
    client.comStartResult = E_FAIL;
}

// Uses its own enumerator, but ends the client's running query first. Returns true once the query
// has been accepted, even if no instance arrives; text is then left as it was.
bool GetLastBootUpTime(WmiClient& client, std::u16string& text) {
    WmiEndQuery(client);
    if (!client.services) {
        return false;
    }
    Bstr language(L"WQL");
    Bstr query(L"SELECT * FROM Win32_OperatingSystem");
    IEnumWbemClassObject* enumerator = nullptr;
    client.lastResult = client.services->ExecQuery(
        language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
        &enumerator);
    if (FAILED(client.lastResult) || !enumerator) {
        return false;
    }
    for (;;) {
        IWbemClassObject* instance = nullptr;
        ULONG returned = 0;
        client.lastResult = enumerator->Next(kWmiTimeoutMs, 1, &instance, &returned);
        if (client.lastResult != WBEM_S_NO_ERROR || returned != 1 || !instance) {
            break;
        }
        VARIANT value;
        VariantInit(&value);
        // Cleared for each instance, so a last instance without the value leaves the text empty.
        text.clear();
        if (SUCCEEDED(instance->Get(L"LastBootUpTime", 0, &value, nullptr, nullptr)) &&
            V_VT(&value) == VT_BSTR && V_BSTR(&value)) {
            text = StrExt::FromWide(V_BSTR(&value));
        }
        VariantClear(&value);
        instance->Release();
    }
    enumerator->Release();
    return true;
}

std::u16string GetBaseBoardProduct() {
    return SingleProperty(L"Win32_BaseBoard", u"Product");
}

std::u16string GetBiosVersion() {
    return SingleProperty(L"Win32_BIOS", u"Version");
}

std::u16string GetLastBootUpTimeString() {
    WmiClient client;
    std::u16string text;
    if (WmiConnect(client)) {
        GetLastBootUpTime(client, text);
    }
    WmiDisconnect(client);
    return text;
}

// Collects the properties of every adapter before cvr::PhysicalAdapterMac chooses. If one adapter
// cannot be read, the whole list is dropped and the result is empty.
std::u16string GetPhysicalAdapterMacs(const std::u16string& replacement) {
    WmiClient client;
    std::vector<cvr::PropertyMap> adapters;
    bool readable = false;
    if (WmiConnect(client) && WmiQuery(client, L"Win32_NetworkAdapter")) {
        readable = true;
        // WmiQuery has already fetched the first adapter, so reading comes before stepping.
        do {
            cvr::PropertyMap map;
            if (!WmiReadProperties(client, map)) {
                readable = false;
                break;
            }
            adapters.push_back(std::move(map));
        } while (WmiNext(client));
    }
    WmiDisconnect(client);
    if (!readable) {
        return std::u16string();
    }
    return cvr::PhysicalAdapterMac(adapters, GetOSMajorVersion(), replacement);
}

cvr::LocalTime ToLocalTime(const SYSTEMTIME& time) {
    cvr::LocalTime local;
    local.year = time.wYear;
    local.month = time.wMonth;
    local.day = time.wDay;
    local.hour = time.wHour;
    local.minute = time.wMinute;
    local.second = time.wSecond;
    local.milliseconds = time.wMilliseconds;
    return local;
}

cvr::LocalTime CurrentLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ToLocalTime(now);
}

std::u16string MakeSessionFileName() {
    return cvr::SessionFileName(CurrentLocalTime());
}

std::u16string GetLocalTimeString() {
    return cvr::LocalTimeText(CurrentLocalTime());
}

std::u16string GetLocalTimeStringMs() {
    return cvr::LocalTimeTextMs(CurrentLocalTime());
}

std::u16string GetUtcOffsetString() {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return std::u16string();
    }
    // Bias is in minutes and is what must be added to local time to get UTC: one hour east of UTC
    // is -60.
    return cvr::UtcOffsetText(zone.Bias);
}

std::u16string GetLocaleIdString() {
    return cvr::LocaleIdText(GetUserDefaultLCID());
}

std::u16string GetLanguageName() {
    return LocaleText(LOCALE_SENGLANGUAGE, 128);
}

std::u16string GetCountryName() {
    return LocaleText(LOCALE_SENGCOUNTRY, 128);
}

std::u16string GetIsoLanguageCode() {
    return LocaleText(LOCALE_SISO639LANGNAME, 20);
}

std::u16string GetIsoCountryCode() {
    return LocaleText(LOCALE_SISO3166CTRYNAME, 20);
}

std::u16string GetCountryDialCode() {
    return LocaleText(LOCALE_ICOUNTRY, 20);
}

std::u16string GetComputerNameString() {
    WCHAR name[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!GetComputerNameW(name, &size)) {
        name[0] = 0;
    }
    return StrExt::FromWide(name);
}

// Leaves width and height untouched when no device context can be made.
bool GetDisplayResolution(int& width, int& height) {
    HDC dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    if (!dc) {
        return false;
    }
    width = GetDeviceCaps(dc, HORZRES);
    height = GetDeviceCaps(dc, VERTRES);
    return DeleteDC(dc) != FALSE;
}

int GetOSMajorVersion() {
    // The major version is the lowest byte: 0x23F00206 has the low word 0x0206, which gives 6.
    return LOBYTE(LOWORD(GetVersion()));
}

std::u16string GetGpuName() {
    HDEVINFO devices =
        SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_PROFILE);
    if (devices == INVALID_HANDLE_VALUE) {
        return std::u16string();
    }
    std::u16string name = u"Unknown GPU type";
    SP_DEVINFO_DATA device;
    // SetupAPI rejects the structure unless its size is filled in.
    device.cbSize = sizeof(device);
    if (SetupDiEnumDeviceInfo(devices, 0, &device)) {
        BYTE buffer[1024] = {};
        // The description is asked for only when there is no friendly name. Holding back two bytes
        // of the zeroed buffer keeps a terminating WCHAR.
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr, buffer,
                                              sizeof(buffer) - 2, nullptr) ||
            SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_DEVICEDESC, nullptr, buffer,
                                              sizeof(buffer) - 2, nullptr)) {
            name = StrExt::FromWide(reinterpret_cast<const WCHAR*>(buffer));
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return name;
}

namespace {

// Each 32-bit half holds two numbers, high word first: 0x00020005 and 0x00010003 give 2.5.1.3. The
// info pointer leads into the block, which must stay alive meanwhile.
std::u16string VersionFromBlock(const void* block) {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &size) || !info ||
        size < sizeof(*info)) {
        return std::u16string();
    }
    WCHAR text[48];
    wsprintfW(text, L"%u.%u.%u.%u", unsigned(HIWORD(info->dwProductVersionMS)),
              unsigned(LOWORD(info->dwProductVersionMS)),
              unsigned(HIWORD(info->dwProductVersionLS)),
              unsigned(LOWORD(info->dwProductVersionLS)));
    return StrExt::FromWide(text);
}

std::u16string ModulePath() {
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) {
            return std::u16string();
        }
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted.
        if (length < buffer.size()) {
            return StrExt::FromWide(buffer.data());
        }
        // Doubling from 260 reaches 33280, the first size past this limit. If even that is too
        // small, the search ends with an empty path.
        if (buffer.size() >= 32768) {
            return std::u16string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::u16string GetProgramVersion() {
    std::u16string path = ModulePath();
    if (!path.empty()) {
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeW(StrExt::AsWide(path), &handle);
        if (size > 0) {
            std::vector<BYTE> block(size);
            if (GetFileVersionInfoW(StrExt::AsWide(path), 0, size, block.data())) {
                std::u16string version = VersionFromBlock(block.data());
                if (!version.empty()) {
                    return version;
                }
            }
        }
    }
    // Reached when any step above fails, including a file whose version block has no usable fixed
    // part.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    DWORD size = resource ? SizeofResource(nullptr, resource) : 0;
    if (!loaded || size == 0) {
        return std::u16string();
    }
    // VerQueryValueW wants a writable copy.
    const BYTE* data = static_cast<const BYTE*>(LockResource(loaded));
    std::vector<BYTE> copy(data, data + size);
    return VersionFromBlock(copy.data());
}
