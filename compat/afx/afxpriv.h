// The class library's private messages that programs handle.
#pragma once

#include <windows.h>

// Sent by a dialog's modal loop to the dialog while its thread's queue is empty (wParam
// MSGF_DIALOGBOX, lParam the count of these sends in this idle time, from 0); the dialog
// answers TRUE for another one, FALSE (what an unhandled message gives) to wait for the next
// message.
#ifndef WM_KICKIDLE
#define WM_KICKIDLE 0x036A
#endif
