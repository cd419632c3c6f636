// Our pseudo-TCP over two real transports on loopback, in one process: our peer-to-peer
// transport channels (ports with sockets served in the worker thread's loop) and a pair of
// libnice agents in their Google-compatible mode (their GLib loop on a thread of its own, the
// way the client ran them before). The same pseudo-TCP, with the same windows, moves the same
// bytes one way over each; the wall time of the transfer gives the throughput.
#pragma once

#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/jingle/portable/timeutils.h"
#include "session/cvr/media/portable/pseudotcp.h"
#include "session/cvr/p2p/portable/basicportallocator.h"
#include "session/cvr/p2p/portable/p2ptransportchannel.h"
#include "tests/native/jingle_test_support.h"
#include "tests/native/p2p_test_support.h"

namespace transport_bench {

// A datagram path between the two ends: sends from the worker, packets handed to `receive` on
// the worker.
struct Link {
    // Measure deletes both kinds of link through a pointer to this base, so the destructor has to
    // be virtual.
    virtual ~Link() = default;
    // Returns the number of bytes taken. TcpWritePacket counts a result other than the full length
    // as a failed write.
    virtual int Send(int end, const char* data, size_t len) = 0;
    // `end` is the end that receives the packet, not the one that sent it. Empty until a Transfer
    // sets it and again once Measure clears it, so both links test it before the call.
    std::function<void(int end, const char* data, size_t len)> receive;
};

// Both pseudo-TCP ends on the worker thread, their clocks from its timers: end 0 writes
// `bytes` as fast as its window lets it, end 1 reads them.
class Transfer : public talk_base::MessageHandler, public cricket::IPseudoTcpNotify {
public:
    // Builds both ends and hooks them to the link, but sends nothing and arms no timer: that
    // starts with Run. The link and the worker are borrowed and must outlive this object.
    Transfer(talk_base::Thread* worker, Link* link, size_t bytes)
        : worker_(worker), link_(link), total_(bytes) {
        for (int i = 0; i < 2; ++i) {
            tcp_[i].reset(new cricket::PseudoTcp(this, 0, nullptr));
            // The same millisecond clock that OnMessage and Reschedule pass in, so each end sees
            // one time base.
            tcp_[i]->SetClock([] { return uint32_t(talk_base::TimeMs()); });
        }
        // A packet can change when an end next needs its clock (an acknowledgement owed, a resend
        // no longer due), so the timer is worked out anew after each one.
        link_->receive = [this](int end, const char* data, size_t len) {
            tcp_[end]->NotifyPacket(data, len);
            Reschedule(end);
        };
    }
    // Timer messages hold a plain pointer to this object, so those still queued must go before it
    // does.
    ~Transfer() override { worker_->Clear(this); }

