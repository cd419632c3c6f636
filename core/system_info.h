// Facts about the machine and the moment: a small WMI client and getters for single properties,
// the physical adapter's MAC address, local-time stamps, locale and time-zone texts, the
// computer's name, the screen size and the graphics adapter's name.
//
// Every getter returns wide text, empty when the fact cannot be had, and never logs or throws.
// WMI calls wait at most kWmiTimeoutMs for an answer. Each getter initialises COM for the calling
// thread itself.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <string>

#include "core/portable/system_facts_text.h"

constexpr long kWmiTimeoutMs = 10000;

// One connection to ROOT\CIMV2 with at most one running query. Lives on its creator's stack.
struct WmiClient {
    HRESULT lastResult = S_OK;
    HRESULT comStartResult = E_FAIL;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* enumerator = nullptr;
    IWbemClassObject* current = nullptr;
    int hasInstance = 0;
};

bool WmiConnect(WmiClient& client);
// "SELECT * from <class>" and the first instance; false when the query fails or is empty.
bool WmiQuery(WmiClient& client, const WCHAR* className);
bool WmiNext(WmiClient& client);
// Every property of the current instance as text (cvr::PropertyText).
bool WmiReadProperties(WmiClient& client, cvr::PropertyMap& map);
void WmiEndQuery(WmiClient& client);
void WmiDisconnect(WmiClient& client);
// The WMI date-time text of Win32_OperatingSystem.LastBootUpTime (the last instance's).
bool GetLastBootUpTime(WmiClient& client, std::u16string& text);

std::u16string GetBaseBoardProduct();
std::u16string GetBiosVersion();
std::u16string GetLastBootUpTimeString();
// The first physical adapter's MAC address with ':' replaced; empty when there is none.
std::u16string GetPhysicalAdapterMacs(const std::u16string& replacement);

std::u16string MakeSessionFileName();
std::u16string GetLocalTimeString();
std::u16string GetLocalTimeStringMs();
std::u16string GetUtcOffsetString();
std::u16string GetLocaleIdString();
std::u16string GetLanguageName();
std::u16string GetCountryName();
std::u16string GetIsoLanguageCode();
std::u16string GetIsoCountryCode();
std::u16string GetCountryDialCode();
std::u16string GetComputerNameString();
bool GetDisplayResolution(int& width, int& height);
int GetOSMajorVersion();
// The first display device's friendly name or description; "Unknown GPU type" when it has
// neither or there is none; empty when the device list cannot be opened.
std::u16string GetGpuName();

// The running program's product version, "%u.%u.%u.%u" of the version resource's fixed part,
// read from the program's full path (the program's own resource when the file cannot be read
// that way); empty when it has none.
std::u16string GetProgramVersion();

// The local time in the portable record.
cvr::LocalTime CurrentLocalTime();
cvr::LocalTime ToLocalTime(const SYSTEMTIME& time);
