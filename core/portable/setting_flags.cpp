/*
 * Keeps the process-wide setting flags and the setters that reduce an argument to 0 or 1 before
 * storing it. SetInternetDiscoveryFlag does not touch g_bInternetLoginEnabled, so whoever changes
 * one must store the other as well. Only that login flag is atomic; the others have no protection
 * of their own between threads.
 */
#include "core/portable/setting_flags.h"

// The defaults of the settings until start-up has read them.
int g_bInternetDiscovery = 0;
std::atomic<bool> g_bInternetLoginEnabled{false};
int g_bAllowScreenSaver = 1;
int g_bAdvancedDiscovery = 0;
int g_bAllowUsageTracking = 1;
int g_bAdvancedInternet = 0;
int g_bAllowShowServerCursor = 0;
unsigned char g_bAdvancedLoginDone = 0;

int SetInternetDiscoveryFlag(int value) {
    return g_bInternetDiscovery = value ? 1 : 0;
}
int GetInternetDiscoveryFlag() {
    return g_bInternetDiscovery;
}
int SetAllowScreenSaverFlag(int value) {
    return g_bAllowScreenSaver = value ? 1 : 0;
}
int GetAllowScreenSaverFlag() {
    return g_bAllowScreenSaver;
}
int SetAdvancedDiscoveryFlag(int value) {
    return g_bAdvancedDiscovery = value ? 1 : 0;
}
int GetAdvancedDiscoveryFlag() {
    return g_bAdvancedDiscovery;
}
int SetAllowUsageTrackingFlag(int value) {
    return g_bAllowUsageTracking = value ? 1 : 0;
}
int GetAllowUsageTrackingFlag() {
    return g_bAllowUsageTracking;
}
int SetAdvancedLoginDoneFlag(int value) {
    return g_bAdvancedLoginDone = value ? 1 : 0;
}
int GetAdvancedLoginDoneFlag() {
    return g_bAdvancedLoginDone;
}
// Advanced internet discovery counts only under advanced discovery: with 0 and 1 the answer is
// false.
bool IsAdvancedInternetOn() {
    return g_bAdvancedDiscovery && g_bAdvancedInternet;
}
