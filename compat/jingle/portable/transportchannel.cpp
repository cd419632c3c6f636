/*
 * Keeps the readable and writable state of a channel and lets a proxy stand in front of the
 * implementation that does the work. Calls go down from the proxy to the implementation, while its
 * signals come back up and are emitted again as the proxy's own. Options are held until
 * SetImplementation passes them on.
 */
#include "compat/jingle/portable/transportchannel.h"

namespace cricket {

const char LOCAL_PORT_TYPE[] = "local";
const char STUN_PORT_TYPE[] = "stun";
const char RELAY_PORT_TYPE[] = "relay";

// A readable but not writable channel "rtp" of content type "audio" gives "Channel[audio|rtp|R-]".
std::string TransportChannel::ToString() const {
    std::string text = "Channel[" + content_type_ + "|" + name_ + "|";
    text += readable_ ? 'R' : '-';
    text += writable_ ? 'W' : '-';
    return text + "]";
}

// The field changes before the signal, so a slot that asks readable() sees the new value; setting
// the same value again emits nothing.
void TransportChannel::set_readable(bool readable) {
    if (readable_ == readable)
        return;
    readable_ = readable;
    SignalReadableState(this);
}

void TransportChannel::set_writable(bool writable) {
    if (writable_ == writable)
        return;
    writable_ = writable;
    SignalWritableState(this);
}

TransportChannelProxy::~TransportChannelProxy() = default;

void TransportChannelProxy::SetImplementation(TransportChannelImpl* impl) {
    impl_ = impl;
    impl_->SignalReadableState.connect(this, &TransportChannelProxy::OnReadableState);
    impl_->SignalWritableState.connect(this, &TransportChannelProxy::OnWritableState);
    impl_->SignalReadPacket.connect(this, &TransportChannelProxy::OnReadPacket);
    impl_->SignalRouteChange.connect(this, &TransportChannelProxy::OnRouteChange);
    impl_->SignalConnectionText.connect(this, &TransportChannelProxy::OnImplText);
    // Replayed in the order they were set, so for an option set twice the later value is applied
    // last.
    for (const auto& option : pending_options_)
        impl_->SetOption(option.first, option.second);
    pending_options_.clear();
}

int TransportChannelProxy::SendPacket(const char* data, size_t len) {
    return impl_->SendPacket(data, len);
}

int TransportChannelProxy::SetOption(talk_base::Socket::Option opt, int value) {
    if (impl_)
        return impl_->SetOption(opt, value);
    pending_options_.emplace_back(opt, value);
    return 0;
}

int TransportChannelProxy::GetError() {
    return impl_->GetError();
}

bool TransportChannelProxy::GetConnectionInfos(ConnectionInfos* infos) {
    if (impl_ == nullptr) {
        infos->clear();
        return false;
    }
    return impl_->GetConnectionInfos(infos);
}

// Goes through the proxy's own setter, so its users hear of a change only when the proxy's state
// differs.
void TransportChannelProxy::OnReadableState(TransportChannel* channel) {
    set_readable(channel->readable());
}

void TransportChannelProxy::OnWritableState(TransportChannel* channel) {
    set_writable(channel->writable());
}

// Passes the proxy as the sender, since that is the channel its users hold.
void TransportChannelProxy::OnReadPacket(TransportChannel*, const char* data, size_t len) {
    SignalReadPacket(this, data, len);
}

void TransportChannelProxy::OnRouteChange(TransportChannel*, const talk_base::SocketAddress& a) {
    SignalRouteChange(this, a);
}

void TransportChannelProxy::OnImplText(std::string text) {
    SignalConnectionText(text);
}

}  // namespace cricket
