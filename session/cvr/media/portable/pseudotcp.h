// A reliable, ordered byte stream over a datagram transport: the pseudo-TCP of the data
// channels. Its segments carry a 24-byte header (conversation, sequence, acknowledgement,
// control byte, flags, 16-bit window, time stamp, echoed time stamp; big-endian) and the
// connection opens with a one-byte connect control segment each way. Flow and congestion control
// are TCP's: sliding window, slow start and congestion avoidance, retransmission on time-out,
// fast retransmit after three duplicate acknowledgements, delayed acknowledgement, Nagle's rule.
//
// Every entry point is safe to call from several threads: the clock, packet, MTU, receive and
// send paths run under the connection lock, and the notifications are made with it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>

#include "compat/jingle/portable/criticalsection.h"

namespace cricket {

class CVR_BaseChannel;
class PseudoTcp;

class IPseudoTcpNotify {
public:
    enum WriteResult { WR_SUCCESS, WR_TOO_LARGE, WR_FAIL };

    virtual void OnTcpOpen(PseudoTcp* tcp) = 0;
    virtual void OnTcpReadable(PseudoTcp* tcp) = 0;
    virtual void OnTcpWriteable(PseudoTcp* tcp) = 0;
    virtual void OnTcpClosed(PseudoTcp* tcp, uint32_t error) = 0;
    virtual WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t len) = 0;

protected:
    virtual ~IPseudoTcpNotify() = default;
};

class PseudoTcp {
public:
    enum TcpState {
        TCP_LISTEN = 0,
        TCP_SYN_SENT = 1,
        TCP_SYN_RECEIVED = 2,
        TCP_ESTABLISHED = 3,
        TCP_CLOSED = 4
    };

    // Error codes reported by GetError and OnTcpClosed.
    static constexpr int kErrInvalid = 22;
    static constexpr int kErrNotConnected = 10057;
    static constexpr int kErrWouldBlock = 10035;
    static constexpr int kErrConnReset = 10054;
    static constexpr int kErrConnAborted = 10053;

    static constexpr uint32_t kHeaderSize = 24;
    static constexpr uint32_t kPacketOverhead = 116;  // header, UDP, IP and relay framing
    static constexpr uint32_t kMaxPacket = 65535;
    static constexpr uint32_t kReceiveBufferSize = 32768;
    static constexpr uint32_t kSendBufferSize = 49152;
    static constexpr uint16_t kDefaultMtuAdvice = 1492;
    static constexpr uint32_t kInitialMss = 180;
    static constexpr uint32_t kDefaultRto = 3000;
    static constexpr uint32_t kMinRto = 250;
    static constexpr uint32_t kMaxRto = 60000;
    static constexpr uint32_t kRtoCap = 1500;
    static constexpr uint32_t kAckDelay = 100;
    static constexpr long kIdleClock = 500;
    static constexpr long kClosedClock = 60000;
    static constexpr uint32_t kMaxRetransmitBatch = 10;
    static constexpr uint32_t kRetransmitWindowMs = 60000;
    static constexpr size_t kRetransmitsForStepDown = 30;
    static constexpr uint8_t kMaxTransmitsEstablished = 60;
    static constexpr uint8_t kMaxTransmitsConnecting = 30;
    static constexpr uint32_t kProbeGiveUpMs = 15000;
    static constexpr uint32_t kWriteableBelow = 20480;
    static constexpr uint32_t kRttWindowMs = 1000;
    // The packet sizes tried, from the top down; 0 ends the table.
    static const uint16_t kPacketMaximums[];

    // `owner` receives the statistics in its ChannelInfo; null allowed.
    PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation, CVR_BaseChannel* owner);
    ~PseudoTcp();
    PseudoTcp(const PseudoTcp&) = delete;
    PseudoTcp& operator=(const PseudoTcp&) = delete;

    // The millisecond clock the connection stamps its segments with (a monotonic clock unless
    // replaced, e.g. by a test's virtual clock). Set before the first segment.
    void SetClock(std::function<uint32_t()> clock);

    int Connect();
    int Recv(char* buffer, size_t len);
    int Send(const char* data, size_t len);
    void Close(bool force);
    int GetError();
    TcpState State();

    // A packet from the transport; false when it was refused or not a segment of this connection.
    bool NotifyPacket(const char* data, size_t len);
    void NotifyClock(uint32_t now);
    void NotifyMTU(uint16_t mtu);
    // False when the connection wants no more clock; else `timeout` is the wait in ms from now.
    bool GetNextClock(uint32_t now, long& timeout);

    // For tests and the channel's statistics.
    uint32_t mss();
    uint32_t rto();
    uint32_t cwnd();
    uint16_t mtu_advice();
    size_t retransmit_record_size();

