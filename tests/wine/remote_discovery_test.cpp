// LAN discovery on interfaces of its own: remote_discovery_test.sh gives this namespace
// 198.18.0.1/24 on a veth pair whose other end (another namespace) holds 198.18.0.2, where a
// streamer answers broadcast and TCP probes, and 198.18.0.3, where one answers only TCP. A third
// streamer on this computer's own address must never be reported.
#include "wine_gtest.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "remote/lan_discovery.h"

namespace {

struct Found {
    std::string name, address, id;
};

void Collect(void* owner, cvr::ProbeServerRecord* record) {
    static_cast<std::vector<Found>*>(owner)->push_back({record->name, record->address, record->id});
}

class RemoteDiscovery : public testing::Test {
protected:
    void SetUp() override {
        if (getenv("CVR_DISCOVERY_NET") == nullptr) {
            GTEST_SKIP() << "run through remote_discovery_test.sh";
        }
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
    }
    void TearDown() override { WSACleanup(); }
    WSADATA wsa_ = {};
};

TEST_F(RemoteDiscovery, BroadcastFindsTheAnsweringStreamerOnly) {
    std::vector<Found> found;
    volatile LONG alive = 1;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BroadcastListenerArgs* args = new BroadcastListenerArgs();
    args->owner = &found;
    args->callback = Collect;
    args->listAlive = &alive;
    args->doneEvent = done;
    HANDLE listener = get_broadcaster_server_list(args);
    ASSERT_NE(listener, nullptr);
    // The listener ends five seconds after the last answer.
    ASSERT_EQ(WaitForSingleObject(done, 12000), WAIT_OBJECT_0);
    WaitForSingleObject(listener, 2000);
    CloseHandle(listener);
    CloseHandle(done);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "alpha");
    EXPECT_EQ(found[0].address, "198.18.0.2");
    EXPECT_EQ(found[0].id, "a1a2a3a4a5a6a7a8a9aaabacadaeafb0");

    int sawAdapter = 0;
    for (const cvr::AdapterRecord& a : KnownAdapters()) {
        sawAdapter += a.broadcast == "198.18.0.255";
    }
    EXPECT_EQ(sawAdapter, 1);
}

TEST_F(RemoteDiscovery, SweepFindsBothStreamersButNotItself) {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const DWORD start = GetTickCount();
    get_probe_server_list3("198.18.0.1", window);
    EXPECT_LT(GetTickCount() - start, 15000u);

    std::vector<Found> found;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_USER, WM_USER, PM_REMOVE)) {
        ASSERT_EQ(msg.wParam, SLN_LAN_SERVER_FOUND);
        cvr::ProbeServerRecord* record = reinterpret_cast<cvr::ProbeServerRecord*>(msg.lParam);
        EXPECT_EQ(record->fromRoster, 0);
        found.push_back({record->name, record->address, record->id});
        delete record;
    }
    DestroyWindow(window);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address, "198.18.0.2");
    EXPECT_EQ(found[0].name, "alpha");
    EXPECT_EQ(found[1].address, "198.18.0.3");
    EXPECT_EQ(found[1].name, "beta");
    EXPECT_EQ(found[1].id, "b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");  // from the content block
}

TEST_F(RemoteDiscovery, ProbeServer) {
    EXPECT_TRUE(ProbeServer("198.18.0.3", 6783));
    EXPECT_TRUE(ProbeServer("198.18.0.2", 6783));
    const DWORD start = GetTickCount();
    EXPECT_FALSE(ProbeServer("198.18.0.9", 6783));  // nobody there
    EXPECT_LT(GetTickCount() - start, 4000u);
    EXPECT_FALSE(ProbeServer("198.18.0.2", 6790));  // nothing listens
}

// The table holds this namespace's own address (the machine's, as Winsock reports it for its
// host name) and never loopback.
TEST_F(RemoteDiscovery, LocalAddressTableHoldsTheMachinesAddressesButNoLoopback) {
    const std::vector<std::string> table = GetLoaclIPList();
    bool own = false;
    for (const std::string& address : table) {
        EXPECT_NE(address, "127.0.0.1");
        own = own || address == "198.18.0.1";
    }
    EXPECT_TRUE(own) << "table of " << table.size() << " addresses lacks 198.18.0.1";
}

// A round that cannot start (no socket without Winsock) still sets its done event.
TEST_F(RemoteDiscovery, RoundThatCannotStartStillSetsItsDoneEvent) {
    WSACleanup();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BroadcastListenerArgs* args = new BroadcastListenerArgs();
    args->doneEvent = done;
    EXPECT_EQ(get_broadcaster_server_list(args), nullptr);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    CloseHandle(done);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
}

}  // namespace
