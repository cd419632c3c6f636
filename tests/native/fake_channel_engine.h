// A media engine for the channel manager and the call: it makes recording media channels
// (control channels only for the names the real engine knows) and writes every step into a
// shared log that outlives it.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/jingle/portable/thread.h"
#include "tests/native/fake_media.h"
#include "tests/native/fake_rtp_media.h"

namespace fake_media {

struct EngineLog {
    std::vector<std::string> steps;
    std::vector<talk_base::Thread*> destroy_threads;  // where each channel was handed back
    std::vector<std::unique_ptr<cricket::CVR_BaseChannel>> made;
    std::string Name(cricket::CVR_BaseChannel* channel) {
        for (size_t i = 0; i < made.size(); ++i) {
            if (made[i].get() == channel) {
                return "#" + std::to_string(i);
            }
        }
        return "?";
    }
};

class MakingEngine : public fake_media::CountingEngine {
public:
    explicit MakingEngine(EngineLog* log) : log_(log) {}
    ~MakingEngine() override { log_->steps.push_back("engine deleted"); }
    void Terminate() override { log_->steps.push_back("terminate"); }
    cricket::SoundMediaChannel* CreateSoundChannel() override {
        return Make(new fake_media::RecordingSoundChannel, "sound");
    }
    cricket::VideoMediaChannel* CreateVideoChannel(cricket::SoundMediaChannel* paired) override {
        log_->steps.push_back(std::string("paired ") + (paired ? log_->Name(paired) : "none"));
        return Make(new fake_media::RecordingVideoChannel, "video");
    }
    cricket::ControlMediaChannel* CreateDataChannel(const std::string& name) override {
        if (name != "control" && name != "rvideo" && name != "data") {
            return nullptr;
        }
        return Make(new fake_media::RecordingControlChannel, name);
    }
    void DestroyChannel(cricket::CVR_BaseChannel* channel) override {
        log_->steps.push_back("destroy " + log_->Name(channel));
        log_->destroy_threads.push_back(talk_base::Thread::Current());
    }
    bool SetLocalRenderer(void* renderer) override {
        log_->steps.push_back(renderer ? "renderer set" : "renderer cleared");
        return renderer_result;
    }
    bool renderer_result = true;
    // Kinds ("sound", "video", "control", "rvideo", "data") this engine refuses to make.
    std::set<std::string> refuse;

private:
    template <class T>
    T* Make(T* channel, const std::string& what) {
        if (refuse.count(what)) {
            log_->steps.push_back("refuse " + what);
            delete channel;
            return nullptr;
        }
        log_->made.emplace_back(channel);
        log_->steps.push_back("make " + what + " " + log_->Name(channel));
        return channel;
    }
    EngineLog* log_;
};

}  // namespace fake_media
