// The XMPP client's socket: an interface with libjingle's signals, and XmppSocket, which runs
// a blocking byte transport on a reader thread of its own, hands everything it reads to the
// thread that connected it, and speaks TLS over that transport when asked.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/tlssession.h"

namespace buzz {

class AsyncSocket {
public:
    enum State { STATE_CLOSED, STATE_CONNECTING, STATE_OPEN, STATE_TLS_CONNECTING, STATE_TLS_OPEN };
    enum Error { ERROR_NONE, ERROR_WINSOCK, ERROR_DNS, ERROR_WRONGSTATE, ERROR_SSL };

    virtual ~AsyncSocket() = default;
    virtual State state() = 0;
    virtual Error error() = 0;
    virtual int GetError() = 0;
    virtual bool Connect(const std::string& host, int port) = 0;
    // Plaintext received so far (taken).
    virtual bool Read(std::string* data) = 0;
    virtual bool Write(const char* data, size_t len) = 0;
    virtual bool Close() = 0;
    // Starts TLS; the certificate must be valid for `domain`.
    virtual bool StartTls(const std::string& domain) = 0;

    sigslot::signal0<> SignalConnected;
    sigslot::signal0<> SignalSSLConnected;
    sigslot::signal0<> SignalClosed;
    sigslot::signal0<> SignalRead;
    sigslot::signal0<> SignalError;
};

// A blocking TCP connection; the programs use the Windows socket API, tests their own.
class StreamTransport {
public:
    virtual ~StreamTransport() = default;
    virtual bool Connect(const std::string& host, int port) = 0;
    // Sends every byte; false on failure.
    virtual bool Send(const char* data, size_t len) = 0;
    // Blocks for bytes; 0 or less when the connection ended.
    virtual int Recv(char* buffer, size_t len) = 0;
    // Ends the connection; a blocked Recv returns.
    virtual void Close() = 0;
    // The local address of the connection as dotted text; empty when unknown.
    virtual std::string LocalAddress() { return std::string(); }
};

class XmppSocket : public AsyncSocket, public talk_base::MessageHandler {
public:
    // Takes the transport. `tls` false refuses StartTls.
    XmppSocket(StreamTransport* transport, bool tls);
    ~XmppSocket() override;

    State state() override { return state_; }
    Error error() override { return error_; }
    int GetError() override { return 0; }
    bool Connect(const std::string& host, int port) override;
    bool Read(std::string* data) override;
    bool Write(const char* data, size_t len) override;
    bool Close() override;
    bool StartTls(const std::string& domain) override;
    const std::string& tls_error() const { return tls_error_; }
    // The transport's local address (empty before the connection stands).
    std::string LocalAddress();

    void OnMessage(talk_base::Message* msg) override;

private:
    enum { MSG_CONNECTED = 1, MSG_DATA, MSG_CLOSED };
    struct Shared;
    static void ReaderEntry(void* shared);
    void Flush(const std::string& bytes);
    void CloseWithError(Error error);

    std::shared_ptr<Shared> shared_;
    talk_base::Thread* owner_ = nullptr;
    bool tls_allowed_;
    State state_ = STATE_CLOSED;
    Error error_ = ERROR_NONE;
    std::unique_ptr<talk_base::TlsSession> tls_;
    std::string tls_error_;
    std::string plain_;
};

}  // namespace buzz
