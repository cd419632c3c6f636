/*
 * Runs the client side of TLS without touching a socket: bytes from the network go into one
 * OpenSSL memory buffer, and bytes for the network collect in another until the caller drains
 * them. Start must come first and leaves the opening handshake message ready to send; after that,
 * Feed moves the handshake or the reading on through Pump, and TakeOutput is due after Start, Feed
 * and Write alike, since each may produce records. A failure is final for the session. The
 * authority file is shared by the whole process under a mutex.
 */
#include "compat/jingle/portable/tlssession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace talk_base {

namespace {
std::mutex g_caMutex;
std::string g_caFile;
}  // namespace

void SetTrustedAuthorityFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caFile = path;
}

std::string GetTrustedAuthorityFile() {
    std::lock_guard<std::mutex> lock(g_caMutex);
    return g_caFile;
}

TlsSession::TlsSession() = default;

TlsSession::~TlsSession() {
    if (ssl_) {
        SSL_free(ssl_);  // frees both memory buffers too
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
    }
}

// OpenSSL keeps its error queue per thread, so a leftover entry could make SSL_get_error misjudge
// another session on this thread. Text from the queue must therefore be fetched before this call.
void TlsSession::Fail(const std::string& why) {
    state_ = TLS_FAILED;
    error_ = why;
    ERR_clear_error();
}

bool TlsSession::Start(const std::string& host) {
    if (state_ != TLS_NONE || host.empty()) {
        Fail("no host to verify");
        return false;
    }
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        Fail("no TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // This is a copy, so a later change of the file affects only sessions started afterwards.
    const std::string ca = GetTrustedAuthorityFile();
    const int loaded = ca.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                  : SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    if (loaded != 1) {
        Fail("cannot load the trusted authorities");
        return false;
    }
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        // The session owns the buffers only from SSL_set_bio on; until then they are freed here,
        // and nulled so that TakeOutput does not read them.
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        Fail("no TLS session");
        return false;
    }
    SSL_set_bio(ssl_, in_, out_);
    // Set before the handshake, because the name is checked during it. A certificate wildcard must
    // fill a whole label: "*" may stand for one, "f*" may not.
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl_, host.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1) {
        Fail("bad host name");
        return false;
    }
    SSL_set_connect_state(ssl_);
    state_ = TLS_HANDSHAKE;
    return Pump(nullptr);
}

bool TlsSession::Pump(std::string* plain) {
    if (state_ == TLS_HANDSHAKE) {
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) {
            state_ = TLS_OPEN;
            // The state is already open here; otherwise Write would queue the text again instead
            // of encrypting it.
            if (!pending_.empty()) {
                std::string p;
                p.swap(pending_);
                Write(p.data(), p.size());
            }
        } else {
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                // A rejected certificate is reported with its own reason; other handshake errors
                // take theirs from the error queue.
                const long verify = SSL_get_verify_result(ssl_);
                if (verify != X509_V_OK) {
                    Fail(std::string("certificate verify failed: ") +
                         X509_verify_cert_error_string(verify));
                } else {
                    char text[256];
                    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
                    Fail(std::string("handshake failed: ") + text);
                }
                return false;
            }
        }
    }
    if (state_ == TLS_OPEN && plain) {
        char buffer[16384];
        for (;;) {
            const int n = SSL_read(ssl_, buffer, sizeof(buffer));
            if (n > 0) {
                plain->append(buffer, static_cast<size_t>(n));
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            // The buffered input holds no further complete record; the rest waits for the next
            // Feed.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                break;
            }
            if (e == SSL_ERROR_ZERO_RETURN) {
                break;  // the peer closed TLS; the socket's close follows
            }
            Fail("read failed");
            return false;
        }
    }
    // Also catches a failed write of the queued text above.
    return state_ != TLS_FAILED;
}

bool TlsSession::Feed(const char* data, size_t len, std::string* plain) {
    if (state_ != TLS_HANDSHAKE && state_ != TLS_OPEN) {
        return false;
    }
    if (len > 0 && BIO_write(in_, data, static_cast<int>(len)) != static_cast<int>(len)) {
        Fail("buffer failed");
        return false;
    }
    const bool wasHandshake = state_ == TLS_HANDSHAKE;
    if (!Pump(plain)) {
        return false;
    }
    // Records that followed the last handshake message are read now.
    if (wasHandshake && state_ == TLS_OPEN) {
        return Pump(plain);
    }
    return true;
}

bool TlsSession::Write(const char* data, size_t len) {
    if (state_ == TLS_HANDSHAKE) {
        pending_.append(data, len);
        return true;
    }
    if (state_ != TLS_OPEN) {
        return false;
    }
    // One TLS record carries at most 16384 bytes of plaintext: 40000 bytes go as 16384, 16384 and
    // 7232. The memory buffer grows as needed, so there is no wait for room.
    while (len > 0) {
        const int n = SSL_write(ssl_, data, static_cast<int>(len > 16384 ? 16384 : len));
        if (n <= 0) {
            Fail("write failed");
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Draining removes the bytes, so the caller must send them all in order. It works after a failure
// too, when an alert for the peer may be waiting.
std::string TlsSession::TakeOutput() {
    std::string out;
    if (!out_) {
        return out;
    }
    char buffer[16384];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace talk_base
