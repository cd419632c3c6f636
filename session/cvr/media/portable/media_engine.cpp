/*
 * Creates the media channels, keeps track of them by reference count and routes data to them by
 * channel type. Two maps under lock_ carry the state: live_ holds every channel not yet deleted,
 * with its type, and channels_ names the current channel of each type. SendData and ReceiveData
 * look a channel up and take a reference under the lock, do the transfer without it and then give
 * the reference back, which may delete the channel. Callbacks are stored in the engine and handed
 * to channels as they are created, so they have to be set beforehand.
 */
#include "session/cvr/media/portable/media_engine.h"

#include <cstdlib>
#include <cstring>

#include "session/cvr/media/portable/composite_media_engine.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/media/portable/rtp_channels.h"

namespace cricket {

namespace {

// Only a control message of exactly this many bytes takes the enciphering branch of SendData.
constexpr int kControlMessageSize = 12;
// Size in bytes of the block allocated for the cipher's output, also passed to Encrypt as the room
// available.
constexpr int kCipherRoom = 16384;

}  // namespace

MediaEngine* MediaEngine::Create() {
    return new DefaultMediaEngine;
}

// Without a cipher argument the shared TheControlCipher() is used. The engine does not delete the
// cipher in its destructor, so one passed in has to outlive the engine.
CVR_MediaEngine::CVR_MediaEngine(bool host_mode, ControlCipher* cipher)
    : host_mode_(host_mode), cipher_(cipher ? cipher : &TheControlCipher()) {}

CVR_MediaEngine::~CVR_MediaEngine() {
    // Channels still live when the engine goes are deleted with it, whatever holds them.
    std::map<CVR_BaseChannel*, int> live;
    {
        talk_base::CritScope cs(&lock_);
        // Emptying both maps under the lock and deleting afterwards means that a release arriving
        // during the deletes finds nothing in live_ and returns without touching a channel.
        live.swap(live_);
        channels_.clear();
    }
    for (auto& entry : live) {
        delete entry.first;
    }
}

bool CVR_MediaEngine::SetOutputVolume(int level) {
    // A level out of range is refused rather than clamped, and the previous volume stays.
    if (level < 0 || level > kMaxOutputVolume) {
        return false;
    }
    output_volume_.store(level);
    return true;
}

bool CVR_MediaEngine::SetHostMode(bool host) {
    // The mode is read when a channel is created, where it also picks the class for "rvideo", so
    // it should be set before the channels are made.
    host_mode_ = host;
    return true;
}

void CVR_MediaEngine::Register(int type, CVR_BaseChannel* channel) {
    talk_base::CritScope cs(&lock_);
    // This is the creator's reference, the one DestroyChannel gives back.
    channel->refcount_ += 1;
    live_[channel] = type;
    // A channel the type named before stays live (and destroyable) under its own references.
    channels_[type] = channel;
}

SoundMediaChannel* CVR_MediaEngine::CreateSoundChannel() {
    CVR_SoundChannel* channel = new CVR_SoundChannel(host_mode_);
    // Callbacks are attached before Register, because from then on another thread can find the
    // channel through SendData or ReceiveData.
    channel->SetReceiveCallback(sound_callback_);
    channel->SetStateCallback(audio_state_callback_);
    Register(CHANNEL_SOUND, channel);
    return channel;
}

VideoMediaChannel* CVR_MediaEngine::CreateVideoChannel(SoundMediaChannel*) {
    CVR_VideoChannel* channel = new CVR_VideoChannel(host_mode_, this);
    // Shares the CHANNEL_VIDEO slot with the "rvideo" data channel; whichever is registered last
    // is the one found by type.
    Register(CHANNEL_VIDEO, channel);
    return channel;
}

ControlMediaChannel* CVR_MediaEngine::CreateDataChannel(const std::string& name) {
    CVR_DataChannel* channel = nullptr;
    int type;
    if (name == "control") {
        channel = new CVR_DataChannel(name, 100, this);
        type = CHANNEL_CONTROL;
        if (control_callback_) {
            channel->SetReceiveCallback(control_callback_);
        }
        if (control_mtu_callback_) {
            channel->SetMtuCallback(control_mtu_callback_);
        }
    } else if (name == "rvideo") {
        channel = host_mode_ ? new CVR_DataChannel(name, 1, this)
                             : new CVR_DataChannel_VideoRecv(name, 1, this);
        type = CHANNEL_VIDEO;
        if (video_callback_) {
            channel->SetReceiveCallback(video_callback_);
        }
    } else if (name == "data") {
        // The "data" channel has to be a CVR_MultiChannel, since ReceiveData casts whatever is
        // registered under CHANNEL_DATA to that class.
        CVR_MultiChannel* multi = new CVR_MultiChannel(name, 1, this);
        if (data_callback_) {
            multi->RegisterSubstreamCallback(CHANNEL_DATA, data_callback_);
        }
        if (data_aux_callback_) {
            multi->RegisterSubstreamCallback(CHANNEL_DATA_AUX, data_aux_callback_);
        }
        channel = multi;
        type = CHANNEL_DATA;
    } else {
        return nullptr;
    }
    Register(type, channel);
    return channel;
}

// The caller must hold lock_. Returns the channel when its last reference is gone, for the caller
// to delete after unlocking, and null otherwise.
CVR_BaseChannel* CVR_MediaEngine::ReleaseLocked(CVR_BaseChannel* channel) {
    // The pointer is looked up before it is dereferenced, so null or a channel no longer in live_
    // is ignored.
    auto live = live_.find(channel);
    if (live == live_.end()) {
        return nullptr;
    }
    channel->refcount_ -= 1;
    if (channel->refcount_ > 0) {
        return nullptr;
    }
    auto entry = channels_.find(live->second);
    // The slot may already name a newer channel of the same type. If control channel A was
    // replaced by B, releasing A must leave the entry for B in place.
    if (entry != channels_.end() && entry->second == channel) {
        channels_.erase(entry);
    }
    live_.erase(live);
    return channel;
}

void CVR_MediaEngine::DestroyChannel(CVR_BaseChannel* channel) {
    CVR_BaseChannel* gone;
    {
        talk_base::CritScope cs(&lock_);
        gone = ReleaseLocked(channel);
    }
    // Deleted outside the lock so that the channel's destructor does not run while lock_ is held;
    // deleting null does nothing.
    delete gone;
}

// Takes no lock itself, so lock_ must be held by the caller. SendData and ReceiveData pass a key
// that is already mapped, which requires MapKey to leave its own results unchanged.
CVR_BaseChannel* CVR_MediaEngine::FindChannel(int type) {
    auto it = channels_.find(MapKey(type));
    return it == channels_.end() ? nullptr : it->second;
}

// Call with lock_ held, in the same scope as the lookup. With one reference, this makes two; a
// DestroyChannel during the transfer then lowers it to one, and LeaveUsesChannel does the delete.
void CVR_MediaEngine::UseChannel(CVR_BaseChannel* channel) {
    channel->refcount_ += 1;
}

void CVR_MediaEngine::AddRef(CVR_BaseChannel* channel) {
    talk_base::CritScope cs(&lock_);
    // The count is touched only if the channel is still in live_, as the pointer could otherwise
    // refer to a deleted object.
    if (live_.count(channel)) {
        channel->refcount_ += 1;
    }
}

// The type argument is not used; ReleaseLocked takes the type recorded in live_ at registration.
void CVR_MediaEngine::LeaveUsesChannel(CVR_BaseChannel* channel, int) {
    CVR_BaseChannel* gone;
    {
        talk_base::CritScope cs(&lock_);
        gone = ReleaseLocked(channel);
    }
    delete gone;
}

size_t CVR_MediaEngine::live_channels() {
    talk_base::CritScope cs(&lock_);
    return live_.size();
}

// Takes over buf, which must come from malloc because it is released with free when no channel
// exists. Returns 0 on failure.
int CVR_MediaEngine::SendData(int type, void* buf, int len) {
    int key = MapKey(type);
    CVR_BaseChannel* channel;
    {
        talk_base::CritScope cs(&lock_);
        channel = FindChannel(key);
        if (!channel) {
            std::free(buf);
            return 0;
        }
        UseChannel(channel);
    }
    int result;
    if (type == CHANNEL_CONTROL && len == kControlMessageSize && cipher_->IsEnabled()) {
        // Enciphered into a block of its own, then framed under sub-stream 0.
        int room = kCipherRoom;
        // A failed allocation counts as a failed encryption: ok is 0, both blocks are freed, with
        // free accepting null, and the result is 0.
        void* out = std::malloc(size_t(kCipherRoom));
        int ok = out ? cipher_->Encrypt(buf, len, cipher_->channel_key(), ControlCipher::kKeyLength,
                                        out, &room)
                     : 0;
        std::free(buf);
        if (ok == 1) {
            int framed =
                static_cast<CVR_DataChannel*>(channel)->SendFramed(kSubstreamControl, out, room);
            // Reports the length Encrypt left in room, not the 12 bytes passed in.
            result = framed > 0 ? room : 0;
        } else {
            std::free(out);
            result = 0;
        }
    } else if (key == CHANNEL_DATA) {
        // The original type is passed, not the mapped key, so the sub-stream within the shared
        // channel is kept. Success reports len, not the framed size.
        int framed = static_cast<CVR_DataChannel*>(channel)->SendFramed(type, buf, len);
        result = framed > 0 ? len : 0;
    } else {
        int written = channel->Write(buf, len);
        result = written > 0 ? len : 0;
    }
    LeaveUsesChannel(channel, key);
    return result;
}

// Unlike SendData, this leaves buf with the caller and returns -1 when there is no channel;
// otherwise the channel's own result is passed on.
int CVR_MediaEngine::ReceiveData(int type, void* buf, int len) {
    int key = MapKey(type);
    CVR_BaseChannel* channel;
    {
        talk_base::CritScope cs(&lock_);
        channel = FindChannel(key);
        if (!channel) {
            return -1;
        }
        UseChannel(channel);
    }
    int result;
    if (key == CHANNEL_DATA) {
        result = static_cast<CVR_MultiChannel*>(channel)->ReadSubstream(type, buf, len);
    } else {
        result = channel->Read(buf, len);
    }
    LeaveUsesChannel(channel, key);
    return result;
}

// Only replaces the stored pointer, which is read when a channel is next created. A type without a
// slot is ignored.
void CVR_MediaEngine::SetChannelCallback(int type, CVR_CallBackAdapt* callback) {
    switch (type) {
        case CHANNEL_CONTROL:
            control_callback_ = callback;
            break;
        case CHANNEL_VIDEO:
            video_callback_ = callback;
            break;
        case CHANNEL_SOUND:
            sound_callback_ = callback;
            break;
        case CHANNEL_DATA:
            data_callback_ = callback;
            break;
        case CHANNEL_DATA_AUX:
            data_aux_callback_ = callback;
            break;
        default:
            break;
    }
}

CVR_CallBackAdapt* CVR_MediaEngine::channel_callback(int type) const {
    switch (type) {
        case CHANNEL_CONTROL:
            return control_callback_;
        case CHANNEL_VIDEO:
            return video_callback_;
        case CHANNEL_SOUND:
            return sound_callback_;
        case CHANNEL_DATA:
            return data_callback_;
        case CHANNEL_DATA_AUX:
            return data_aux_callback_;
        default:
            return nullptr;
    }
}

void CVR_MediaEngine::SetControlMtuCallback(int, CVR_CallBackAdapt* callback) {
    control_mtu_callback_ = callback;
}

void CVR_MediaEngine::SetAudioStateCallback(CVR_CallBackAdapt* callback) {
    audio_state_callback_ = callback;
}

// The copy is made under the lock, so the channel cannot be released meanwhile and no extra
// reference is needed. On false the output is untouched.
bool CVR_MediaEngine::GetChannelInfo(int type, ChannelInfo* out) {
    talk_base::CritScope cs(&lock_);
    CVR_BaseChannel* channel = FindChannel(type);
    if (!channel) {
        return false;
    }
    // A bytewise copy, so ChannelInfo has to stay trivially copyable; a std::string member, for
    // example, would break it.
    std::memcpy(out, &channel->info(), sizeof(ChannelInfo));
    return true;
}

}  // namespace cricket
