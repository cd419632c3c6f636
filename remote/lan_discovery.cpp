/*
 * Finds hosts on the local network that answer a probe package, by a UDP broadcast round, by a TCP
 * sweep of neighbouring addresses, or by a TCP check of one host. A broadcast round collects the
 * adapters and local addresses, starts a listener thread on a bound socket and sends its probes
 * through that same socket, so the answers come back to the listener. The listener hands parsed
 * replies to a callback and signals the round's event when it ends, while the sweep posts its
 * results to a window. The adapter list is shared by the whole process under a lock. Winsock must
 * be started beforehand.
 */
#include "remote/lan_discovery.h"

#include <iphlpapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/socket_stream.h"

using namespace cvr;

namespace {

// The process-wide adapter list; rounds append, listeners take copies.
SRWLOCK g_adapterLock = SRWLOCK_INIT;
// Returns a reference to the shared list, so the caller must hold g_adapterLock for as long as it
// uses the result.
std::vector<AdapterRecord>& Adapters() {
    static std::vector<AdapterRecord> adapters;
    return adapters;
}

// Gives an empty string for a missing value, a value of another type or one longer than 510 bytes,
// so callers test for emptiness instead of an error code.
std::string RegText(HKEY key, const char* name) {
    char value[512] = {};
    // The last two bytes are held back from the query and stay zero. Registry text may be stored
    // without a terminator, and this keeps the result terminated.
    DWORD size = sizeof(value) - 2;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) {
        return std::string();
    }
    return value;  // the first text of a multi-text value
}

// Ethernet adapters of the network class in the registry.
std::vector<AdapterRecord> RegistryAdapters() {
    std::vector<AdapterRecord> found;
    HKEY classKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Control\\Class\\"
                      "{4d36e972-e325-11ce-bfc1-08002be10318}",
                      0, KEY_READ, &classKey) != ERROR_SUCCESS) {
        return found;
    }
    char sub[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites length with the length of the name it found, so the full buffer size
        // must be set again on each pass.
        DWORD length = sizeof(sub);
        if (RegEnumKeyExA(classKey, i, sub, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY adapterKey;
        if (RegOpenKeyExA(classKey, sub, 0, KEY_READ, &adapterKey) != ERROR_SUCCESS) {
            continue;
        }
        HKEY interfacesKey;
        bool ethernet = false;
        if (RegOpenKeyExA(adapterKey, "Ndi\\Interfaces", 0, KEY_READ, &interfacesKey) ==
            ERROR_SUCCESS) {
            std::string lower = RegText(interfacesKey, "LowerRange");
            for (char& c : lower) {
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            }
            // An adapter counts when its lower range names Ethernet and it has a driver
            // description. The description is queried without a buffer because only its presence
            // matters.
            ethernet = lower.find("ethernet") != std::string::npos &&
                       RegQueryValueExA(adapterKey, "DriverDesc", nullptr, nullptr, nullptr,
                                        nullptr) == ERROR_SUCCESS;
            RegCloseKey(interfacesKey);
        }
        if (ethernet) {
            AdapterRecord record;
            record.instanceId = RegText(adapterKey, "NetCfgInstanceID");
            if (!record.instanceId.empty()) {
                const std::string path =
                    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" +
                    record.instanceId;
                HKEY tcpKey;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &tcpKey) ==
                    ERROR_SUCCESS) {
                    record.ip = RegText(tcpKey, "DhcpIPAddress");
                    // The DHCP values come first. The static ones are read when those are missing
                    // or empty, separately for the address and the mask.
                    if (record.ip.empty()) {
                        record.ip = RegText(tcpKey, "IPAddress");
                    }
                    record.mask = RegText(tcpKey, "DhcpSubnetMask");
                    if (record.mask.empty()) {
                        record.mask = RegText(tcpKey, "SubnetMask");
                    }
                    record.broadcast = DirectedBroadcast(record.ip.c_str(), record.mask.c_str());
                    RegCloseKey(tcpKey);
                }
            }
            // An adapter without an instance id or TCP/IP settings is still added, with its
            // address fields empty. RefreshAdapters therefore looks at the broadcast address, not
            // at the number of records.
            found.push_back(record);
        }
        RegCloseKey(adapterKey);
    }
    RegCloseKey(classKey);
    return found;
}

