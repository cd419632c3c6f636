// What the channels use of their Jingle session: the signalling and worker threads, whether
// this side initiated it, the making and destroying of its transport channels by content name,
// and its state with the local and remote descriptions. A transport channel is destroyed on the
// worker thread, where its destroyed signal fires; state changes are signalled on the
// signalling thread.
#pragma once

#include <string>

#include "compat/jingle/portable/sigslot.h"
#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"

namespace cricket {

class SessionDescription;

class Session {
public:
    enum State {
        STATE_INIT = 0,
        STATE_SENTINITIATE = 1,      // the local description is the offer
        STATE_RECEIVEDINITIATE = 2,  // the remote description is the offer
        STATE_SENTACCEPT = 3,        // the local description is the answer
        STATE_RECEIVEDACCEPT = 4,    // the remote description is the answer
        STATE_SENTREJECT = 5,
        STATE_RECEIVEDREJECT = 6,
        STATE_SENTTERMINATE = 7,
        STATE_RECEIVEDTERMINATE = 8,
        STATE_DEINIT = 9,
    };

    virtual ~Session() = default;
    virtual talk_base::Thread* signaling_thread() = 0;
    virtual talk_base::Thread* worker_thread() = 0;
    virtual bool initiator() const = 0;
    virtual TransportChannel* CreateChannel(const std::string& content_name,
                                            const std::string& channel_name) = 0;
    virtual void DestroyChannel(const std::string& content_name,
                                const std::string& channel_name) = 0;

    virtual State state() const { return STATE_INIT; }
    virtual const SessionDescription* local_description() const { return nullptr; }
    virtual const SessionDescription* remote_description() const { return nullptr; }

    sigslot::signal2<Session*, State> SignalState;
};

}  // namespace cricket
