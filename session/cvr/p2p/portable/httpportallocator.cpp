/*
 * Obtains relay credentials and addresses over HTTP and passes them to the basic session as a
 * configuration. One relay host is asked at a time on a separate thread, through an object shared
 * with the session so that either may end first. The result returns as a message on the network
 * thread: a 200 reply is parsed, anything else leads to the next host. When the requests are used
 * up, a configuration with the STUN server alone is delivered, so that allocation goes on without
 * a relay.
 */
#include "session/cvr/p2p/portable/httpportallocator.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/portable/random_bytes.h"
#include "core/posix/portable/system_socket.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/base/portable/port_number.h"

namespace cricket {

namespace {

// Guards the one AllocatorDefaults; callers get and give copies, so no reference to it is used
// outside the lock.
std::mutex g_defaultsLock;
AllocatorDefaults& Defaults() {
    static AllocatorDefaults defaults;
    return defaults;
}

const char kTag[] = "HttpPortAllocator";
const int kStepTimeoutSeconds = 10;
const size_t kMaxReply = 64 * 1024;
// Apart from the basic session's messages.
enum { MSG_REQUEST_DONE = 100 };

void LogInfo(const std::string& text) {
    talk_base::TaggedLogMessage(talk_base::LS_INFO, kTag, text);
}
// "0x" and the code, then ": " and the text, at the error severity.
void LogCoded(unsigned code, const std::string& text) {
    talk_base::TaggedLogCode(kTag, code, (": " + text).c_str());
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A random index below `bound` from the system's random source.
size_t RandomBelow(size_t bound) {
    uint64_t value = 0;
    // There is no other source to fall back on: without random bytes the process ends.
    if (!cvr::FillRandomBytes(&value, sizeof(value)))
        abort();
    return static_cast<size_t>(value % bound);
}

}  // namespace

// Splits at the first '=', so "a=b=c" gives key a and value b=c, with nothing trimmed. A line
// without '=' or with a blank side is dropped, and of two equal keys the later wins. CR and LF
// each end a line; the empty line between them is skipped.
std::map<std::string, std::string> ParseKeyValueMap(const std::string& text) {
    std::map<std::string, std::string> map;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t equals = line.find('=');
        if (line.empty() || equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (IsBlank(key) || IsBlank(value))
            continue;
        map[key] = value;
    }
    return map;
}

// Blocks, so it is run away from the network thread. A failure before a status is read returns the
// default result, which OnRequestDone also gets when no thread could be started.
HttpResult SocketRelayRequester::Get(const Request& request) {
    // The system's sockets through core's helper: in a Winelib program socket, connect, send,
    // recv and getaddrinfo by name are Winsock's.
    HttpResult result;
    uint32_t ip = 0;
    if (request.port <= 0 || request.port > 0xFFFF || !cvr::sys::ResolveIPv4(request.host, &ip))
        return result;
    const sockaddr_in address = cvr::sys::IPv4Address(ip, static_cast<uint16_t>(request.port));
    int fd = cvr::sys::Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{kStepTimeoutSeconds, 0};
    // The limits are set before Connect, as on Linux the send timeout also bounds the wait for a
    // connection.
    bool connected =
        fd >= 0 && cvr::sys::SetOption(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0 &&
        cvr::sys::SetOption(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 &&
        cvr::sys::Connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected) {
        if (fd >= 0)
            close(fd);
        return result;
    }
    std::string text = "GET " + request.path + " HTTP/1.1\r\nHost: " + request.host +
                       "\r\nUser-Agent: " + request.user_agent + "\r\n";
    for (const auto& header : request.headers)
        text += header.first + ": " + header.second + "\r\n";
    // The server is asked to close when done, since the loop below reads until the connection
    // ends.
    text += "Connection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < text.size()) {
        // Send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error here, instead of a SIGPIPE that by default ends the process.
        ssize_t n = cvr::sys::Send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return result;
        }
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        ssize_t n = cvr::sys::Recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
        if (reply.size() > kMaxReply)
            break;
    }
    close(fd);
    // "HTTP/1.x NNN ..." then headers, a blank line and the body.
    size_t head_end = reply.find("\r\n\r\n");
    if (reply.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos)
        return result;
    size_t space = reply.find(' ');
    if (space == std::string::npos || space > head_end)
        return result;
    result.status = std::atoi(reply.c_str() + space + 1);
    result.body = reply.substr(head_end + 4);
    // A Content-Length cuts the body to its length.
    std::string head = reply.substr(0, head_end);
    // Header names may come in any case. Only this copy of the head is changed; the body has
    // already been taken.
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t length_at = head.find("\r\ncontent-length:");
    if (length_at != std::string::npos) {
        // 17 is the length of the searched text with its leading line break, which keeps a name
        // that merely ends in content-length from matching. The length can only shorten: of 8
        // bytes received, a length of 5 leaves 5 and a length of 10 leaves all 8.
        size_t length = std::strtoul(head.c_str() + length_at + 17, nullptr, 10);
        if (length < result.body.size())
            result.body.resize(length);
    }
    return result;
}

AllocatorDefaults GetAllocatorDefaults() {
    std::lock_guard<std::mutex> lock(g_defaultsLock);
    return Defaults();
}

void SetAllocatorDefaults(const AllocatorDefaults& defaults) {
    std::lock_guard<std::mutex> lock(g_defaultsLock);
    Defaults() = defaults;
}

HttpPortAllocator::HttpPortAllocator(const std::string& user_agent)
    : HttpPortAllocator(nullptr, user_agent) {}

HttpPortAllocator::HttpPortAllocator(talk_base::NetworkManager* network_manager,
                                     const std::string& user_agent)
    : BasicPortAllocator(network_manager), user_agent_(user_agent), requester_(&socket_requester_) {
    if (!network_manager) {
        own_network_manager_.reset(new talk_base::BasicNetworkManager);
        set_network_manager(own_network_manager_.get());
    }
    const AllocatorDefaults defaults = GetAllocatorDefaults();
    relay_hosts_.push_back(defaults.relay_host);
    stun_hosts_.emplace_back(defaults.stun_host, defaults.stun_port);
}

HttpPortAllocator::~HttpPortAllocator() = default;

PortAllocatorSession* HttpPortAllocator::CreateSession(const std::string& name,
                                                       const std::string& session_type) {
    return new HttpPortAllocatorSession(this, name, session_type, talk_base::Thread::Current());
}

HttpPortAllocatorSession* HttpPortAllocator::CreateSession(const std::string& name,
                                                           const std::string& session_type,
                                                           talk_base::Thread* thread) {
    return new HttpPortAllocatorSession(this, name, session_type, thread);
}

// The request in flight, shared with the thread that runs it: once the session has gone the
// result is dropped.
struct HttpPortAllocatorSession::Pending {
    std::mutex mutex;
    HttpPortAllocatorSession* session = nullptr;
    talk_base::Thread* thread = nullptr;
    // Not owned, and used even when the session has gone, so it must last until the request has
    // ended.
    RelayRequester* requester = nullptr;
    RelayRequester::Request request;
    std::shared_ptr<Pending> self;  // keeps it alive while the request runs

