// Which Windows version the client runs on, what it supports, and the switches for power
// management and the screen saver. GetOSVersion runs once at start-up, before other threads
// exist; the records are read-only afterwards.
#pragma once

#include <windows.h>

#include "core/portable/os_version_rules.h"

struct IDirect3DDeviceManager9;

extern OSVERSIONINFOEXW g_osVersionInfo;
extern SYSTEM_INFO g_systemInfo;
extern BYTE g_isWorkstationOS;  // 1 workstation edition, 0 server (or not yet known)
extern PVOID g_fsRedirectionOldValue;

bool PreventSystemSleep();
bool AllowSystemSleep();
BOOL EnableScreenSaver();
BOOL DisableScreenSaver();
// True when a screen saver is configured, and also when the desktop settings cannot be read.
bool IsScreenSaverSet();

void GetOSVersion();
// Writes the display name into `buffer` (256 characters). 0 for a system older than NT 5.
int GetOSDisplayString(WCHAR* buffer);
// The version facts of the records that GetOSVersion filled.
OsVersionFacts CurrentOsFacts();

bool IsSupport64bitOSFsRedirection();
bool IsVistaOrServer2008Version();
bool IsSupportSetSampleRate();
bool IsSupportAudioClient();
bool IsXPSystem();

void ConditionExecute64bitOSFsRedirection();
void ConditionExecute64bitOSRevertFsRedirection();
bool IsSupportDxva2Interface();
HRESULT ExecuteDXVA2CreateDirect3DDeviceManager9(UINT* resetToken,
                                                 IDirect3DDeviceManager9** manager);
