// The settings profile of the user at the console: values directly under
// HKEY_CURRENT_USER\software\<registry key name>\<profile name>, or, when the program has no
// registry key name, entries of the INI file named by the profile name (empty section name).
// Every operation opens the key afresh and closes it again; nothing stays open.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Where the program keeps its profile. An empty registry key name selects the INI form.
struct ProfileApp {
    std::u16string registryKey;
    std::u16string profileName;
};

// The program's own profile, set once at start-up before other threads run.
void SetProfileApp(const ProfileApp& app);
const ProfileApp& GetProfileApp();

// The profile key in the console user's hive (the process's own user when the console user's
// token is out of reach), created when missing; null on failure. The caller closes it.
// `consoleUserError`, when given, receives 0 when the console user's hive was used, else the
// error that kept the process's own user.
HKEY OpenAppKeyAsConsoleUser(const ProfileApp& app, DWORD* consoleUserError = nullptr);
// The same key: the profile's section has the empty name.
HKEY OpenProfileSectionKey(const ProfileApp& app);

UINT ReadProfileInt(UINT defaultValue, const ProfileApp& app, const WCHAR* valueName);
bool WriteProfileInt(const WCHAR* valueName, int value);
// The text of the value, or `defaultValue` (empty when null) when it is missing.
std::u16string ReadProfileString(const WCHAR* valueName, const WCHAR* defaultValue = nullptr);
// Writes `text`, or removes the value when `text` is null. A null value name is refused: it
// would remove every setting of the profile at once.
bool WriteProfileString(const WCHAR* text, const WCHAR* valueName);

// A check that every write of the profile passes first, for tests of what a profile that refuses
// a write part-way leaves behind: given the value's name, false refuses the write as a profile
// that cannot be written does (the write returns false, last error ERROR_ACCESS_DENIED). None
// (null) by default; set it while no other thread writes the profile.
using ProfileWriteFilter = bool (*)(const WCHAR* valueName);
void SetProfileWriteFilter(ProfileWriteFilter filter);

// The "AllowShowServerCursor" setting (default 0): the streamer draws its cursor into the
// picture. The reader keeps the value in g_bAllowShowServerCursor (core/portable/setting_flags.h)
// and returns it; the writer stores the profile value and the copy.
bool ReadShowServerCursorSetting();
void WriteShowServerCursorSetting(bool on);

// The stored account password "CPW": false, with `bytes` empty, when missing or empty.
bool ReadSavedPassword(std::vector<uint8_t>* bytes);
bool WriteSavedPassword(const uint8_t* bytes, size_t length);
