// The media layer's engine as the session code reaches it through the bridge: the call client
// hands this view out as its media engine, and nt_send/nt_recv get the engine's own results.
#pragma once

#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/nt_bridge.h"

class CVR_MediaEngineView : public cricket::SessionMediaEngine {
public:
    explicit CVR_MediaEngineView(cricket::CVR_MediaEngine* engine) : engine_(engine) {}

    int ReceiveData(int type, void* buffer, int length) override {
        return engine_->ReceiveData(type, buffer, length);
    }
    int SendData(int type, void* heapBlock, int length) override {
        return engine_->SendData(type, heapBlock, length);
    }
    bool GetChannelInfo(int type, cricket::ChannelInfo* out) override {
        return engine_->GetChannelInfo(type, out);
    }
    bool SetChannelCallback(int type, cricket::CVR_CallBackAdapt* receiver) override {
        engine_->SetChannelCallback(type, receiver);
        return true;
    }

private:
    cricket::CVR_MediaEngine* engine_;
};
