// The byte channels of a session: a data channel keeps two send lists of frames (the priority
// list is drained first) for the worker that pumps them into the channel's pseudo-TCP stream,
// and hands received bytes to its receive callback. CVR_MultiChannel is the "data" channel,
// whose frames carry sub-streams (multichannel.h).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "compat/jingle/portable/criticalsection.h"
#include "compat/jingle/portable/thread.h"
#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/media/portable/multichannel.h"
#include "session/cvr/portable/callback_adapt.h"

namespace cricket {

class CVR_MediaEngine;

// One queued frame: a C-heap block (malloc) and its length.
struct ControlData {
    int len;
    void* buf;
};

class ControlMediaChannel : public CVR_BaseChannel, public talk_base::MessageHandler {
public:
    virtual void Disconnect() = 0;
    virtual void OnDataReceived(const void* data, int len) = 0;
    virtual void SetReceiveCallback(CVR_CallBackAdapt* callback) = 0;
    virtual void SetMtuCallback(CVR_CallBackAdapt* callback) = 0;
    virtual int GetNextFrame(void** buffer) = 0;
};

class CVR_DataChannel : public ControlMediaChannel {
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

protected:
    // Called with the channel lock held after a frame was queued: the worker pumps.
    virtual void WakeWorker() {}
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
};

// The video-receive channel of the client: it never sends.
class CVR_DataChannel_VideoRecv : public CVR_DataChannel {
public:
    using CVR_DataChannel::CVR_DataChannel;
    // Frees the block and returns 0.
    int Write(const void* data, int len) override;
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