// The Ethernet adapters as the IP helper reports them, for systems whose registry does not
// describe them.
std::vector<AdapterRecord> IpHelperAdapters() {
    std::vector<AdapterRecord> found;
    ULONG size = 0;
    // The first call passes no buffer and is expected to fail with an overflow that reports the
    // size needed. Any other result, such as no adapters at all, ends with an empty list.
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) {
        return found;
    }
    std::vector<unsigned char> buffer(size);
    IP_ADAPTER_INFO* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    // The list can grow between the two calls. The buffer is then too small and the result is
    // empty.
    if (GetAdaptersInfo(info, &size) != NO_ERROR) {
        return found;
    }
    for (IP_ADAPTER_INFO* a = info; a != nullptr; a = a->Next) {
        if (a->Type != MIB_IF_TYPE_ETHERNET) {
            continue;
        }
        AdapterRecord record;
        record.instanceId = a->AdapterName;
        // Takes the first address of the adapter; further entries of its address list are not
        // followed.
        record.ip = a->IpAddressList.IpAddress.String;
        record.mask = a->IpAddressList.IpMask.String;
        record.broadcast = DirectedBroadcast(record.ip.c_str(), record.mask.c_str());
        // The IP helper reports an adapter that has no address as all zeros, which gives no
        // network to broadcast on.
        if (!record.broadcast.empty() && record.ip != "0.0.0.0") {
            found.push_back(record);
        }
    }
    return found;
}

// Reads the system's adapters and merges them into the shared list. The IP helper is asked when no
// registry record has a broadcast address, and its result then replaces the registry records
// instead of adding to them.
void RefreshAdapters() {
    std::vector<AdapterRecord> found = RegistryAdapters();
    bool usable = false;
    for (const AdapterRecord& a : found) {
        usable = usable || !a.broadcast.empty();
    }
    if (!usable) {
        found = IpHelperAdapters();
    }
    // The slow registry and IP helper queries are finished by now, so the lock covers just the
    // merge and KnownAdapters is not held up by them.
    AcquireSRWLockExclusive(&g_adapterLock);
    MergeAdapters(&Adapters(), found);
    ReleaseSRWLockExclusive(&g_adapterLock);
}

// Winsock keeps the address in network byte order, and ntohl turns it into the host-order number
// passed to FormatIPv4.
std::string AddressText(const in_addr& address) {
    return FormatIPv4(ntohl(address.s_addr));
}

}  // namespace

// Copies the list under the lock, so the caller can walk its copy while another round merges new
// adapters.
std::vector<cvr::AdapterRecord> KnownAdapters() {
    AcquireSRWLockExclusive(&g_adapterLock);
    std::vector<AdapterRecord> copy = Adapters();
    ReleaseSRWLockExclusive(&g_adapterLock);
    return copy;
}

namespace {

// Winsock's gethostname. Winelib headers leave it undeclared (glibc has a function of that name
// with another calling convention), so it is called through its Windows prototype.
int WinsockHostName(char* name, int length) {
    typedef int(WINAPI * HostNameFunction)(char*, int);
    // Looked up once, on the first call, and the result is kept even when it is null.
    // GetModuleHandleW does not load the library, so ws2_32.dll must already be in the process.
    static const HostNameFunction function = reinterpret_cast<HostNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ws2_32.dll"), "gethostname")));
    if (function == nullptr) {
        // Sets an error code because GetLoaclIPList logs WSAGetLastError after a failure.
        WSASetLastError(WSASYSNOTREADY);
        return SOCKET_ERROR;
    }
    return function(name, length);
}

}  // namespace

