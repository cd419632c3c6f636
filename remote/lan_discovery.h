// LAN discovery: the UDP broadcast round with its listener thread, the TCP sweep of a /24
// network, and the probe of a single computer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "remote/portable/discovery_wire.h"

// wParam of the WM_USER notification that carries a computer found by the sweep.
constexpr WPARAM SLN_LAN_SERVER_FOUND = 1040;

typedef void (*ProbeRecordCallback)(void* owner, cvr::ProbeServerRecord* record);

// Built by the server-list window for one broadcast round; the listener frees it.
struct BroadcastListenerArgs {
    void* owner;
    ProbeRecordCallback callback;  // takes each record found (and copies it)
    volatile LONG* listAlive;      // the listener runs while this is non-zero
    HANDLE doneEvent;              // set when the listener ends (may be null)
    // Filled by the round:
    SOCKET socket;
    std::vector<std::string> localAddresses;   // this round's local address table
    std::vector<cvr::AdapterRecord> adapters;  // the adapters known at this round
};

// A new local address table (one address per /24, no loopback, at most 10); each call builds its
// own, so rounds and listeners never share one that is being rebuilt. Empty on failure.
std::vector<std::string> GetLoaclIPList();

// One broadcast round; returns the listener thread's handle (null when the round could not
// start, in which case `args` was freed and its done event set), after the probes went out.
HANDLE get_broadcaster_server_list(BroadcastListenerArgs* args);

DWORD WINAPI broadcastListener(void* args);

// One TCP sweep of `localAddress`'s /24 network; every computer found is posted to `window`
// as WM_USER / SLN_LAN_SERVER_FOUND with a heap ProbeServerRecord that the window deletes.
void get_probe_server_list3(const char* localAddress, HWND window);

// True when the computer at host:port answers a probe with a non-empty reply of type 0.
bool ProbeServer(const char* host, int port);

// The adapters found so far (process-wide, in order of first addition; a round updates the
// adapters it finds again instead of adding them twice).
std::vector<cvr::AdapterRecord> KnownAdapters();