    // Seconds from the connect to the last byte read; -1 when it did not end within `limit`.
    double Run(int limit_seconds) {
        // Taken before the connect, so the handshake is part of the measured time.
        start_ = std::chrono::steady_clock::now();
        // The pseudo-TCP ends are driven on the worker, so the connect goes there too. Only end 0
        // connects; end 1 answers, but its clock has to run as well.
        RunOn(worker_, [this] {
            tcp_[0]->Connect();
            Reschedule(0);
            Reschedule(1);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait tests done_ itself, so a transfer that ends before the wait begins is still
        // seen.
        if (!done_cv_.wait_for(lock, std::chrono::seconds(limit_seconds), [this] { return done_; }))
            return -1;
        return std::chrono::duration<double>(end_ - start_).count();
    }

    // One timer tick for one end; the message id is the end's number, as Reschedule posted it. A
    // delayed message fires once, so each tick has to arm the next.
    void OnMessage(talk_base::Message* msg) override {
        const int end = int(msg->message_id);
        tcp_[end]->NotifyClock(uint32_t(talk_base::TimeMs()));
        Reschedule(end);
    }

    // IPseudoTcpNotify (worker thread).
    void OnTcpOpen(cricket::PseudoTcp* tcp) override {
        if (tcp == tcp_[0].get())
            Write();
    }
    void OnTcpReadable(cricket::PseudoTcp* tcp) override {
        if (tcp != tcp_[1].get())
            return;
        char buffer[16384];
        int n;
        while ((n = tcp->Recv(buffer, sizeof buffer)) > 0) {
            for (int i = 0; i < n; ++i) {
                // The byte at offset k is k * 31 + 7 modulo 256, as Write fills it: 7, 38, 69, and
                // at offsets 8 and 9 255 and 30. The pattern repeats only after 256 bytes, so a
                // shift of the stream by less than that shows up as a mismatch.
                if (buffer[i] != char(received_ * 31 + 7))
                    bad_ = true;
                ++received_;
            }
        }
        if (received_ >= total_) {
            // Run waits on another thread: done_ and end_ change under the mutex it holds when it
            // reads them.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!done_) {
                done_ = true;
                end_ = std::chrono::steady_clock::now();
                done_cv_.notify_all();
            }
        }
    }
    void OnTcpWriteable(cricket::PseudoTcp* tcp) override {
        if (tcp == tcp_[0].get())
            Write();
    }
    void OnTcpClosed(cricket::PseudoTcp*, uint32_t) override {}
    WriteResult TcpWritePacket(cricket::PseudoTcp* tcp, const char* data, size_t len) override {
        const int end = tcp == tcp_[0].get() ? 0 : 1;
        // The link's count must match the whole datagram; a short count or a negative error
        // becomes WR_FAIL.
        return link_->Send(end, data, len) == int(len) ? WR_SUCCESS : WR_FAIL;
    }

    bool bad() const { return bad_; }

private:
    // Fills the send window from sent_ on. Send may take only part of a chunk; the pattern depends
    // on the offset alone, so nothing is kept for a retry. If 3000 of 8192 bytes are taken, the
    // next chunk is built from byte 3000.
    void Write() {
        char chunk[8192];
        while (sent_ < total_) {
            // The last chunk is cut to what remains: 20000 bytes go as 8192, 8192 and 3616.
            const size_t n = std::min(sizeof chunk, total_ - sent_);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = char((sent_ + i) * 31 + 7);
            const int taken = tcp_[0]->Send(chunk, n);
            if (taken <= 0)
                return;  // the window is full: OnTcpWriteable comes
            sent_ += size_t(taken);
        }
    }
    // Arms the timer for the moment the end next wants its clock. When GetNextClock returns false,
    // no new timer is set.
    void Reschedule(int end) {
        long timeout = 0;
        if (!tcp_[end]->GetNextClock(uint32_t(talk_base::TimeMs()), timeout))
            return;
        // Removes this end's earlier timer, so that packets do not pile up a timer each; the id
        // keeps the other end's timer in place.
        worker_->Clear(this, uint32_t(end));
        // A deadline already past gives a negative timeout, which becomes a message due at once.
        worker_->PostDelayed(int(std::max(0L, timeout)), this, uint32_t(end));
    }

    talk_base::Thread* worker_;
    Link* link_;
    std::unique_ptr<cricket::PseudoTcp> tcp_[2];
    size_t total_;
    // Bytes the pseudo-TCP at end 0 has accepted, which may be more than end 1 has read so far.
    size_t sent_ = 0;
    size_t received_ = 0;
    bool bad_ = false;
    // Guards done_ and end_, which the worker writes and the thread in Run reads.
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::chrono::steady_clock::time_point start_, end_;
};

// Two of our channels, their candidates handed over directly.
class OurLink : public Link, public sigslot::has_slots<> {
public:
    explicit OurLink(talk_base::Thread* worker) : worker_(worker), allocator_(nullptr) {}
    ~OurLink() override {
        // The channels' sockets and callbacks live in the worker's loop, so the channels are
        // destroyed there, not on the thread that drops the link.
        RunOn(worker_, [this] {
            for (auto& c : channels_)
                c.reset();
        });
    }
    // Makes both channels; true once both are writable (bounded, 20 s).
    bool Start() {
        RunOn(worker_, [this] {
            for (int i = 0; i < 2; ++i) {
                channels_[i].reset(new cricket::P2PTransportChannel("data", "bench", &allocator_));
                channels_[i]->set_local_addresses({"127.0.0.1"});
                channels_[i]->SignalRequestSignaling.connect(this, &OurLink::OnRequest);
                channels_[i]->SignalCandidateReady.connect(this, &OurLink::OnCandidate);
                channels_[i]->SignalReadPacket.connect(this, &OurLink::OnPacket);
                channels_[i]->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1);
            }
            // A second loop, because OnCandidate passes each candidate to the other channel: both
            // must exist, with their signals connected, before either starts.
            for (auto& c : channels_)
                c->Connect();
        });
        // 400 polls, 50 ms apart, make the 20 s. The state is read on the worker, where the
        // channels change it.
        for (int i = 0; i < 400; ++i) {
            bool up = false;
            RunOn(worker_, [&] {
                up = channels_[0]->writable() && channels_[1]->writable() &&
                     channels_[0]->best_connection() && channels_[1]->best_connection();
            });
            if (up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int Send(int end, const char* data, size_t len) override {
        return channels_[end]->SendPacket(data, len);
    }

private:
    // Both channels are in this process, so there is no signaling to set up and the request is
    // answered at once.
    void OnRequest(cricket::TransportChannelImpl* c) { c->OnSignalingReady(); }
    void OnCandidate(cricket::TransportChannelImpl* c, const cricket::Candidate& candidate) {
        if (candidate.protocol() != "udp")
            return;  // the UDP route, as the libnice agents have
        (c == channels_[0].get() ? channels_[1] : channels_[0])->OnCandidate(candidate);
    }
    void OnPacket(cricket::TransportChannel* c, const char* data, size_t len) {
        // The channel that raised the signal is the receiving end. Packets can come while no
        // Transfer is attached, and calling an empty std::function would throw.
        if (receive)
            receive(c == channels_[0].get() ? 0 : 1, data, len);
    }

    talk_base::Thread* worker_;
    cricket::BasicPortAllocator allocator_;
    std::unique_ptr<cricket::P2PTransportChannel> channels_[2];
};

// Two libnice agents in Google mode on their own GLib loop; packets hop to the worker.
class NiceLink : public Link, public talk_base::MessageHandler {
public:
    explicit NiceLink(talk_base::Thread* worker) : worker_(worker) {
        // A context of its own keeps the agents' sockets and timers on loop_thread_ and off GLib's
        // default context.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        loop_thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~NiceLink() override {
        worker_->Clear(this);
        // The agents are detached and released on the loop that serves them; a null callback ends
        // the delivery to OnReceive. An agent that Start never made is still null and is skipped.
        Invoke([this] {
            for (int i = 0; i < 2; ++i) {
                if (agents_[i]) {
                    nice_agent_attach_recv(agents_[i], streams_[i], 1, context_, nullptr, nullptr);
                    g_object_unref(agents_[i]);
                    agents_[i] = nullptr;
                }
            }
        });
        // Only after the Invoke above, which needs a running loop to get its function done. The
        // join comes before the unrefs because the thread uses both objects until it ends.
        g_main_loop_quit(loop_);
        loop_thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    // Works in two rounds: both agents gather their candidates, then each gets the other's
    // credentials and candidates. False when gathering takes over 10 s or the connection after it
    // over 20 s.
    bool Start() {
        Invoke([this] {
            for (int i = 0; i < 2; ++i) {
                agents_[i] = nice_agent_new(context_, NICE_COMPATIBILITY_GOOGLE);
                // Only agent 0 is controlling, since ICE wants one controlling and one controlled
                // side.
                g_object_set(agents_[i], "upnp", FALSE, "controlling-mode", i == 0, nullptr);
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agents_[i], &address);
                streams_[i] = nice_agent_add_stream(agents_[i], 1);
                g_signal_connect(agents_[i], "component-state-changed", G_CALLBACK(&OnState), this);
                g_signal_connect(agents_[i], "candidate-gathering-done", G_CALLBACK(&OnGathered),
                                 this);
                // The callback gets a single user pointer, so a Side carries both the link and the
                // number of the end. It is attached, like the signals, before gathering starts, so
                // no early event is missed.
                nice_agent_attach_recv(agents_[i], streams_[i], 1, context_, &OnReceive,
                                       new Side{this, i});
            }
            for (int i = 0; i < 2; ++i)
                nice_agent_gather_candidates(agents_[i], streams_[i]);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return gathered_ == 2; }))
            return false;
        // Must be released before the Invoke: OnState and OnGathered take this mutex on the loop
        // thread, and waiting for that thread while holding it could deadlock.
        lock.unlock();
        Invoke([this] {
            for (int i = 0; i < 2; ++i) {
                const int other = 1 - i;
                gchar* ufrag = nullptr;
                gchar* pwd = nullptr;
                nice_agent_get_local_credentials(agents_[other], streams_[other], &ufrag, &pwd);
                nice_agent_set_remote_credentials(agents_[i], streams_[i], ufrag, pwd);
                // libnice hands these strings and the candidate list below to the caller, who
                // frees them.
                g_free(ufrag);
                g_free(pwd);
                GSList* locals =
                    nice_agent_get_local_candidates(agents_[other], streams_[other], 1);
                nice_agent_set_remote_candidates(agents_[i], streams_[i], 1, locals);
                g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
            }
        });
        lock.lock();
        // ready_ is counted under the mutex, so an agent that became ready before this wait began
        // still counts.
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_ == 2; });
    }
    int Send(int end, const char* data, size_t len) override {
        const gint sent = nice_agent_send(agents_[end], streams_[end], 1, guint(len), data);
        return sent;
    }
    // Runs on the worker and finishes what OnReceive began. The message data belongs to this
    // handler, which deletes it even when nobody receives.
    void OnMessage(talk_base::Message* msg) override {
        auto* packet = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
        if (receive)
            receive(int(msg->message_id), packet->data().data(), packet->data().size());
        delete packet;
    }

private:
    struct Side {
        NiceLink* link;
        int end;
    };
    // Runs on the loop thread. The buffer is libnice's, so the bytes are copied, with their length
    // because they may contain zeros, and posted to the worker, where the pseudo-TCP runs. That
    // copy and thread hop count in this link's measured time.
    static void OnReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
        Side* side = static_cast<Side*>(data);
        side->link->worker_->Post(
            side->link, uint32_t(side->end),
            new talk_base::TypedMessageData<std::string>(std::string(buf, len)));
    }
    static void OnState(NiceAgent*, guint, guint, guint state, gpointer data) {
        NiceLink* link = static_cast<NiceLink*>(data);
        if (state == NICE_COMPONENT_STATE_READY) {
            std::lock_guard<std::mutex> lock(link->mutex_);
            ++link->ready_;
            link->cv_.notify_all();
        }
    }
    static void OnGathered(NiceAgent*, guint, gpointer data) {
        NiceLink* link = static_cast<NiceLink*>(data);
        std::lock_guard<std::mutex> lock(link->mutex_);
        ++link->gathered_;
        link->cv_.notify_all();
    }
    // Runs `fn` on the agents' loop and returns once it has finished, so `call` can live on this
    // stack and `fn` may capture the caller's locals.
    void Invoke(std::function<void()> fn) {
        struct Call {
            std::function<void()> fn;
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        } call;
        call.fn = std::move(fn);
        g_main_context_invoke(
            context_,
            [](gpointer p) -> gboolean {
                Call* c = static_cast<Call*>(p);
                c->fn();
                // Notifying under the lock keeps the waiter from returning, and its stack frame
                // from going, while `c` is still in use.
                std::lock_guard<std::mutex> lock(c->mutex);
                c->done = true;
                c->cv.notify_all();
                // Makes it run once; a repeat would use a frame that is gone.
                return G_SOURCE_REMOVE;
            },
            &call);
        // Locked only now, because GLib may run the function directly on this thread when it can
        // take the context, and the function locks the same mutex.
        std::unique_lock<std::mutex> lock(call.mutex);
        call.cv.wait(lock, [&call] { return call.done; });
    }

