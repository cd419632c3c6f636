// Stand-ins for the channel layer's tests: a media engine that counts the channels handed back
// to it, a control media channel that records what is asked of it, and a session whose
// transports, state and descriptions the test drives on one thread (its own worker and
// signalling thread, wrapped around the test's thread).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compat/jingle/portable/transportchannel.h"
#include "session/cvr/media/portable/channel_session.h"

#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"

namespace fake_media {

// Media engine whose create calls all return null, so by itself it never owns a channel; a
// subclass that makes channels has to override them. An override of Terminate or DestroyChannel
// that doesn't call this version leaves `terminated` and `destroyed` untouched.
class CountingEngine : public cricket::MediaEngine {
public:
    bool Init() override { return init_result; }
    void Terminate() override { terminated += 1; }
    int GetCapabilities() override { return 0; }
    cricket::SoundMediaChannel* CreateSoundChannel() override { return nullptr; }
    // A new key starts at zero, so the first handover gives 1 and a second one of the same pointer
    // gives 2. The pointer serves only as a key: the channel is neither used nor deleted here.
    void DestroyChannel(cricket::CVR_BaseChannel* channel) override { destroyed[channel] += 1; }
    cricket::VideoMediaChannel* CreateVideoChannel(cricket::SoundMediaChannel*) override {
        return nullptr;
    }
    cricket::ControlMediaChannel* CreateDataChannel(const std::string&) override { return nullptr; }
    bool SetHostMode(bool) override { return true; }
    bool SetOutputVolume(int level) override {
        volumes.push_back(level);
        return true;
    }

    // Returned by Init as it stands, so a test of a failing start clears it before Init runs.
    bool init_result = true;
    std::vector<int> volumes;
    int terminated = 0;
    std::map<cricket::CVR_BaseChannel*, int> destroyed;
};

class RecordingControlChannel : public cricket::ControlMediaChannel {
public:
    int Write(const void*, int len) override { return len; }
    int Read(void*, int) override { return 0; }
    // Keeps the raw pointers without owning them. Disconnect only adds to `calls` and leaves both
    // pointers set, so read `calls`, not the pointers, to learn whether the channel is still
    // connected.
    void Connect(cricket::Session* session, talk_base::Thread* signaling_thread,
                 const std::string& content_name) override {
        calls.push_back("connect " + content_name);
        connected_session = session;
        connected_thread = signaling_thread;
    }
    void Disconnect() override { calls.push_back("disconnect"); }
    void OnDataReceived(const void*, int) override {}
    void SetReceiveCallback(cricket::CVR_CallBackAdapt*) override {}
    void SetMtuCallback(cricket::CVR_CallBackAdapt*) override {}
    int GetNextFrame(void**) override { return 0; }
    void OnMessage(talk_base::Message*) override {}

    std::vector<std::string> calls;
    cricket::Session* connected_session = nullptr;
    talk_base::Thread* connected_thread = nullptr;
};

class ScriptedTransport : public cricket::TransportChannel {
public:
    ScriptedTransport(const std::string& name, const std::string& content)
        : cricket::TransportChannel(name, content) {}
    // Copies the bytes, so `sent` stays valid after the caller reuses its buffer. The whole packet
    // is stored even when `short_send` is on; only the result changes, e.g. 11 for a packet of 12
    // bytes.
    int SendPacket(const char* data, size_t len) override {
        sent.emplace_back(data, data + len);
        return short_send ? static_cast<int>(len) - 1 : static_cast<int>(len);
    }
    int SetOption(talk_base::Socket::Option option, int value) override {
        options.emplace_back(option, value);
        return 0;
    }
    int GetError() override { return 0; }
    // Hands out `report` and notes the thread that asked.
    bool GetConnectionInfos(cricket::ConnectionInfos* infos) override {
        // Guards `report` and `info_threads`, since the asking thread may not be the test's. A
        // test that touches either one while another thread may ask must hold this lock too.
        std::lock_guard<std::mutex> hold(info_lock);
        info_threads.push_back(talk_base::Thread::Current());
        *infos = report;
        // An empty report means failure, yet `infos` has already been overwritten with it.
        return !report.empty();
    }
    void MakeWritable(bool writable) { set_writable(writable); }
    // Listeners get a pointer into `bytes`, so one that needs the packet after the signal returns
    // must copy it.
    void Receive(const std::string& bytes) { SignalReadPacket(this, bytes.data(), bytes.size()); }

    std::vector<std::string> sent;
    std::vector<std::pair<talk_base::Socket::Option, int>> options;
    bool short_send = false;
    std::mutex info_lock;
    cricket::ConnectionInfos report;
    std::vector<talk_base::Thread*> info_threads;
};

class ScriptedSession : public cricket::Session {
public:
    explicit ScriptedSession(talk_base::Thread* thread) : thread_(thread) {}
    talk_base::Thread* signaling_thread() override { return thread_; }
    talk_base::Thread* worker_thread() override { return thread_; }
    bool initiator() const override { return true; }
    cricket::TransportChannel* CreateChannel(const std::string& content,
                                             const std::string& name) override {
        // The key is content first, e.g. "audio/rtp" for content "audio" and name "rtp", while the
        // transport's constructor takes the name first. Asking again for the same key deletes the
        // earlier transport, so pointers to it dangle, and `made` lists the key twice.
        auto& slot = channels[content + "/" + name];
        slot.reset(new ScriptedTransport(name, content));
        made.push_back(content + "/" + name);
        return slot.get();
    }
    // Logs the request even when no such transport exists; the erase then does nothing. Otherwise
    // the erase deletes the transport.
    void DestroyChannel(const std::string& content, const std::string& name) override {
        destroyed.push_back(content + "/" + name);
        channels.erase(content + "/" + name);
    }
    State state() const override { return state_; }
    const cricket::SessionDescription* local_description() const override { return local; }
    const cricket::SessionDescription* remote_description() const override { return remote; }
    // Moves to the state and tells the channels.
    void Enter(State state) {
        // Set before the signal so that a listener calling state() sees the new value. Nothing
        // compares old and new: entering the same state twice signals twice.
        state_ = state;
        SignalState(this, state);
    }
    // Looks up with find, not the index operator, so asking for an unknown key returns null and
    // adds no empty entry to `channels`.
    ScriptedTransport* Find(const std::string& key) {
        auto it = channels.find(key);
        return it == channels.end() ? nullptr : it->second.get();
    }

    std::map<std::string, std::unique_ptr<ScriptedTransport>> channels;
    std::vector<std::string> made, destroyed;
    // Descriptions belong to the test, which must keep them alive while the session can hand them
    // out. Set them before Enter if listeners of the state signal are to see them.
    const cricket::SessionDescription* local = nullptr;
    const cricket::SessionDescription* remote = nullptr;

private:
    talk_base::Thread* thread_;
    State state_ = STATE_INIT;
};

}  // namespace fake_media