    static void Run(void* arg) {
        Pending* p = static_cast<Pending*>(arg);
        // Called without the lock, so that the session's destructor does not wait for the network.
        HttpResult result = p->requester->Get(p->request);
        // Declared outside the locked block: it may be the last reference, and the mutex must be
        // released before it is destroyed with the object.
        std::shared_ptr<Pending> keep;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            keep.swap(p->self);
            // Posted under the lock, so the session cannot go between the test and the post.
            if (p->session)
                p->thread->Post(p->session, MSG_REQUEST_DONE,
                                new talk_base::TypedMessageData<HttpResult>(result));
        }
    }
};

HttpPortAllocatorSession::HttpPortAllocatorSession(HttpPortAllocator* allocator,
                                                   const std::string& name,
                                                   const std::string& session_type,
                                                   talk_base::Thread* thread)
    : BasicPortAllocatorSession(allocator, name, session_type, thread),
      relay_hosts_(allocator->relay_hosts()),
      stun_hosts_(allocator->stun_hosts()),
      relay_token_(allocator->relay_token()),
      user_agent_(allocator->user_agent()),
      relay_port_(allocator->relay_port()),
      requester_(allocator->requester()),
      max_relay_requests_(static_cast<int>(relay_hosts_.size())) {
    // Each host once, in a random order (Fisher-Yates over the system's random source).
    for (size_t i = relay_hosts_.size(); i > 1; --i)
        std::swap(relay_hosts_[i - 1], relay_hosts_[RandomBelow(i)]);
}

HttpPortAllocatorSession::~HttpPortAllocatorSession() {
    // The pointer is cleared first and the queue after: once the lock is given back the request
    // can post nothing more, and a result already posted is removed by Clear.
    if (pending_) {
        std::lock_guard<std::mutex> lock(pending_->mutex);
        pending_->session = nullptr;
    }
    network_thread()->Clear(this, MSG_REQUEST_DONE);
}

talk_base::SocketAddress HttpPortAllocatorSession::FirstStun() const {
    return stun_hosts_.empty() ? talk_base::SocketAddress(0u, 0) : stun_hosts_[0];
}

