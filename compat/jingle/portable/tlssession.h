// TLS of a client connection over OpenSSL memory buffers: the socket stays the caller's, the
// session only turns bytes into bytes. The server's certificate chain must lead to a trusted
// authority and name the expected host; nothing falls back to an unchecked connection.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace talk_base {

// The authorities trusted by every TLS session: a PEM file, or the system's when empty.
void SetTrustedAuthorityFile(const std::string& path);
std::string GetTrustedAuthorityFile();

class TlsSession {
public:
    enum State { TLS_NONE, TLS_HANDSHAKE, TLS_OPEN, TLS_FAILED };

    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Begins the handshake for the host; the first bytes to send are in TakeOutput.
    bool Start(const std::string& host);
    // Network bytes in; any plaintext they carry is appended to `plain`. False once failed.
    bool Feed(const char* data, size_t len, std::string* plain);
    // Plaintext out (only when open); the records are in TakeOutput.
    bool Write(const char* data, size_t len);
    // Network bytes waiting to be sent.
    std::string TakeOutput();
    State state() const { return state_; }
    // Why the session failed ("certificate verify failed: ...").
    const std::string& error() const { return error_; }

private:
    void Fail(const std::string& why);
    bool Pump(std::string* plain);

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // network to OpenSSL
    BIO* out_ = nullptr;  // OpenSSL to network
    State state_ = TLS_NONE;
    std::string error_;
    std::string pending_;  // plaintext written before the handshake ended
};

}  // namespace talk_base
