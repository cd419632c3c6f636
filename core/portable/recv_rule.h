// How an exact receive treats its socket's receive time-outs.
#pragma once

namespace cvr {

// While the streamer is probed with PING commands a quiet moment is normal: an exact receive
// then survives up to fourteen time-outs in a row and fails at the fifteenth. The count starts
// at 1 for each receive and drops to 0 whenever data arrives. Without the probing the first
// time-out fails the receive.
class RecvTimeoutRule {
public:
    static constexpr int kLimit = 15;

    explicit RecvTimeoutRule(bool tolerate_timeouts) : m_tolerate(tolerate_timeouts) {}

    void OnData() { m_count = 0; }
    // True when the receive may try again after this time-out.
    bool OnTimeout() {
        if (!m_tolerate) {
            return false;
        }
        ++m_count;
        return m_count <= kLimit;
    }
    int Count() const { return m_count; }

private:
    bool m_tolerate;
    int m_count = 1;
};

}  // namespace cvr
