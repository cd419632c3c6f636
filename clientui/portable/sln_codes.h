// The WM_USER codes (wParam) of the server-list window's notifications. No Windows API here, so
// that the portable rules can name them too.
#pragma once

enum ServerListNotice : unsigned {
    // SLN_LAN_SERVER_FOUND (1040) is declared with LAN discovery (remote/lan_discovery.h).
    SLN_SCAN_FINISHED = 1042,
    SLN_PANEL_UPDATE_SCROLL = 1043,
    SLN_SHOW_TIPS = 1044,
    SLN_NETWORK_UNAVAILABLE = 1046,
    SLN_PANEL_ENABLE = 1047,
    SLN_TILE_CLICKED = 1048,
    SLN_TILE_DBLCLICKED = 1049,
    SLN_TILE_RCLICKED = 1050,
    SLN_TILE_CONNECT = 1051,
    SLN_TILE_EDIT = 1052,
    SLN_TILE_DELETE = 1053,
    SLN_EDITOR_CONNECT = 1055,
    SLN_EDITOR_EDIT = 1056,
    SLN_EDITOR_DELETE = 1057,
    SLN_EDITOR_SAVE = 1058,
    SLN_EDITOR_CANCEL = 1059,
    SLN_EDITING_ENDED = 1060,
    SLN_ARRANGE_TILES = 1061,
    SLN_SERVER_REACHABLE = 1065,
    SLN_SERVER_UNREACHABLE = 1066,
    SLN_TIPS_CLOSED = 1067,
    SLN_EDITOR_CHANGED = 1068,
    SLN_INTERNET_SERVER_ONLINE = 1069,
    SLN_INTERNET_SERVER_OFFLINE = 1070,
    SLN_ACCOUNT_CHANGED = 1071,
    SLN_LOGGED_OUT = 1074,
    SLN_LOGIN_SUCCEEDED = 1075,
    SLN_LOGIN_STATE = 1076,
    SLN_CONFIG_CHANGED = 1077,
    SLN_ADVANCED_LOGIN = 1078,
    SLN_ROSTER_PRESENCE = 1079,
    SLN_ROSTER_OFFLINE = 1080,
    SLN_REPOST_ROSTER = 1081,
    SLN_FOCUS_PANEL = 1082,
};

// The codes whose lParam is a heap ProbeServerRecord that the window frees (1040 is LAN
// discovery's SLN_LAN_SERVER_FOUND): a record still queued when the window goes is freed by the
// window's end.
constexpr bool CarriesServerRecord(unsigned code) {
    return code == 1040 || code == SLN_INTERNET_SERVER_ONLINE ||
           code == SLN_INTERNET_SERVER_OFFLINE || code == SLN_ROSTER_PRESENCE ||
           code == SLN_ROSTER_OFFLINE;
}
