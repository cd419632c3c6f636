/*
 * Carries data between a channel's callers and a pseudo-TCP stream. Outgoing buffers wait in a
 * normal or a priority list; each arrival posts a pump to the worker thread, which takes frames
 * through GetNextFrame and writes them as the stream accepts them. Incoming bytes go to the
 * receive callback or to a caller blocked in ReadFully, depending on whether a callback was set
 * before Connect. The channel lock guards the lists and the worker pointer, so nothing may block
 * or join the worker while holding it. A closed stream is reported to the notify thread, where the
 * channel is handed back to the engine.
 */
#include "session/cvr/media/portable/data_channel.h"

#include <algorithm>
#include <cstdlib>

#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/pseudotcp_channel.h"

namespace cricket {

namespace {
constexpr unsigned kWaitForever = 0xFFFFFFFFu;
}  // namespace

// ---------------------------------------------------------------------------------------------
// The worker.

StreamSenderReceiver::StreamSenderReceiver(CVR_DataChannel* channel,
                                           talk_base::Thread* notify_thread, int value)
    : channel_(channel),
      notify_thread_(notify_thread),
      read_buffer_(new char[kReadBufferSize]),
      value_(value) {
    // The event must exist before the thread starts and stream events can use it.
    readable_.Create();
    running_ = Start();
}

// Stop here is the class's own, which only halts the pumping; the qualified call below ends the
// thread. Messages are cleared once more after the join, because a pump may have been posted in
// between, and only then can a half-sent frame be freed.
StreamSenderReceiver::~StreamSenderReceiver() {
    readable_.Close();
    Stop();
    talk_base::Thread::Stop();  // joins the thread
    Clear(this);
    std::free(frame_);
}

// A null stream leaves the current one in place, so SetStream(false, nullptr) just stops writing.
// The stream is stored before its events are connected, so a pump they cause finds it. The closing
// pump sends frames queued before the stream was there.
void StreamSenderReceiver::SetStream(bool writable, talk_base::StreamInterface* stream) {
    writable_.store(writable);
    if (stream) {
        stream_.store(stream);
        stream->SignalEvent.connect(this, &StreamSenderReceiver::OnStreamEvent);
    }
    if (writable) {
        Post(this, kMsgPump);
    }
}

void StreamSenderReceiver::Stop() {
    writable_.store(false);
    readable_.Close();
    Clear(this);
}

// Every message is a pump, whatever its id. A surplus one does no harm: it finds no frame or a
// blocked stream and returns.
void StreamSenderReceiver::OnMessage(talk_base::Message*) {
    // One frame segment per message, so a large frame never holds up other work here.
    if (!writable_.load()) {
        return;
    }
    talk_base::StreamInterface* stream = stream_.load();
    if (!stream) {
        return;
    }
    // A frame under way is finished before another is fetched, so a priority frame never lands in
    // the middle of a normal one.
    if (!frame_) {
        int len = channel_->GetNextFrame(&frame_);
        // Nothing is queued: the chain of pumps ends here, and the next Enqueue starts it again.
        if (len < 1) {
            std::free(frame_);
            frame_ = nullptr;
            return;
        }
        frame_remaining_ = len;
        frame_offset_ = 0;
    }
    size_t written = 0;
    talk_base::StreamResult result = stream->Write(static_cast<char*>(frame_) + frame_offset_,
                                                   size_t(frame_remaining_), &written, nullptr);
    if (result != talk_base::SR_SUCCESS) {
        return;  // blocked (the write event resumes) or failed: the frame is kept
    }
    // If 600 of 1000 bytes were taken, the offset becomes 600 and 400 remain for the next pump.
    if (int(written) < frame_remaining_) {
        frame_offset_ += int(written);
        frame_remaining_ -= int(written);
    } else {
        std::free(frame_);
        frame_ = nullptr;
        frame_remaining_ = 0;
        frame_offset_ = 0;
    }
    Post(this, kMsgPump);
}

void StreamSenderReceiver::OnStreamEvent(talk_base::StreamInterface* stream, int events, int) {
    using namespace talk_base;
    // A bare write event ends at the SE_READ test below; open, read and write together also go on
    // to the read.
    if (events == SE_WRITE || events == (SE_OPEN | SE_READ | SE_WRITE)) {
        Post(this, kMsgPump);
    }
    // The flag is set before the event is closed, so a reader that wakes sees it and gives up. The
    // channel is not torn down from here, because its destructor deletes this object; the notify
    // thread does it on receiving the message.
    if (events == SE_CLOSE) {
        closed_.store(true);
        readable_.Close();
        if (notify_thread_) {
            notify_thread_->Post(channel_, CVR_DataChannel::kMsgStreamClosed,
                                 new TypedMessageData<StreamSenderReceiver*>(this));
        }
        Stop();
        return;
    }
    if (!(events & SE_READ)) {
        return;
    }
    // In pull mode the bytes stay in the stream for ReadFully, which does the reading on its
    // caller's thread.
    if (pull_.load()) {
        readable_.Set();
        return;
    }
    int pending = pending_read_.load();
    size_t want = pending > 0 ? size_t(pending) : kReadBufferSize;
    size_t got = 0;
    if (stream->Read(read_buffer_.get(), std::min(want, kReadBufferSize), &got, nullptr) ==
            SR_SUCCESS &&
        got > 0) {
        channel_->OnDataReceived(read_buffer_.get(), int(got));
    }
}

// Blocks until exactly len bytes have arrived and returns len, or returns 0 when there is no
// stream or it closes; a partial count is never reported, even if some bytes are already in buf.
// The read lock keeps two readers from splitting one message between them.
int StreamSenderReceiver::ReadFully(void* buf, int len) {
    talk_base::StreamInterface* stream = stream_.load();
    if (!stream || len <= 0) {
        return 0;
    }
    talk_base::CritScope cs(&read_lock_);
    if (closed_.load()) {
        return 0;
    }
    char* out = static_cast<char*>(buf);
    pending_read_.store(len);
    for (;;) {
        size_t got = 0;
        int error = 0;
        talk_base::StreamResult result =
            stream->Read(out, size_t(pending_read_.load()), &got, &error);
        if (result == talk_base::SR_SUCCESS) {
            out += got;
            // fetch_sub gives the count before the subtraction. For 12 bytes arriving as 5 and 7,
            // the first pass sees 12 against 5 and goes on; the second sees 7 against 7 and is
            // done.
            if (pending_read_.fetch_sub(int(got)) == int(got)) {
                return len;
            }
            continue;  // more may be there already: read until the stream blocks
        }
        // Blocked, or not open yet (or failed: then its close event follows): wait.
        if (!readable_.Wait(kWaitForever) || closed_.load()) {
            pending_read_.store(0);
            return 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The channel.

CVR_DataChannel::CVR_DataChannel(const std::string& name, int value, CVR_MediaEngine* engine)
    : name_(name), value_(value), engine_(engine) {}

// Both pointers are cleared under the lock first, so Enqueue and Read find no worker from then on.
// The pseudo-TCP channel forgets the worker thread before that thread is deleted, and is itself
// deleted after the join, since the worker may be writing to its stream until then.
CVR_DataChannel::~CVR_DataChannel() {
    StreamSenderReceiver* worker;
    PseudoTcpChannel* pseudo_tcp;
    {
        talk_base::CritScope cs(&lock_);
        worker = worker_;
        worker_ = nullptr;
        pseudo_tcp = pseudo_tcp_;
        pseudo_tcp_ = nullptr;
    }
    if (pseudo_tcp) {
        pseudo_tcp->ForgetStreamThread();
    }
    if (worker) {
        worker->SetStream(false, nullptr);
        worker->Stop();
        delete worker;  // joined without the channel lock: the worker takes it for its frames
    }
    {
        talk_base::CritScope cs(&lock_);
        ClearLists();
    }
    delete pseudo_tcp;
    // A stream end posted by the worker and not yet run must not reach a deleted channel.
    if (notify_thread_) {
        notify_thread_->Clear(this);
    }
}

// Works once per channel: a second call returns at once, even if the first failed to connect.
// After a failure the worker exists without a stream, so reads give 0 and frames stay queued.
void CVR_DataChannel::Connect(Session* session, talk_base::Thread* signaling_thread,
                              const std::string& content_name) {
    talk_base::CritScope cs(&lock_);
    if (worker_) {
        return;  // connected once already
    }
    // Frames queued before the connect are freed here, not sent.
    ClearLists();
    notify_thread_ = signaling_thread;
    worker_ = new StreamSenderReceiver(this, signaling_thread, value_);
    // The mode is chosen here alone; SetReceiveCallback does not switch a running worker, so the
    // callback has to be set before Connect.
    if (receive_callback_) {
        worker_->SetPushMode();
    }
    pseudo_tcp_ = new PseudoTcpChannel(worker_, session, this);
    pseudo_tcp_->SignalMtu.connect(this, &CVR_DataChannel::OnMtu);
    if (engine_) {
        engine_->AddRef(this);
    }
    if (pseudo_tcp_->Connect(content_name)) {
        worker_->SetStream(true, pseudo_tcp_->GetStream());
    }
}

StreamSenderReceiver* CVR_DataChannel::worker() {
    talk_base::CritScope cs(&lock_);
    return worker_;
}

PseudoTcpChannel* CVR_DataChannel::pseudo_tcp() {
    talk_base::CritScope cs(&lock_);
    return pseudo_tcp_;
}

// The caller holds the lock. Buffers are released with free, so they must come from malloc.
void CVR_DataChannel::ClearLists() {
    for (auto* list : {&normal_, &priority_}) {
        for (ControlData& frame : *list) {
            std::free(frame.buf);
        }
        list->clear();
    }
}

// Takes the buffer over despite the const: it must come from malloc, and the caller may not touch
// it afterwards, whatever is returned.
int CVR_DataChannel::Write(const void* data, int len) {
    return Enqueue(const_cast<void*>(data), len, false);
}

int CVR_DataChannel::Read(void* buf, int len) {
    StreamSenderReceiver* worker;
    {
        // The lock is dropped before reading, because ReadFully can block for long and the worker
        // needs the lock to fetch frames.
        talk_base::CritScope cs(&lock_);
        worker = worker_;
    }
    // The worker lives until the channel is deleted, which a reader's engine reference prevents.
    return worker ? worker->ReadFully(buf, len) : 0;
}

void CVR_DataChannel::Disconnect() {
    talk_base::CritScope cs(&lock_);
}

int CVR_DataChannel::Enqueue(void* buf, int len, bool priority) {
    talk_base::CritScope cs(&lock_);
    std::deque<ControlData>& list = priority ? priority_ : normal_;
    if (list.size() >= kMaxListFrames) {
        talk_base::TaggedLogMessage(
            talk_base::LS_WARNING, "CVR_DataChannel",
            "CVR_DataChannel: too much data in framelist, maybe channel isn't connected");
        std::free(buf);
        return 0;
    }
    list.push_back(ControlData{len, buf});
    // Posted under the lock, as the destructor takes the worker pointer under it before deleting
    // the worker.
    if (worker_) {
        worker_->Post(worker_, StreamSenderReceiver::kMsgPump);
    }
    return len;
}

// Frees buf even when no frame could be made. Frames of kSubstreamData go to the priority list,
// the rest to the normal one. The result is the framed length, not len, or 0 on failure.
int CVR_DataChannel::SendFramed(int sub_id, void* buf, int len) {
    int frame_len = 0;
    uint8_t* frame = MakeMultiChannelFrame(sub_id, buf, len, &frame_len);
    std::free(buf);
    if (!frame) {
        return 0;
    }
    return Enqueue(frame, frame_len, sub_id == kSubstreamData);
}

// Normal frames wait as long as a priority frame is queued. The buffer passes to the caller, who
// frees it.
int CVR_DataChannel::GetNextFrame(void** buffer) {
    talk_base::CritScope cs(&lock_);
    std::deque<ControlData>& list = !priority_.empty() ? priority_ : normal_;
    if (list.empty()) {
        *buffer = nullptr;
        return 0;
    }
    ControlData frame = list.front();
    list.pop_front();
    *buffer = frame.buf;
    return frame.len;
}

size_t CVR_DataChannel::queued(bool priority) {
    talk_base::CritScope cs(&lock_);
    return priority ? priority_.size() : normal_.size();
}

// The callback must use or copy the bytes within OnData, since the worker reuses its read buffer
// for the next event. Without a callback they are dropped.
void CVR_DataChannel::OnDataReceived(const void* data, int len) {
    CVR_CallBackAdapt* callback = receive_callback_;
    if (callback) {
        callback->data_ = const_cast<void*>(data);
        callback->len_ = len;
        callback->OnData();
    }
}

void CVR_DataChannel::SetReceiveCallback(CVR_CallBackAdapt* callback) {
    receive_callback_ = callback;
}

// A callback that comes after the MTU is known is told at once, so the order of the two does not
// matter; setting the same one again does not repeat the call.
void CVR_DataChannel::SetMtuCallback(CVR_CallBackAdapt* callback) {
    if (callback == mtu_callback_) {
        return;
    }
    mtu_callback_ = callback;
    if (callback && mtu_ > 0) {
        callback->value_ = mtu_;
        callback->OnData();
    }
}

void CVR_DataChannel::OnMtu(int mtu) {
    if (mtu <= 0) {
        return;
    }
    mtu_ = mtu;
    if (mtu_callback_) {
        mtu_callback_->value_ = mtu;
        mtu_callback_->OnData();
    }
}

// DestroyChannel has to stay the last step, as no member may be touched after it.
void CVR_DataChannel::OnMessage(talk_base::Message* msg) {
    delete msg->pdata;  // the handler owns a message's data
    msg->pdata = nullptr;
    if (msg->message_id == kMsgStreamClosed && engine_) {
        engine_->DestroyChannel(this);  // may delete this channel
    }
}

CVR_DataChannel_VideoRecv::~CVR_DataChannel_VideoRecv() {
    delete video_tcp_.exchange(nullptr);
}

// Sends nothing, but still frees the buffer to keep the ownership rule of the base Write.
int CVR_DataChannel_VideoRecv::Write(const void* data, int) {
    std::free(const_cast<void*>(data));
    return 0;
}

int CVR_DataChannel_VideoRecv::Read(void* buf, int len) {
    Video_PseudoTcpChannel* tcp = video_tcp_.load();
    return tcp ? tcp->Read(buf, len) : 0;
}

// Makes no worker and no send lists: Read goes straight to the pseudo-TCP channel. The pointer is
// stored before connecting, so a second call sees it and returns.
void CVR_DataChannel_VideoRecv::Connect(Session* session, talk_base::Thread*,
                                        const std::string& content_name) {
    talk_base::CritScope cs(&lock_);
    if (video_tcp_.load()) {
        return;
    }
    Video_PseudoTcpChannel* tcp = new Video_PseudoTcpChannel(session, this);
    video_tcp_.store(tcp);
    if (engine()) {
        engine()->AddRef(this);
    }
    tcp->Connect(content_name);
}

// Installing the remap here, before any Connect, is what puts the worker into push mode.
CVR_MultiChannel::CVR_MultiChannel(const std::string& name, int value, CVR_MediaEngine* engine)
    : CVR_DataChannel(name, value, engine), remap_(new DataChannelRemap) {
    SetReceiveCallback(remap_.get());
}

// The callback is removed first because remap_ is destroyed before the base destructor joins the
// worker.
CVR_MultiChannel::~CVR_MultiChannel() {
    SetReceiveCallback(nullptr);
    remap_->CloseAll();
}

void CVR_MultiChannel::RegisterSubstreamCallback(int sub_id, CVR_CallBackAdapt* callback) {
    remap_->RegisterCallback(sub_id, callback);
}

int CVR_MultiChannel::ReadSubstream(int sub_id, void* buf, int len) {
    return remap_->ReadSubstream(sub_id, buf, len);
}

// The substreams are closed before the base handler runs, since that may delete this object and
// remap_ with it.
void CVR_MultiChannel::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == kMsgStreamClosed) {
        remap_->CloseAll();
    }
    CVR_DataChannel::OnMessage(msg);
}

}  // namespace cricket
