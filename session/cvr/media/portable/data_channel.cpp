#include "session/cvr/media/portable/data_channel.h"

#include <cstdlib>

#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/portable/library_log.h"

namespace cricket {

CVR_DataChannel::CVR_DataChannel(const std::string& name, int value, CVR_MediaEngine* engine)
    : name_(name), value_(value), engine_(engine) {}

CVR_DataChannel::~CVR_DataChannel() {
    talk_base::CritScope cs(&lock_);
    ClearLists();
}

void CVR_DataChannel::ClearLists() {
    for (auto* list : {&normal_, &priority_}) {
        for (ControlData& frame : *list) {
            std::free(frame.buf);
        }
        list->clear();
    }
}

int CVR_DataChannel::Write(const void* data, int len) {
    return Enqueue(const_cast<void*>(data), len, false);
}

int CVR_DataChannel::Read(void*, int) {
    return 0;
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
    WakeWorker();
    return len;
}

int CVR_DataChannel::SendFramed(int sub_id, void* buf, int len) {
    int frame_len = 0;
    uint8_t* frame = MakeMultiChannelFrame(sub_id, buf, len, &frame_len);
    std::free(buf);
    if (!frame) {
        return 0;
    }
    return Enqueue(frame, frame_len, sub_id == kSubstreamData);
}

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

void CVR_DataChannel::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == kMsgStreamClosed && engine_) {
        engine_->DestroyChannel(this);
    }
}

int CVR_DataChannel_VideoRecv::Write(const void* data, int) {
    std::free(const_cast<void*>(data));
    return 0;
}

CVR_MultiChannel::CVR_MultiChannel(const std::string& name, int value, CVR_MediaEngine* engine)
    : CVR_DataChannel(name, value, engine), remap_(new DataChannelRemap) {
    SetReceiveCallback(remap_.get());
}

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

void CVR_MultiChannel::OnMessage(talk_base::Message* msg) {
    if (msg->message_id == kMsgStreamClosed) {
        remap_->CloseAll();
    }
    CVR_DataChannel::OnMessage(msg);
}

}  // namespace cricket
