// A byte stream in the libjingle manner: non-blocking reads and writes that succeed, block or
// fail, and events (open, read, write, close) that tell the stream's user when to try again.
#pragma once

#include <cstddef>

#include "compat/jingle/portable/sigslot.h"

namespace talk_base {

enum StreamState { SS_CLOSED, SS_OPENING, SS_OPEN };
enum StreamResult { SR_ERROR, SR_SUCCESS, SR_BLOCK, SR_EOS };
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
public:
    virtual ~StreamInterface() = default;
    virtual StreamState GetState() const = 0;
    // `read`/`written` and `error` may be null.
    virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
    virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
    virtual void Close() = 0;

    // (stream, events, error): events is a mask of StreamEvent bits.
    sigslot::signal3<StreamInterface*, int, int, sigslot::multi_threaded_local> SignalEvent;

protected:
    StreamInterface() = default;
};

}  // namespace talk_base
