// Native tests of the XMPP layer against Debian's prosody: a POSIX byte transport for the
// client's socket (every host name connects to loopback), a prosody of the test's own (private
// directory, free loopback port, test certificates made with openssl) and a loop that runs a login
// until it settles.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "compat/jingle/portable/asyncsocket.h"
#include "compat/jingle/portable/thread.h"
#include "tests/native/jingle_test_support.h"

// Gives tests a blocking IPv4 socket behind the client's StreamTransport interface and a throwaway
// XMPP server for it to log in to. Constructing a ProsodyServer prepares everything on disk but
// runs no server; Start launches the process and returns once its port answers, and RunUntil then
// pumps the client's thread while a test waits for a result. The shell commands, the configuration
// and the server process meet only through files in the server's directory. The destructor stops
// the process and deletes that directory, so the CA file and the log must be read while the object
// lives.
class PosixTransport : public buzz::StreamTransport {
public:
    ~PosixTransport() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Connect(const std::string& host, int port) override {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0) {
            return false;
        }
        // Every host name of a test lives on loopback.
        if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
            // inet_pton gives 0 for anything but a dotted IPv4 address. A numeric address is
            // therefore kept, which lets ServerTransport reach a server on another host.
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    // send may take only part of the block, so the loop advances until nothing is left. A zero
    // length succeeds without touching the socket.
    bool Send(const char* data, size_t len) override {
        while (len > 0) {
            // Without MSG_NOSIGNAL, writing after the peer has closed would raise SIGPIPE and end
            // the test process instead of returning an error.
            const ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    int Recv(char* buffer, size_t len) override {
        // Blocks until bytes arrive; 0 means the stream has ended and -1 an error.
        return static_cast<int>(::recv(fd_, buffer, len, 0));
    }
    void Close() override {
        // Only shuts the connection down, which wakes a thread blocked in Recv. The descriptor
        // stays open until the destructor, so its number cannot pass to another socket while a
        // reader still uses it.
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }

private:
    int fd_ = -1;
};

inline int RunShell(const std::string& command) {
    // The result is the raw status of system(), not the exit code: on Linux a command that exits
    // with 1 gives 256. Compare it with 0 only.
    return std::system(command.c_str());
}

// A free TCP port on loopback (bound once and released).
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, which asks the kernel to pick a port; getsockname then reads the choice
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Waits up to `seconds` for the condition, running the thread's messages meanwhile.
inline bool RunUntil(talk_base::Thread* thread, const std::function<bool()>& done,
                     int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // wait of 0 seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        thread->ProcessMessages(20);
    }
    return true;
}

// One prosody for one test: its directory, certificates, configuration, accounts and process.
class ProsodyServer {
public:
    // certificate: "good" (test CA, the domain's name), "wrongname" (test CA, another name),
    // "untrusted" (another CA, the domain's name).
    explicit ProsodyServer(const std::string& domain, const std::string& certificate = "good")
        : domain_(domain) {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/cvr-prosody-XXXXXX";
        dir_ = mkdtemp(pattern);
        // The port and the certificates' directory must be settled before WriteConfig, which
        // writes both into the configuration.
        port_ = FreeLoopbackPort();
        MakeCertificates(certificate);
        WriteConfig();
    }
    ~ProsodyServer() {
        Stop();
        RunShell("rm -rf '" + dir_ + "'");
    }

    // A module of the test's own (Lua source), loaded at the next Start.
    void AddModule(const std::string& name, const std::string& source) {
        RunShell("mkdir -p '" + dir_ + "/plugins'");
        std::ofstream(dir_ + "/plugins/mod_" + name + ".lua") << source;
        // The leading comma continues the Lua list in WriteConfig: a module "echo" adds , "echo"
        // after "register".
        extra_modules_ += ", \"" + name + "\"";
        WriteConfig();
    }