// Resolves this machine's own host name to its IPv4 addresses and builds the table that the
// listener uses to recognise its own answers. A failed lookup gives an empty list, and the
// broadcast round goes on with that.
std::vector<std::string> GetLoaclIPList() {
    char name[256] = {};
    if (WinsockHostName(name, sizeof(name)) != 0) {
        CVR_LOG("Function failed with error: %ld", static_cast<long>(WSAGetLastError()));
        return {};
    }
    // The result belongs to Winsock and is reused by later calls on this thread, so it is not
    // freed here and the addresses are copied out as text.
    const hostent* host = gethostbyname(name);
    if (host == nullptr) {
        const int error = WSAGetLastError();
        if (error == WSAHOST_NOT_FOUND) {
            CVR_LOG("Host not found");
        } else if (error == WSANO_DATA) {
            CVR_LOG("No data record found");
        } else if (error != 0) {
            CVR_LOG("Function failed with error: %ld", static_cast<long>(error));
        }
        return {};
    }
    CVR_LOG("Official name: %s", host->h_name);
    if (host->h_addrtype != AF_INET) {
        CVR_LOG("NETBIOS address was returned");
        return {};
    }
    std::vector<std::string> addresses;
    for (int i = 0; host->h_addr_list[i] != nullptr; ++i) {
        in_addr address;
        memcpy(&address, host->h_addr_list[i], sizeof(address));
        addresses.push_back(AddressText(address));
    }
    return BuildLocalAddressTable(addresses);
}

namespace {

// A round that ends before its listener starts still tells the window it is done.
void EndRoundEarly(BroadcastListenerArgs* args) {
    // The handle is read before args is deleted, and the event is set last, so whoever waits on it
    // knows that the round has finished with args.
    HANDLE done = args->doneEvent;
    delete args;
    if (done != nullptr) {
        SetEvent(done);
    }
}

}  // namespace

// Takes ownership of args on every path, so the caller must not touch it after the call. On
// success the listener thread frees it and the caller gets the thread handle, which it has to
// close. On failure the result is null, with args already freed and the event already set.
HANDLE get_broadcaster_server_list(BroadcastListenerArgs* args) {
    uint8_t probe[kProbePackageSize];
    BuildProbePackage(probe);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        CVR_LOG("failed to create socket in get_broadcaster_server_list!");
        EndRoundEarly(args);
        return nullptr;
    }
    BOOL on = TRUE;
    // Without this option Winsock refuses to send to a broadcast address.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on));
    // The first port from 6784 upward that can be bound; after 65535 the system chooses.
    for (unsigned port = kBroadcastBindFirstPort;; ++port) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        // After 65535 fails, port becomes 65536 and is bound as 0, which lets the system choose.
        // If that fails too, the check below ends the round instead of looping on.
        local.sin_port = htons(static_cast<u_short>(port > 65535 ? 0 : port));
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
            break;
        }
        CVR_LOG("get_broadcaster_server_list bind port:%d error(%d)!!!", static_cast<int>(port),
                WSAGetLastError());
        if (port > 65535) {
            closesocket(s);
            EndRoundEarly(args);
            return nullptr;
        }
    }
    // The refresh must come before KnownAdapters, so that the round's copy includes adapters that
    // have just appeared.
    RefreshAdapters();
    args->socket = s;
    args->adapters = KnownAdapters();
    args->localAddresses = GetLoaclIPList();
    // A separate copy for the send loop, taken before the thread starts: the listener deletes args
    // when it ends, so args must not be read here after CreateThread succeeds.
    const std::vector<AdapterRecord> adapters = args->adapters;

    HANDLE listener = CreateThread(nullptr, 0, broadcastListener, args, 0, nullptr);
    if (listener == nullptr) {
        // No thread took over the socket and args, so both are still released here.
        closesocket(s);
        EndRoundEarly(args);
        return nullptr;
    }
    // Gives the listener time to start. An answer that arrives sooner waits in the buffer of the
    // bound socket.
    Sleep(100);
    for (const std::string& target : BroadcastTargets(adapters)) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDiscoveryPort);
        to.sin_addr.s_addr = inet_addr(target.c_str());
        const int sent = sendto(s, reinterpret_cast<const char*>(probe), sizeof(probe), 0,
                                reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // A failed send is logged and the remaining targets are still tried, since one adapter may
        // be down while others work.
        if (sent == static_cast<int>(sizeof(probe))) {
            CVR_LOG("send to broad cast %d bytes,IP:%s, Port:%d", sent, target.c_str(),
                    static_cast<int>(kDiscoveryPort));
        } else {
            CVR_LOG("message send error(%d)!", WSAGetLastError());
        }
    }
    return listener;
}

