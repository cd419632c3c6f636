// The byte channels of a session: a data channel keeps two send lists of frames (the priority
// list is drained first) for its worker, StreamSenderReceiver, which pumps them into the
// channel's pseudo-TCP stream a segment per message and takes received bytes out of it: pushed
// to the receive callback when one is set, else pulled by a blocking exact Read.
// CVR_MultiChannel is the "data" channel, whose frames carry sub-streams (multichannel.h).
//
// Threads: Enqueue from any thread; Connect and the destructor on the signalling thread;
// pumping and push-mode reading only on the worker; Read on the reader's own thread. The worker
// is a talk_base::Thread started through the process-wide starter (CreateThread in the
// programs) at normal priority.
// A blocked reader is woken by its stream's close, whose last steps (the pseudo-TCP channel's
// destroy, and for the "data" channel the closing of its sub-streams) run as messages on the
// signalling thread: code on that thread must never wait for a reader to return.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/stream.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/base/portable/callback_adapt.h"
#include "session/cvr/base/portable/closable_event.h"
#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/media/portable/multichannel.h"

namespace cricket {

class CVR_DataChannel;
class CVR_MediaEngine;
class PseudoTcpChannel;
class Session;
class Video_PseudoTcpChannel;

// One queued frame: a C-heap block (malloc) and its length.
struct ControlData {
    int len;
    void* buf;
};

class ControlMediaChannel : public CVR_BaseChannel, public talk_base::MessageHandler {
public:
    virtual void Connect(Session* session, talk_base::Thread* signaling_thread,
                         const std::string& content_name) = 0;
    virtual void Disconnect() = 0;
    virtual void OnDataReceived(const void* data, int len) = 0;
    virtual void SetReceiveCallback(CVR_CallBackAdapt* callback) = 0;
    virtual void SetMtuCallback(CVR_CallBackAdapt* callback) = 0;
    virtual int GetNextFrame(void** buffer) = 0;
};

// The worker of one connected data channel.
class StreamSenderReceiver : public talk_base::Thread,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots<> {
public:
    static constexpr size_t kReadBufferSize = 262144;
    static constexpr uint32_t kMsgPump = 0;

    // Starts the thread at once (see IsRunning).
    StreamSenderReceiver(CVR_DataChannel* channel, talk_base::Thread* notify_thread, int value);
    ~StreamSenderReceiver() override;

    bool IsRunning() const { return running_; }
    // Push mode: received bytes go to the channel's receive callback as they arrive.
    void SetPushMode() { pull_ = false; }
    void SetStream(bool writable, talk_base::StreamInterface* stream);
    // Stops pumping, wakes a blocked reader (which returns 0) and drops queued messages.
    void Stop();
    // Exactly len bytes from the stream into buf; len, or 0 when there is no stream or it
    // closed (or failed) first. One reader at a time.
    int ReadFully(void* buf, int len);

    void OnStreamEvent(talk_base::StreamInterface* stream, int events, int error);
    void OnMessage(talk_base::Message* msg) override;

private:
    std::atomic<int> pending_read_{0};
    std::atomic<bool> pull_{true};
    CVR_DataChannel* channel_;
    std::atomic<talk_base::StreamInterface*> stream_{nullptr};
    talk_base::Thread* notify_thread_;
    ClosableEvent readable_;
    talk_base::CriticalSection read_lock_;
    std::atomic<bool> closed_{false};
    std::unique_ptr<char[]> read_buffer_;
    void* frame_ = nullptr;
    int frame_remaining_ = 0;
    int frame_offset_ = 0;
    std::atomic<bool> writable_{false};
    int value_;
    bool running_ = false;
};

class CVR_DataChannel : public ControlMediaChannel, public sigslot::has_slots<> {
public:
    // A list holding this many frames refuses the next one.
    static constexpr size_t kMaxListFrames = 101;
    // Message id of the worker's stream-closed message.
    static constexpr uint32_t kMsgStreamClosed = 1;

    CVR_DataChannel(const std::string& name, int value, CVR_MediaEngine* engine);
    ~CVR_DataChannel() override;

    // Queues `data` (a C-heap block the channel then owns) on the normal list; len, or 0 when
    // the list refused it (the block is then freed).
    int Write(const void* data, int len) override;
    // The exact, blocking read of the connected stream; 0 while not connected.
    int Read(void* buf, int len) override;
    // Binds the channel to its session's transport for the content; frames queued before are
    // dropped. The connected stream holds an engine reference until it closes.
    void Connect(Session* session, talk_base::Thread* signaling_thread,
                 const std::string& content_name) override;
    void Disconnect() override;
    void OnDataReceived(const void* data, int len) override;
    void SetReceiveCallback(CVR_CallBackAdapt* callback) override;
    void SetMtuCallback(CVR_CallBackAdapt* callback) override;
    // The oldest frame of the priority list, else of the normal list; the caller owns the block.
    // 0 with both lists empty.
    int GetNextFrame(void** buffer) override;
    void OnMessage(talk_base::Message* msg) override;

    int Enqueue(void* buf, int len, bool priority);
    // Frames the payload (a C-heap block, freed here) under the sub-stream id: sub-stream 3 on
    // the priority list, any other on the normal list. The frame's length, or 0 when refused.
    int SendFramed(int sub_id, void* buf, int len);
    void OnMtu(int mtu);

    const std::string& name() const { return name_; }
    CVR_MediaEngine* engine() const { return engine_; }
    int value() const { return value_; }
    size_t queued(bool priority);
    // For tests: the worker and the pseudo-TCP channel (null until Connect).
    StreamSenderReceiver* worker();
    PseudoTcpChannel* pseudo_tcp();

protected:
    void ClearLists();

    talk_base::CriticalSection lock_;

private:
    std::deque<ControlData> normal_, priority_;
    CVR_CallBackAdapt* receive_callback_ = nullptr;
    CVR_CallBackAdapt* mtu_callback_ = nullptr;
    std::string name_;
    int value_;
    int mtu_ = 0;
    CVR_MediaEngine* engine_;
    StreamSenderReceiver* worker_ = nullptr;
    PseudoTcpChannel* pseudo_tcp_ = nullptr;
    // Where the stream's end is posted to this channel (the signalling thread of Connect).
    talk_base::Thread* notify_thread_ = nullptr;
};

// The video-receive channel of the client: it never sends.
class CVR_DataChannel_VideoRecv : public CVR_DataChannel {
public:
    using CVR_DataChannel::CVR_DataChannel;
    ~CVR_DataChannel_VideoRecv() override;
    // Frees the block and returns 0.
    int Write(const void* data, int len) override;
    // The blocking exact read of its video pseudo-TCP channel; 0 before Connect or once closed.
    int Read(void* buf, int len) override;
    void Connect(Session* session, talk_base::Thread* signaling_thread,
                 const std::string& content_name) override;

private:
    std::atomic<Video_PseudoTcpChannel*> video_tcp_{nullptr};
};

// The "data" channel: its received stream is cut into sub-stream frames by its remap.
class CVR_MultiChannel : public CVR_DataChannel {
public:
    CVR_MultiChannel(const std::string& name, int value, CVR_MediaEngine* engine);
    ~CVR_MultiChannel() override;

    void RegisterSubstreamCallback(int sub_id, CVR_CallBackAdapt* callback);
    int ReadSubstream(int sub_id, void* buf, int len);
    void OnMessage(talk_base::Message* msg) override;
    DataChannelRemap* remap() { return remap_.get(); }

private:
    std::unique_ptr<DataChannelRemap> remap_;
};

}  // namespace cricket
