// Signals and slots in the libjingle manner: a slot object derives from has_slots<> and may be
// connected to any number of signals; destroying either side disconnects it from the other.
// The policy chooses the lock: single_threaded takes none, multi_threaded_local one per object.
#pragma once

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <utility>

namespace sigslot {

// Empty locks give this policy the same interface as the locking one, so the templates below need
// no special case. Objects using it must stay on one thread.
class single_threaded {
public:
    void lock() {}
    void unlock() {}
};

class multi_threaded_local {
public:
    multi_threaded_local() = default;
    // A mutex cannot be copied, so a copied object starts with its own unlocked one, and
    // assignment leaves the target's mutex alone.
    multi_threaded_local(const multi_threaded_local&) {}
    multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    // Recursive, so a thread already holding the lock may enter another locking method of the same
    // object.
    std::recursive_mutex mutex_;
};

// Holds the policy's lock for a scope, so early returns and exceptions release it too.
template <class P>
class lock_block {
public:
    explicit lock_block(P* p) : p_(p) { p_->lock(); }
    ~lock_block() { p_->unlock(); }

private:
    P* p_;
};

class has_slots_interface;

// The slot side calls this when it goes away. It is an untemplated base so that a slot can keep
// signals of different argument lists in one set.
class signal_base_interface {
public:
    virtual ~signal_base_interface() = default;
    virtual void slot_disconnect(has_slots_interface* slot) = 0;
};

class has_slots_interface {
public:
    virtual ~has_slots_interface() = default;
    virtual void signal_connect(signal_base_interface* sender) = 0;
    virtual void signal_disconnect(signal_base_interface* sender) = 0;
    virtual void disconnect_all() = 0;
};

// Keeps the set of signals that hold a pointer to this object, so that the destructor can have
// them forget it. A signal appears once here, however many of its connections lead to this object.
template <class P = single_threaded>
class has_slots : public has_slots_interface, public P {
public:
    has_slots() = default;
    // Signals point at the original object, so a copy starts with no connections; assignment
    // likewise keeps the target's own.
    has_slots(const has_slots&) : has_slots_interface(), P() {}
    has_slots& operator=(const has_slots&) { return *this; }
    ~has_slots() override { disconnect_all(); }

    void signal_connect(signal_base_interface* sender) override {
        lock_block<P> lock(this);
        senders_.insert(sender);
    }
    void signal_disconnect(signal_base_interface* sender) override {
        lock_block<P> lock(this);
        senders_.erase(sender);
    }
    void disconnect_all() override {
        // The set is moved out under the lock and walked without it. connect takes the signal's
        // lock and then the slot's; calling a signal while holding ours would take them in the
        // reverse order and could deadlock.
        std::set<signal_base_interface*> senders;
        {
            lock_block<P> lock(this);
            senders.swap(senders_);
        }
        for (signal_base_interface* sender : senders) {
            sender->slot_disconnect(this);
        }
    }

private:
    std::set<signal_base_interface*> senders_;
};

// One signal with any argument list. Slots are called in the order they were connected; a slot
// may disconnect itself (or be destroyed) while the signal is being emitted.
template <class P, class... Args>
class signal_n : public signal_base_interface, public P {
public:
    signal_n() = default;
    signal_n(const signal_n&) = delete;
    signal_n& operator=(const signal_n&) = delete;
    ~signal_n() override { disconnect_all(); }

    template <class Dest>
    void connect(Dest* dest, void (Dest::*method)(Args...)) {
        lock_block<P> lock(this);
        // Connecting the same object twice adds two entries, and both are called. Serials start at
        // 1 because emit begins its search above 0.
        connections_.push_back(
            Connection{static_cast<has_slots_interface*>(dest),
                       [dest, method](Args... args) { (dest->*method)(args...); }, ++serial_});
        dest->signal_connect(this);
    }

    // Removes every connection to dest, whichever method each one calls.
    void disconnect(has_slots_interface* dest) {
        {
            lock_block<P> lock(this);
            remove_locked(dest);
        }
        dest->signal_disconnect(this);
    }

    void disconnect_all() {
        std::list<Connection> connections;
        {
            lock_block<P> lock(this);
            connections.swap(connections_);
        }
        // An object connected twice is told twice; the second erase finds nothing and does no
        // harm.
        for (Connection& c : connections) {
            c.dest->signal_disconnect(this);
        }
    }

    // Does not call back into dest, which has already dropped this signal from its set.
    void slot_disconnect(has_slots_interface* dest) override {
        lock_block<P> lock(this);
        remove_locked(dest);
    }

    bool is_empty() {
        lock_block<P> lock(this);
        return connections_.empty();
    }

    void emit(Args... args) {
        // Walk by serial number so that connections removed during the walk are skipped.
        unsigned long last = 0;
        // Each round looks up the first connection with a serial above the last one called. With
        // serials 1, 2 and 3, if slot 1 disconnects slot 2, the next round goes from 1 to 3. A
        // connection made during the walk gets a higher serial and is called in the same walk. The
        // signal itself must outlive the walk, since every round reads its list again.
        for (;;) {
            std::function<void(Args...)> call;
            {
                lock_block<P> lock(this);
                auto it = std::find_if(connections_.begin(), connections_.end(),
                                       [last](const Connection& c) { return c.serial > last; });
                if (it == connections_.end()) {
                    return;
                }
                last = it->serial;
                // The copy keeps the callable alive if the slot disconnects itself and so destroys
                // its list entry.
                call = it->call;
            }
            // Called with the lock released, so a slot may connect or disconnect, and other
            // threads are not held up while it runs.
            call(args...);
        }
    }
    void operator()(Args... args) { emit(args...); }

private:
    struct Connection {
        has_slots_interface* dest;
        std::function<void(Args...)> call;
        unsigned long serial;
    };

    // The caller must hold the lock.
    void remove_locked(has_slots_interface* dest) {
        connections_.remove_if([dest](const Connection& c) { return c.dest == dest; });
    }

    std::list<Connection> connections_;
    // Only grows, so the list stays in ascending order and the first match in emit is also the
    // oldest.
    unsigned long serial_ = 0;
};

// Names by argument count. The policy comes last here so that it can have a default; signal_n
// takes it first because its argument pack must end the list.
template <class P = single_threaded>
class signal0 : public signal_n<P> {};
template <class A1, class P = single_threaded>
class signal1 : public signal_n<P, A1> {};
template <class A1, class A2, class P = single_threaded>
class signal2 : public signal_n<P, A1, A2> {};
template <class A1, class A2, class A3, class P = single_threaded>
class signal3 : public signal_n<P, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4, class P = single_threaded>
class signal4 : public signal_n<P, A1, A2, A3, A4> {};

}  // namespace sigslot
