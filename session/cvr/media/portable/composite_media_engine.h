// The default media engine: a voice part, a video part and a control part behind the engine
// interface. The null parts make no channels and do nothing; the engine made by
// MediaEngine::Create is CompositeMediaEngine<NullVoiceEngine, NullVideoEngine,
// NullControlEngine>.
#pragma once

#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "session/cvr/media/portable/media_engine.h"

namespace cricket {

// Fills the Voice slot of CompositeMediaEngine, which calls its parts by method name alone, so a
// replacement must offer these same methods. The setters answer true and CreateChannel answers
// null: an engine built on it initialises and accepts settings but gives no sound channel.
class NullVoiceEngine {
public:
    bool Init() { return true; }
    void Terminate() {}
    int GetCapabilities() { return 0; }
    SoundMediaChannel* CreateChannel() { return nullptr; }
    bool SetOptions(int) { return true; }
    bool SetSoundOption(int) { return true; }
    int GetInputLevel() { return 0; }
    bool SetOutputVolume(int) { return true; }
    void SetLogging(int, const char*) {}
};

// Fills the Video slot in the same way; the renderer arrives as void*, just as the engine
// interface passes it on.
class NullVideoEngine {
public:
    bool Init() { return true; }
    void Terminate() {}
    int GetCapabilities() { return 0; }
    VideoMediaChannel* CreateChannel(SoundMediaChannel*) { return nullptr; }
    bool SetOptions(int) { return true; }
    bool SetLocalMonitor(bool) { return true; }
    bool SetLocalRenderer(void*) { return true; }
    void SetLogging(int, const char*) {}
    // Nothing emits it.
    sigslot::signal1<bool> SignalCaptureResult;
};

// Fills the Control slot, which needs no Init, Terminate or capabilities: the composite asks it
// for channels and nothing else.
class NullControlEngine {
public:
    ControlMediaChannel* CreateChannel(const std::string&) { return nullptr; }
    // Nothing emits it.
    sigslot::signal1<bool> SignalControlResult;
};

// The parts are plain members, so each type must be default-constructible and lives exactly as
// long as the engine.
template <class Voice, class Video, class Control>
class CompositeMediaEngine : public MediaEngine {
public:
    // Voice starts first. When video then fails, voice is terminated again, so a failed Init
    // leaves no part started.
    bool Init() override {
        if (!voice_.Init()) {
            return false;
        }
        if (!video_.Init()) {
            voice_.Terminate();
            return false;
        }
        return true;
    }
    // Stops the parts in the reverse of Init's order.
    void Terminate() override {
        video_.Terminate();
        voice_.Terminate();
    }
    // Both parts share one set of bits: voice 1 and video 4, say, give 5.
    int GetCapabilities() override { return voice_.GetCapabilities() | video_.GetCapabilities(); }
    SoundMediaChannel* CreateSoundChannel() override { return voice_.CreateChannel(); }
    // The null parts make no channels, so with them there is none to give back.
    void DestroyChannel(CVR_BaseChannel*) override {}
    VideoMediaChannel* CreateVideoChannel(SoundMediaChannel* paired) override {
        return video_.CreateChannel(paired);
    }
    ControlMediaChannel* CreateDataChannel(const std::string& name) override {
        return control_.CreateChannel(name);
    }
    // Reaches no part: either mode is accepted.
    bool SetHostMode(bool) override { return true; }
    bool SetAudioOptions(int options) override { return voice_.SetOptions(options); }
    bool SetVideoOptions(int options) override { return video_.SetOptions(options); }
    bool SetSoundOption(int option) override { return voice_.SetSoundOption(option); }
    int GetInputLevel() override { return voice_.GetInputLevel(); }
    bool SetLocalMonitor(bool enable) override { return video_.SetLocalMonitor(enable); }
    bool SetLocalRenderer(void* renderer) override { return video_.SetLocalRenderer(renderer); }
    void SetVoiceLogging(int level, const char* filter) override {
        voice_.SetLogging(level, filter);
    }
    void SetVideoLogging(int level, const char* filter) override {
        video_.SetLogging(level, filter);
    }
    bool SetOutputVolume(int level) override { return voice_.SetOutputVolume(level); }

    // References into the engine, for settings or signals its interface does not carry; they end
    // with it.
    Voice& voice() { return voice_; }
    Video& video() { return video_; }
    Control& control() { return control_; }

private:
    Voice voice_;
    Video video_;
    Control control_;
};

typedef CompositeMediaEngine<NullVoiceEngine, NullVideoEngine, NullControlEngine>
    DefaultMediaEngine;

}  // namespace cricket
