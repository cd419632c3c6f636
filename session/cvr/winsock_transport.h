// The XMPP socket's byte transport in the programs: one TCP connection through the Windows
// socket API (the core socket stream), with the host name resolved by the system.
#pragma once

#include "compat/jingle/portable/asyncsocket.h"
#include "core/socket_stream.h"

class WinsockTransport : public buzz::StreamTransport {
public:
    bool Connect(const std::string& host, int port) override;
    bool Send(const char* data, size_t len) override;
    int Recv(char* buffer, size_t len) override;
    void Close() override;
    std::string LocalAddress() override;

    static buzz::StreamTransport* Create() { return new WinsockTransport; }

private:
    socket_stream stream_;
};