    talk_base::Thread* worker_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread loop_thread_;
    NiceAgent* agents_[2] = {nullptr, nullptr};
    guint streams_[2] = {0, 0};
    // Guards gathered_ and ready_, which the loop thread counts up while Start waits.
    std::mutex mutex_;
    std::condition_variable cv_;
    int gathered_ = 0;
    int ready_ = 0;
};

// MB/s of moving `bytes` over a fresh link of the kind (ours: our transport); the best of
// `repeats` runs. 0 when a run failed.
inline double Measure(bool ours, size_t bytes, int repeats) {
    InstallPlainThreadStarter();
    double best = 0;
    for (int r = 0; r < repeats; ++r) {
        // Declared outside the block below, since the destructors of the link and the transfer
        // still need the worker; it stops only after both are gone.
        talk_base::Thread worker;
        worker.Start();
        double seconds = -1;
        bool bad = false;
        {
            std::unique_ptr<Link> link;
            bool up;
            if (ours) {
                auto* l = new OurLink(&worker);
                // Owned before Start, so a link that does not come up is still destroyed on the
                // early return.
                link.reset(l);
                up = l->Start();
            } else {
                auto* l = new NiceLink(&worker);
                link.reset(l);
                up = l->Start();
            }
            if (!up) {
                fprintf(stderr, "%s: the link did not come up\n", ours ? "ours" : "libnice");
                return 0;
            }
            {
                Transfer transfer(&worker, link.get(), bytes);
                seconds = transfer.Run(120);
                bad = transfer.bad();
                // The link delivers on the worker: it stops there before the transfer goes.
                RunOn(&worker, [&] {
                    // Both steps run in one call on the worker, so no packet can arm a new timer
                    // between them.
                    link->receive = nullptr;
                    worker.Clear(&transfer);
                });
            }
        }
        worker.Stop();
        if (seconds <= 0 || bad) {
            fprintf(stderr, "%s: %s\n", ours ? "ours" : "libnice",
                    bad ? "the bytes differ" : "the transfer did not end");
            return 0;
        }
        // The highest rate wins, in units of 10^6 bytes: 8388608 bytes in 0.5 s give about 16.8
        // MB/s.
        best = std::max(best, double(bytes) / 1e6 / seconds);
    }
    return best;
}

}  // namespace transport_bench
