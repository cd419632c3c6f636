// What the byte channels use of their Jingle session: the signalling and worker threads,
// whether this side initiated it, and the making and destroying of its transport channels by
// content name. A transport channel is destroyed on the worker thread, where its destroyed
// signal fires.
#pragma once

#include <string>

#include "compat/jingle/portable/thread.h"
#include "compat/jingle/portable/transportchannel.h"

namespace cricket {

class Session {
public:
    virtual ~Session() = default;
    virtual talk_base::Thread* signaling_thread() = 0;
    virtual talk_base::Thread* worker_thread() = 0;
    virtual bool initiator() const = 0;
    virtual TransportChannel* CreateChannel(const std::string& content_name,
                                            const std::string& channel_name) = 0;
    virtual void DestroyChannel(const std::string& content_name,
                                const std::string& channel_name) = 0;
};

}  // namespace cricket