void HttpPortAllocatorSession::Deliver(const PortConfiguration& config) {
    SignalConfigReady(this, config);
    ConfigReady(new PortConfiguration(config));
}

// Asks one host per call; OnRequestDone calls again after a failure. With two hosts and a limit of
// two, the first two calls ask one host each, and the third gives up and delivers STUN alone.
void HttpPortAllocatorSession::GetPortConfigurations() {
    if (relay_requests_ >= max_relay_requests_) {
        LogCoded(0xA2000101, "HttpPortAllocator: maximum number of requests reached");
        // With no request made nothing has been learnt about the relay, so its state is left
        // alone.
        if (relay_requests_ > 0) {
            std::string hosts;
            for (const std::string& host : relay_hosts_)
                hosts += (hosts.empty() ? "" : ", ") + host;
            allocator()->NoteRelayReachable(false,
                                            "no relay host gave a relay session (" + hosts + ")");
        }
        Deliver(PortConfiguration(FirstStun(), "", "", ""));
        return;
    }
    if (stun_hosts_.empty()) {
        LogCoded(0xA2000102, "HttpPortAllocator: Stun Address is empty!");
        stun_hosts_.emplace_back(0u, 0);
    }
    if (relay_hosts_.empty()) {
        const std::string fallback = GetAllocatorDefaults().relay_host;
        LogCoded(0xA2000102, "HttpPortAllocator: Relay host is empty, uses default: " + fallback +
                                 ".  (corvane)");
        relay_hosts_.push_back(fallback);
    }
    // Wraps round when more requests are allowed than there are hosts: two hosts and five requests
    // give 0, 1, 0, 1, 0.
    const std::string host = relay_hosts_[relay_requests_ % relay_hosts_.size()];
    ++relay_requests_;
    LogInfo("HTTPPortAllocator: sending to host  " + host);

    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
    pending->session = this;
    pending->thread = network_thread();
    pending->requester = requester_;
    pending->request.host = host;
    pending->request.port = relay_port_;
    pending->request.path = "/create_session";
    pending->request.user_agent = user_agent_;
    pending->request.headers = {{"X-Talk-Google-Relay-Auth", relay_token_},
                                {"X-Google-Relay-Auth", relay_token_},
                                {"X-Session-Type", session_type()}};
    // Set before the thread starts, since Run takes it out; set later, it could miss that and keep
    // the object alive for ever.
    pending->self = pending;
    pending_ = pending;
    talk_base::ThreadStarter starter = talk_base::GetThreadStarter();
    if (!starter || !starter(&Pending::Run, pending.get())) {
        // No thread will run to drop this self-reference, so it is dropped here, and the failure
        // is handled at once like an error reply.
        pending->self.reset();
        OnRequestDone(HttpResult());
    }
}

void HttpPortAllocatorSession::OnRequestDone(const HttpResult& result) {
    // Comes first, because the retry below stores a new request in pending_.
    pending_.reset();
    if (result.status != 200) {
        LogCoded(0xA2000101,
                 "HTTPPortAllocator: request  received error " + std::to_string(result.status));
        GetPortConfigurations();
        return;
    }
    LogInfo("HTTPPortAllocator: request succeeded");
    std::map<std::string, std::string> map = ParseKeyValueMap(result.body);
    // A missing key reads as an empty string, so missing credentials are passed on as empty ones.
    auto value = [&map](const char* key) {
        auto it = map.find(key);
        return it == map.end() ? std::string() : it->second;
    };
    PortConfiguration config(FirstStun(), value("username"), value("password"),
                             value("magic_cookie"));
    std::vector<ProtocolAddress> ports;
    const std::string relay_ip = value("relay.ip");
    const struct {
        const char* key;
        ProtocolType proto;
    } kinds[] = {{"relay.udp_port", PROTO_UDP},
                 {"relay.tcp_port", PROTO_TCP},
                 {"relay.ssltcp_port", PROTO_SSLTCP}};
    for (const auto& kind : kinds) {
        const std::string port = value(kind.key);
        // A kind with no port in the reply is left out; the others share the one relay.ip.
        if (!port.empty())
            ports.emplace_back(talk_base::SocketAddress(relay_ip, cvr::ReadPort(port)), kind.proto);
    }
    config.AddRelay(ports, 0);
    Deliver(config);
}

void HttpPortAllocatorSession::OnMessage(talk_base::Message* msg) {
    if (msg->message_id != MSG_REQUEST_DONE) {
        BasicPortAllocatorSession::OnMessage(msg);
        return;
    }
    std::unique_ptr<talk_base::TypedMessageData<HttpResult>> data(
        static_cast<talk_base::TypedMessageData<HttpResult>*>(msg->pdata));
    OnRequestDone(data->data());
}

}  // namespace cricket
