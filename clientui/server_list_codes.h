// The notifications of the client windows: WM_USER messages to the server-list window whose
// wParam is an SLN_ code, and the window's own messages.
#pragma once

#include <windows.h>

constexpr UINT ENABLE_DELETE_BUTTON_MSG = 0x409;
constexpr UINT ENABLE_ADD_REFRESH_MSG = 0x40B;
constexpr UINT START_DISCOVERY_MSG = 0x40E;
// The reason of a round asked for because the addresses changed (START_DISCOVERY_MSG's wParam
// form): a round that runs now is already out of date, so another one follows it (other requests
// during a round are dropped).
constexpr WPARAM kRoundAfterAddressChange = 1;

#include "clientui/portable/sln_codes.h"  // the SLN_ codes

// Messages a worker posts instead of touching the window's controls itself.
constexpr UINT SL_ROUND_STARTED_MSG = WM_APP + 0x40;      // tool bar to "scanning"
constexpr UINT SL_ROUND_ENDED_MSG = WM_APP + 0x41;        // the round's thread has ended
constexpr UINT SL_NETWORK_WARNING_MSG = WM_APP + 0x42;    // show "Network is not available"
constexpr UINT SL_ADDRESSES_CHANGED_MSG = WM_APP + 0x43;  // end the editing, then a round