// Thread body of a broadcast round; it owns args and its socket. It ends when listAlive becomes
// zero, when a wait passes without a datagram, when the total listening time is used up or when
// select fails.
DWORD WINAPI broadcastListener(void* raw) {
    BroadcastListenerArgs* args = static_cast<BroadcastListenerArgs*>(raw);
    CVR_LOG("listening socket = %d <brd>", static_cast<int>(args->socket));
    // The round's listening is bounded as a whole: a datagram restarts the quiet time only
    // within that bound, so a host that never stops sending cannot hold the round up.
    const DWORD began = GetTickCount();
    // The exchange of 0 for 0 changes nothing and serves as an atomic read. The flag is checked
    // between waits, so a stop can take up to one full wait to be noticed. A null pointer means
    // the round cannot be stopped this way.
    while (args->listAlive == nullptr || InterlockedCompareExchange(args->listAlive, 0, 0) != 0) {
        // The unsigned subtraction stays right when the tick count wraps: began at 0xFFFFFF00 and
        // now at 0x00000100 gives 0x200, or 512 ms.
        const uint32_t waitMs = BroadcastListenWaitMs(GetTickCount() - began);
        if (waitMs == 0) {
            CVR_LOG("listening time is up <brd>");
            break;
        }
        fd_set readable;
        // select rewrites the set, so it is built again on each pass.
        FD_ZERO(&readable);
        FD_SET(args->socket, &readable);
        timeval wait = {};
        // Splits the milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000
        // us.
        wait.tv_sec = static_cast<decltype(wait.tv_sec)>(waitMs / 1000);
        wait.tv_usec = static_cast<decltype(wait.tv_usec)>(waitMs % 1000 * 1000);
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            CVR_LOG("listener select error(%d)!!! <brd>", WSAGetLastError());
            break;
        }
        if (ready == 0) {
            break;  // five seconds without an answer, or the listening time is up
        }
        uint8_t buffer[kProbeReplyBufferSize];
        sockaddr_in from = {};
        int fromLength = sizeof(from);
        const int got = recvfrom(args->socket, reinterpret_cast<char*>(buffer), sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            continue;  // a pending error (for example an unreachable port): keep listening
        }
        ProbeServerRecord record;
        memset(&record, 0, sizeof(record));
        if (!ParseUdpProbeReply(buffer, static_cast<size_t>(got), &record)) {
            continue;
        }
        // The address comes from the datagram's sender, not from the reply's contents, and
        // replaces whatever the parser may have put there.
        const std::string sender = AddressText(from.sin_addr);
        lstrcpynA(record.address, sender.c_str(), sizeof(record.address));
        // A broadcast also reaches this machine, so a server running here would otherwise list
        // itself.
        if (IsOwnAddress(sender, args->localAddresses, args->adapters)) {
            continue;
        }
        if (args->callback != nullptr) {
            // Runs on the listener thread, and the record lives on its stack, so the callback must
            // copy what it wants to keep. Repeated answers from one host are not filtered here.
            args->callback(args->owner, &record);
        }
    }
    CVR_LOG("list update done <brd>");
    // The socket is closed and args freed before the event is set, so a waiter that wakes up finds
    // the round fully finished.
    closesocket(args->socket);
    HANDLE done = args->doneEvent;
    delete args;
    if (done != nullptr) {
        SetEvent(done);
    }
    return 0;
}