private:
    enum SendFlags { sfNone, sfDelayedAck, sfImmediateAck };
    enum Shutdown { SD_NONE, SD_GRACEFUL, SD_FORCEFUL };

    struct Segment {
        uint32_t conv, seq, ack;
        uint8_t flags;
        uint16_t wnd;
        const char* data;
        uint32_t len;
        uint32_t tsval, tsecr;
    };
    struct SSegment {
        SSegment(uint32_t s, uint32_t l, bool c) : seq(s), len(l), xmit(0), ctrl(c) {}
        uint32_t seq, len;
        uint8_t xmit;
        bool ctrl;
    };
    typedef std::list<SSegment> SList;
    struct RSegment {
        uint32_t seq, len;
    };

    uint32_t Now();
    bool Parse(const uint8_t* buffer, uint32_t size);
    bool Process(Segment& seg);
    bool Transmit(SList::iterator seg, uint32_t now);
    void AttemptSend(SendFlags sflags = sfNone);
    IPseudoTcpNotify::WriteResult Packet(uint32_t seq, uint8_t flags, const char* data,
                                         uint32_t len);
    uint32_t Queue(const char* data, uint32_t len, bool ctrl);
    // The len bytes at `offset` from snd_una_, contiguous.
    const char* SendBytes(uint32_t offset, uint32_t len);
    void Closedown(uint32_t err);
    void AdjustMTU();
    void OnRetransmitTimeout(uint32_t now);
    void RecordRttSample(uint32_t rtt, uint32_t now);
    void CapRto();

    IPseudoTcpNotify* notify_;
    CVR_BaseChannel* owner_;
    talk_base::CriticalSection lock_;
    std::function<uint32_t()> clock_;
    Shutdown shutdown_ = SD_NONE;
    int error_ = 0;

    TcpState state_ = TCP_LISTEN;
    uint32_t conv_;
    bool write_enable_ = false;  // a Send was refused: report writeable once there is room

    // Incoming: a ring of kReceiveBufferSize bytes from rpos_, rlen_ of them in order.
    std::list<RSegment> rlist_;
    char rbuf_[kReceiveBufferSize];
    uint32_t rpos_ = 0, rlen_ = 0;
    uint32_t rcv_nxt_ = 0, rcv_wnd_ = kReceiveBufferSize;
    uint32_t lastrecv_;

    // Outgoing: a ring of kSendBufferSize bytes holding, from sstart_, the slen_ bytes from
    // snd_una_ on (an acknowledgement moves the start instead of the bytes).
    SList slist_;
    char sbuf_[kSendBufferSize];
    char sjoin_[kSendBufferSize];  // a segment that wraps the ring, joined for its packet
    uint32_t sstart_ = 0, slen_ = 0;
    uint32_t snd_nxt_ = 0, snd_wnd_ = 1, snd_una_ = 0;
    uint32_t lastsend_;

    // Maximum segment size, MTU advice and level in the table.
    uint32_t mss_ = kInitialMss, msslevel_ = 0;
    uint16_t mtu_advise_ = kDefaultMtuAdvice;
    uint32_t rto_base_ = 0;

    uint32_t ts_recent_ = 0, ts_lastack_ = 0;

    uint32_t rx_rttvar_ = 0, rx_srtt_ = 0, rx_rto_ = kDefaultRto;

    uint32_t ssthresh_ = kReceiveBufferSize, cwnd_ = 2 * kInitialMss;
    uint8_t dup_acks_ = 0;
    uint32_t recover_ = 0;
    uint32_t t_ack_ = 0;
    bool use_nagling_ = true;

    // Retransmission time-outs of the last minute, and the round-trip average of one second.
    std::deque<uint32_t> retransmit_times_;
    uint32_t retransmitted_total_ = 0;
    uint32_t rtt_sum_ = 0, rtt_count_ = 0, rtt_window_start_ = 0;
    bool rtt_window_open_ = false;
};

}  // namespace cricket