    bool AddAccount(const std::string& user, const std::string& password) {
        // Arguments stand between single quotes in the shell command, so none of them may contain
        // one.
        return RunShell("prosodyctl --config '" + dir_ + "/prosody.cfg.lua' register '" + user +
                        "' '" + domain_ + "' '" + password + "' >>'" + dir_ +
                        "/prosodyctl.log' 2>&1") == 0;
    }
    // Starts prosody and waits until it answers a stream header.
    bool Start() {
        // The shell puts prosody in the background and saves its process id for Stop. The
        // command's status says nothing about whether the server came up, hence the polling below.
        const std::string cmd = "prosody --config '" + dir_ + "/prosody.cfg.lua' -F >>'" + dir_ +
                                "/stdout.log' 2>&1 & echo $! >'" + dir_ + "/pid'";
        if (RunShell(cmd) != 0) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (AnswersStreamHeader()) {
                return true;
            }
            usleep(50 * 1000);
        }
        return false;
    }
    void Stop() {
        std::ifstream pid(dir_ + "/pid");
        int p = 0;
        // A missing or empty pid file leaves p at 0 and nothing is signalled; "kill 0" would hit
        // the test's own process group.
        if (pid >> p && p > 0) {
            // Sends SIGTERM, then checks up to 100 times, 0.1 s apart, so it waits about 10 s at
            // most for the process to go.
            RunShell("kill " + std::to_string(p) +
                     " 2>/dev/null; for i in $(seq 100); do "
                     "kill -0 " +
                     std::to_string(p) + " 2>/dev/null || break; sleep 0.1; done");
        }
        // With the file gone, a second Stop, such as the destructor's after an explicit one,
        // cannot signal a process that has since received the same id.
        RunShell("rm -f '" + dir_ + "/pid'");
    }
    int port() const { return port_; }
    // This is the test CA for each certificate kind; with "untrusted" the server's certificate is
    // signed by the other CA, so it does not chain to this file.
    std::string ca_file() const { return dir_ + "/ca.crt"; }
    const std::string& dir() const { return dir_; }
    std::string Log() const {
        std::ifstream f(dir_ + "/prosody.log");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    bool AnswersStreamHeader() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            // A server that accepts but stays silent counts as not ready after 2 s, instead of
            // blocking Start.
            timeval tv{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            const std::string header = "<stream:stream to='" + domain_ +
                                       "' version='1.0' xmlns='jabber:client' "
                                       "xmlns:stream='http://etherx.jabber.org/streams'>";
            char buffer[512];
            // Any reply bytes will do; their content is not examined.
            ok = ::send(fd, header.data(), header.size(), MSG_NOSIGNAL) > 0 &&
                 ::recv(fd, buffer, sizeof(buffer), 0) > 0;
        }
        ::close(fd);
        return ok;
    }

    void MakeCertificates(const std::string& kind) {
        const std::string d = "'" + dir_ + "'";
        const std::string name = kind == "wrongname" ? "other.example" : domain_;
        std::string script = "set -e; cd " + d +
                             ";"
                             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                             "-nodes -keyout ca.key -out ca.crt -days 2 "
                             "-subj '/CN=Test CA' >/dev/null 2>&1;";
        // File stem of the signing pair: "ca" selects ca.crt and ca.key, "other" selects other.crt
        // and other.key.
        std::string signer = "ca";
        if (kind == "untrusted") {
            script +=
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                "other.key -out other.crt "
                "-days 2 -subj '/CN=Other CA' >/dev/null 2>&1;";
            signer = "other";
        }
        // The subjectAltName goes in through an extension file at signing, because the request
        // itself carries only the CN.
        script +=
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
            "server.key -out server.csr "
            "-subj '/CN=" +
            name +
            "' >/dev/null 2>&1;"
            "printf 'subjectAltName=DNS:" +
            name +
            "\\n' > ext.cnf;"
            "openssl x509 -req -in server.csr -CA " +
            signer + ".crt -CAkey " + signer +
            ".key -CAcreateserial -out server.crt -days 2 -extfile ext.cnf "
            ">/dev/null 2>&1; chmod 644 server.key";
        // The whole script sits inside double quotes, so its own text uses only single quotes.
        RunShell("bash -c \"" + script + "\"");
    }

    void WriteConfig() {
        // Opening truncates the file, so each call rewrites the configuration from the current
        // fields. The stream closes on return, which flushes the text before a later command reads
        // it.
        std::ofstream c(dir_ + "/prosody.cfg.lua");
        c << "run_as_root = true\n"
             "pidfile = \""
          << dir_
          << "/prosody.pid\"\n"
             "data_path = \""
          << dir_
          << "\"\n"
             "log = { { levels = { min = \"info\" }, to = \"file\", filename = \""
          << dir_
          << "/prosody.log\" } }\n"
             "interfaces = { \"127.0.0.1\" }\n"
             "c2s_ports = { "
          << port_
          << " }\n"
             "c2s_direct_tls_ports = { }\n"
             "legacy_ssl_ports = { }\n"
             "s2s_ports = { }\n"
             "component_ports = { }\n"
             "c2s_require_encryption = true\n"
             "authentication = \"internal_hashed\"\n"
             "allow_registration = true\n"
             "min_seconds_between_registrations = 0\n"
             "plugin_paths = { \""
          << dir_
          << "/plugins\" }\n"
             "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\", "
             "\"register\""
          << extra_modules_
          << " }\n"
             "modules_disabled = { \"s2s\", \"offline\" }\n"
             "ssl = { key = \""
          << dir_ << "/server.key\", certificate = \"" << dir_
          << "/server.crt\" }\n"
             "VirtualHost \""
          << domain_ << "\"\n";
    }

    std::string domain_;
    std::string dir_;
    int port_;
    std::string extra_modules_;
};