namespace {

// A query that fails counts as an error too, so a socket in an unknown state is skipped.
bool SocketHasError(const socket_stream& stream) {
    const SOCKET s = stream.handle();
    int error = 0;
    int length = sizeof(error);
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
           error != 0;
}

// Reads one TCP probe reply from a socket that is readable; false on any failure.
bool ReadTcpProbeReply(socket_stream& s, ProbeServerRecord* record) {
    TcpProbeReply reply;
    uint8_t chunk[kProbeReplyBufferSize];
    // The parser says how many bytes it wants next, and exactly that many are read, so nothing
    // past the reply is consumed. Needed must not exceed the size of chunk. A short read fails the
    // whole reply.
    while (!reply.Complete() && !reply.Failed()) {
        const size_t need = reply.Needed();
        if (s.recv(chunk, static_cast<int>(need)) != static_cast<int>(need)) {
            return false;
        }
        reply.Feed(chunk, need);
    }
    return reply.Fill(record);
}

}  // namespace

// Sweeps the addresses around localAddress in batches: connect, send the probe, collect the
// answers. It blocks for at least a second per batch and posts the servers found only after the
// last one, so it does not belong on a thread that has to stay responsive.
void get_probe_server_list3(const char* localAddress, HWND window) {
    uint32_t local = 0;
    if (!ParseIPv4(localAddress, &local)) {
        return;
    }
    uint8_t probe[kProbePackageSize];
    BuildProbePackage(probe);
    // Indexed directly by host number, so host 37 is records[37]. The zero fill matters: a name
    // that is still empty at the end means the host gave no usable answer.
    std::vector<ProbeServerRecord> records(256);
    memset(records.data(), 0, records.size() * sizeof(ProbeServerRecord));
    for (const SweepBatch& batch : SweepBatches()) {
        std::vector<socket_stream> sockets(256);
        for (int host = batch.first; host <= batch.last; ++host) {
            const std::string address = SweepHostAddress(localAddress, host);
            lstrcpynA(records[host].address, address.c_str(), sizeof(records[host].address));
            socket_stream& s = sockets[host];
            s.follow_command_channel(false);
            if (!s.create()) {
                CVR_LOG("machines_is_connectible create socket error: [0x%X]",
                        unsigned(WSAGetLastError()));
                s.close();
                continue;
            }
            // In non-blocking mode connect returns at once, so the whole batch connects in
            // parallel. Its result is not checked because the select below shows which connections
            // succeeded.
            s.set_blocking(false);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDiscoveryPort);
            to.sin_addr.s_addr = inet_addr(address.c_str());
            connect(s.handle(), reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        Sleep(500);
        fd_set writable;
        // Winsock's FD_SET silently ignores sockets beyond FD_SETSIZE, so a batch must not hold
        // more hosts than that.
        FD_ZERO(&writable);
        for (int host = batch.first; host <= batch.last; ++host) {
            if (sockets[host].is_valid()) {
                FD_SET(sockets[host].handle(), &writable);
            }
        }
        timeval wait = {0, 100000};
        int ready = select(0, nullptr, &writable, nullptr, &wait);
        std::vector<int> probed;
        if (ready <= 0) {
            CVR_LOG("can not get any connection: [%d ~ %d]", batch.first, batch.last);
        } else {
            CVR_LOG("get [%d] connection: [%d ~ %d]", ready, batch.first, batch.last);
            for (int host = batch.first; host <= batch.last; ++host) {
                socket_stream& s = sockets[host];
                if (!s.is_valid() || !FD_ISSET(s.handle(), &writable)) {
                    continue;
                }
                if (SocketHasError(s)) {
                    CVR_LOG("socket [%d] has error state", host);
                    continue;
                }
                // Back to blocking mode with a timeout, so the send here and the later reads of
                // the reply can wait for data, but not forever.
                s.set_blocking(true);
                s.set_timeout(600);
                if (s.send(probe, sizeof(probe)) < 0) {
                    CVR_LOG("socket [%d] send probe package fail", host);
                    continue;
                }
                probed.push_back(host);
            }
        }
        // The answers get their 500 ms whether or not this batch probed anyone.
        Sleep(500);
        {
            fd_set readable;
            FD_ZERO(&readable);
            for (int host : probed) {
                FD_SET(sockets[host].handle(), &readable);
            }
            timeval answerWait = {0, 100000};
            // Winsock's select fails when all its sets are empty, so it is skipped when nobody was
            // probed.
            ready = probed.empty() ? 0 : select(0, &readable, nullptr, nullptr, &answerWait);
            if (ready <= 0) {
                CVR_LOG("can not get any probe response: [%d ~ %d]", batch.first, batch.last);
            } else {
                CVR_LOG("get [%d] probe response: [%d ~ %d]", ready, batch.first, batch.last);
                for (int host : probed) {
                    if (!FD_ISSET(sockets[host].handle(), &readable) ||
                        SocketHasError(sockets[host])) {
                        continue;
                    }
                    // Parsed into a separate record so that a failed read leaves the host's entry
                    // untouched. Only name and id are copied over, which keeps the swept address.
                    ProbeServerRecord found;
                    memset(&found, 0, sizeof(found));
                    if (!ReadTcpProbeReply(sockets[host], &found)) {
                        CVR_LOG("receive probe response header for socket [%d] fail", host);
                        continue;
                    }
                    memcpy(records[host].name, found.name, sizeof(found.name));
                    memcpy(records[host].id, found.id, sizeof(found.id));
                }
            }
        }
        for (socket_stream& s : sockets) {
            s.close();
        }
    }
    for (int host = 1; host <= 254; ++host) {
        const ProbeServerRecord& r = records[host];
        if (r.name[0] == '\0') {
            continue;
        }
        // Leaves out this machine by comparing text, so localAddress has to be written the same
        // way as SweepHostAddress writes it.
        if (lstrcmpiA(r.address, localAddress) == 0) {
            CVR_LOG("filter server: name[%s], [%s]", r.name, r.address);
            continue;
        }
        // Each message carries its own heap copy, because records ends with this function. The
        // window that receives the message must delete it; if posting fails, it is deleted here.
        ProbeServerRecord* posted = new ProbeServerRecord;
        memcpy(posted, &r, sizeof(r));
        posted->fromRoster = 0;
        if (!PostMessageW(window, WM_USER, SLN_LAN_SERVER_FOUND,
                          reinterpret_cast<LPARAM>(posted))) {
            delete posted;
        }
    }
}

// Checks one host by connecting, sending the probe and reading one reply. True means that a header
// of type 0 and its complete body arrived; the body's contents are not examined.
bool ProbeServer(const char* host, int port) {
    socket_stream s;
    s.follow_command_channel(false);
    if (!s.create()) {
        return false;
    }
    bool ok = s.connect_with_timeout(host, static_cast<unsigned short>(port), 2000);
    if (ok) {
        s.set_timeout(200);
        uint8_t probe[kProbePackageSize];
        BuildProbePackage(probe);
        uint8_t reply[kProbeReplyBufferSize];
        ok = s.send(probe, sizeof(probe)) == static_cast<int>(sizeof(probe)) &&
             s.recv(reply, 4) == 4;
        if (ok) {
            // Both header fields are big-endian: the bytes 00 00 00 40 give type 0 and length 64.
            const uint16_t type = static_cast<uint16_t>(reply[0] << 8 | reply[1]);
            const uint16_t length = static_cast<uint16_t>(reply[2] << 8 | reply[3]);
            // The length is checked before the body is read, because it comes from the network and
            // decides how much is written after the four header bytes. The reply buffer must hold
            // at least kProbeMaxBody + 4 bytes.
            ok = type == 0 && length != 0 && length <= kProbeMaxBody &&
                 s.recv(reply + 4, length) == length;
        }
    }
    s.close();
    return ok;
}
