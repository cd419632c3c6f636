// Process-wide copies of the settings, read at start-up and changed by the settings dialogs.
// A setter stores 1 for any non-zero argument and 0 otherwise and returns the stored value.
#pragma once

#include <atomic>

extern int g_bInternetDiscovery;      // QDEnable
extern int g_bAllowScreenSaver;       // AllowScreenSaver
extern int g_bAdvancedDiscovery;      // AdvancedDiscovery
extern int g_bAllowUsageTracking;     // AllowUsageTracking
extern int g_bAdvancedInternet;       // QDAdvanced
extern int g_bAllowShowServerCursor;  // AllowShowServerCursor (core/profile.h reads and writes it)
extern unsigned char g_bAdvancedLoginDone;
// The second copy of QDEnable, read by the login loop: set at start-up and by the Settings
// dialog's internet discovery switch.
extern std::atomic<bool> g_bInternetLoginEnabled;

int SetInternetDiscoveryFlag(int value);
int GetInternetDiscoveryFlag();
int SetAllowScreenSaverFlag(int value);
int GetAllowScreenSaverFlag();
int SetAdvancedDiscoveryFlag(int value);
int GetAdvancedDiscoveryFlag();
int SetAllowUsageTrackingFlag(int value);
int GetAllowUsageTrackingFlag();
int SetAdvancedLoginDoneFlag(int value);
int GetAdvancedLoginDoneFlag();
// Advanced discovery and advanced internet discovery both on.
bool IsAdvancedInternetOn();
