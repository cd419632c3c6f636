/*
 * Runs the blocking connect and receive calls on a reader thread and hands their results as
 * messages to the thread that called Connect. There OnMessage moves the state on, passes bytes
 * through the TLS session if one was started, gathers plaintext in plain_ and raises the signals.
 * Writes skip the reader and go to the transport directly or by way of the TLS session. Close ends
 * the transport, waits for the reader and only then clears its leftover messages.
 */
#include "compat/jingle/portable/asyncsocket.h"

#include <condition_variable>

namespace buzz {

// What the reader thread and the socket share; the reader may outlive neither (the socket waits
// for it), but the posts it made are cleared by the socket.
struct XmppSocket::Shared {
    std::unique_ptr<StreamTransport> transport;
    std::string host;
    int port = 0;
    talk_base::Thread* owner = nullptr;
    XmppSocket* socket = nullptr;
    std::mutex mutex;
    std::condition_variable ended_cv;
    // Guarded by mutex. True from just before the reader starts until its last step; Close waits
    // for it to turn false.
    bool running = false;
};

XmppSocket::XmppSocket(StreamTransport* transport, bool tls)
    : shared_(new Shared), tls_allowed_(tls) {
    shared_->transport.reset(transport);
    shared_->socket = this;
}

XmppSocket::~XmppSocket() {
    state_ = STATE_CLOSED;  // no signals from a socket being destroyed
    Close();
}

bool XmppSocket::Connect(const std::string& host, int port) {
    // The calling thread needs a talk_base::Thread, since the reader posts everything to it.
    if (state_ != STATE_CLOSED || !talk_base::Thread::Current()) {
        error_ = ERROR_WRONGSTATE;
        return false;
    }
    owner_ = talk_base::Thread::Current();
    shared_->host = host;
    shared_->port = port;
    shared_->owner = owner_;
    state_ = STATE_CONNECTING;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Set before the thread starts, so that a reader which ends at once cannot have its false
        // overwritten.
        shared_->running = true;
    }
    talk_base::ThreadStarter starter = talk_base::GetThreadStarter();
    if (!starter || !starter(&XmppSocket::ReaderEntry, shared_.get())) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // No reader will ever reset the flag in this case, and Close would wait forever if it
        // stayed true.
        shared_->running = false;
        state_ = STATE_CLOSED;
        error_ = ERROR_WINSOCK;
        return false;
    }
    return true;
}

void XmppSocket::ReaderEntry(void* arg) {
    Shared* s = static_cast<Shared*>(arg);
    if (s->transport->Connect(s->host, s->port)) {
        s->owner->Post(s->socket, MSG_CONNECTED);
        char buffer[16384];
        for (;;) {
            const int n = s->transport->Recv(buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            // Each block is copied into its message because the buffer is reused by the next Recv.
            s->owner->Post(s->socket, MSG_DATA,
                           new talk_base::TypedMessageData<std::string>(
                               std::string(buffer, static_cast<size_t>(n))));
        }
    }
    // Posted after a failed connect as well as at the end of the stream, and before running turns
    // false, so that the Clear in Close catches this message too.
    s->owner->Post(s->socket, MSG_CLOSED);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->running = false;
    s->ended_cv.notify_all();
}

void XmppSocket::OnMessage(talk_base::Message* msg) {
    // Takes the payload first, so it is freed on every path, including data that arrives after
    // closing.
    std::unique_ptr<talk_base::MessageData> data(msg->pdata);
    switch (msg->message_id) {
        case MSG_CONNECTED:
            if (state_ == STATE_CONNECTING) {
                state_ = STATE_OPEN;
                SignalConnected();
            }
            break;
        case MSG_DATA: {
            if (state_ == STATE_CLOSED) {
                break;
            }
            const std::string& bytes =
                static_cast<talk_base::TypedMessageData<std::string>*>(data.get())->data();
            if (tls_) {
                // Remembered before Feed, so that SignalSSLConnected is raised only by the block
                // that completes the handshake.
                const bool wasConnecting = state_ == STATE_TLS_CONNECTING;
                if (!tls_->Feed(bytes.data(), bytes.size(), &plain_)) {
                    tls_error_ = tls_->error();
                    CloseWithError(ERROR_SSL);
                    break;
                }
                // Feeding may produce bytes for the peer, such as handshake replies; they go out
                // before any slot runs.
                Flush(tls_->TakeOutput());
                if (wasConnecting && tls_->state() == talk_base::TlsSession::TLS_OPEN) {
                    state_ = STATE_TLS_OPEN;
                    SignalSSLConnected();
                }
            } else {
                plain_ += bytes;
            }
            // A block with only handshake bytes or part of a TLS record leaves plain_ empty and
            // raises no signal.
            if (!plain_.empty()) {
                SignalRead();
            }
            break;
        }
        case MSG_CLOSED:
            // After CloseWithError the state is closed already, so the reader's last message does
            // not raise SignalClosed twice.
            if (state_ != STATE_CLOSED) {
                if (error_ == ERROR_NONE && state_ == STATE_CONNECTING) {
                    error_ = ERROR_WINSOCK;  // the connect failed
                }
                state_ = STATE_CLOSED;
                SignalClosed();
            }
            break;
    }
}

void XmppSocket::CloseWithError(Error error) {
    error_ = error;
    shared_->transport->Close();
    if (state_ != STATE_CLOSED) {
        // Changed before the signals, so a slot that calls Close finds the socket closed and
        // causes no second SignalClosed.
        state_ = STATE_CLOSED;
        SignalError();
        SignalClosed();
    }
}

void XmppSocket::Flush(const std::string& bytes) {
    if (!bytes.empty() && !shared_->transport->Send(bytes.data(), bytes.size())) {
        error_ = ERROR_WINSOCK;
    }
}

bool XmppSocket::Read(std::string* data) {
    data->append(plain_);
    plain_.clear();
    return true;
}

bool XmppSocket::Write(const char* data, size_t len) {
    if (state_ == STATE_OPEN) {
        return shared_->transport->Send(data, len);
    }
    if ((state_ == STATE_TLS_OPEN || state_ == STATE_TLS_CONNECTING) && tls_) {
        if (!tls_->Write(data, len)) {
            return false;
        }
        Flush(tls_->TakeOutput());
        return true;
    }
    return false;
}

std::string XmppSocket::LocalAddress() {
    return state_ == STATE_CLOSED ? std::string() : shared_->transport->LocalAddress();
}

bool XmppSocket::Close() {
    // Must come before the wait: closing makes a blocked Recv return, which lets the reader
    // finish.
    shared_->transport->Close();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Returns at once when no reader was started, as running is false from the beginning.
    shared_->ended_cv.wait(lock, [this] { return !shared_->running; });
    lock.unlock();
    if (owner_) {
        // Only after the reader has ended can no new message for this socket follow the clearing.
        owner_->Clear(this);
    }
    const bool wasOpen = state_ != STATE_CLOSED;
    state_ = STATE_CLOSED;
    if (wasOpen) {
        SignalClosed();
    }
    return true;
}

bool XmppSocket::StartTls(const std::string& domain) {
    if (!tls_allowed_ || state_ != STATE_OPEN || tls_) {
        return false;
    }
    tls_.reset(new talk_base::TlsSession);
    if (!tls_->Start(domain)) {
        tls_error_ = tls_->error();
        CloseWithError(ERROR_SSL);
        return false;
    }
    state_ = STATE_TLS_CONNECTING;
    // Sends the opening handshake bytes. The peer's answer comes in as MSG_DATA, and OnMessage
    // completes the change to STATE_TLS_OPEN.
    Flush(tls_->TakeOutput());
    return true;
}

}  // namespace buzz
