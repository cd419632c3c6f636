// The media monitor: polls on the worker thread at the interval (at least 100 ms), reports on
// the monitoring thread, one poll cycle however often it is started, nothing after its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "session/cvr/media/portable/media_channel.h"
#include "session/cvr/media/portable/media_engine.h"
#include "session/cvr/media/portable/media_monitor.h"
#include "tests/native/jingle_test_support.h"

using namespace cricket;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Stands in for a channel as a template argument, so it needs only GetStats and no base class. The
// monitor calls that on the worker thread while the test thread reads the records and sets fail,
// hence the mutex around all of them.
struct FakeMediaChannel {
    bool GetStats(MediaInfo* info) {
        std::lock_guard<std::mutex> lock(mutex);
        polls.push_back(steady_clock::now());
        poll_threads.push_back(talk_base::Thread::Current());
        // Written before the failure check, so a failed poll has still changed the record. Only
        // values[8] is left alone on failure, which is why the test for failed polls looks at that
        // entry.
        info->values[0] = int32_t(polls.size());
        if (fail) {
            return false;
        }
        info->values[8] = 77;
        return true;
    }
    std::mutex mutex;
    std::vector<steady_clock::time_point> polls;
    std::vector<talk_base::Thread*> poll_threads;
    bool fail = false;
};

typedef MediaMonitorT<FakeMediaChannel, MediaInfo> FakeMonitor;

// Receives the monitor's signal on the monitoring thread, while the test thread asks for Count().
// The record is copied under the lock so that it can be examined after the signal has returned.
struct Reports : sigslot::has_slots<> {
    void OnUpdate(FakeMediaChannel*, const MediaInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        last = info;
        threads.push_back(talk_base::Thread::Current());
        count += 1;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    std::mutex mutex;
    MediaInfo last{};
    std::vector<talk_base::Thread*> threads;
    int count = 0;
};

// Posts a message to the thread and waits (bounded) until it has run: every message posted
// before it has run too.
bool RunPostedBarrier(talk_base::Thread* thread) {
    struct Barrier : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override { ran.set_value(); }
        std::promise<void> ran;
    } barrier;
    // The future is taken before the message is posted, so the wait is in place whenever the
    // handler runs.
    std::future<void> ran = barrier.ran.get_future();
    thread->Post(&barrier);
    if (ran.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The barrier lives on this stack frame. A message still queued after the timeout must be
        // removed, or the thread would later call a handler that no longer exists.
        thread->Clear(&barrier);
        return false;
    }
    return true;
}

// Tests the condition before the clock, so a condition that already holds succeeds even with a
// limit of 0. The callback runs on the calling thread and must take any locks it needs itself.
bool WaitUntil(const std::function<bool()>& done, int limit_ms) {
    const auto end = steady_clock::now() + milliseconds(limit_ms);
    while (!done()) {
        if (steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Tests declare this before the channel, the reports and the monitor. Locals are destroyed in
// reverse order, so the monitor goes away while both threads still run, and the threads stop last.
struct Threads {
    Threads() {
        // Has to come before the Start calls, which depend on the installed starter.
        InstallPlainThreadStarter();
        worker.Start();
        monitor.Start();
    }
    ~Threads() {
        worker.Stop();
        monitor.Stop();
    }
    talk_base::Thread worker, monitor;
};

// The gaps between polls: never shorter than the interval (a busy machine only adds to them).
TEST(MediaMonitor, PollsAtTheIntervalAndAtLeastEvery100Ms) {
    struct Case {
        uint32_t asked, expected;
        int starts;
    };
    // A request for 50 ms is raised to 100, one for 250 is kept, and three starts at 100 must
    // still give a single cycle.
    const Case cases[] = {{50, 100, 1}, {250, 250, 1}, {100, 100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked << " ms, started " << c.starts);
        Threads threads;
        FakeMediaChannel channel;
        Reports reports;
        {
            FakeMonitor monitor(&channel, &threads.worker, &threads.monitor);
            monitor.SignalUpdate.connect(&reports, &Reports::OnUpdate);
            // If each start began a cycle of its own, the polls would interleave and the gaps
            // would fall well below 100 ms, which the gap check would catch.
            for (int i = 0; i < c.starts; ++i) {
                monitor.Start(c.asked);
            }
            EXPECT_EQ(monitor.interval(), c.expected);
            // Waiting for four reports ensures that the loop over the gaps has several polls to
            // compare.
            ASSERT_TRUE(WaitUntil([&] { return reports.Count() >= 4; }, 20000));
            monitor.Stop();
        }
        std::lock_guard<std::mutex> lock(channel.mutex);
        for (size_t i = 1; i < channel.polls.size(); ++i) {
            auto gap =
                std::chrono::duration_cast<milliseconds>(channel.polls[i] - channel.polls[i - 1]);
            // The cast to milliseconds drops the fraction, so 99.9 ms counts as 99. With the
            // allowance of 2, the lowest accepted gap is 98 ms for an interval of 100 and 248 ms
            // for 250.
            EXPECT_GE(gap.count(), int64_t(c.expected) - 2) << "poll " << i;
        }
        for (talk_base::Thread* t : channel.poll_threads) {
            EXPECT_EQ(t, &threads.worker) << "a poll ran off the worker thread";
        }
        for (talk_base::Thread* t : reports.threads) {
            EXPECT_EQ(t, &threads.monitor) << "a report ran off the monitoring thread";
        }
    }
}

TEST(MediaMonitor, ReportsTheRecordAndMarksAFailedPoll) {
    Threads threads;
    FakeMediaChannel channel;
    Reports reports;
    FakeMonitor monitor(&channel, &threads.worker, &threads.monitor);
    monitor.SignalUpdate.connect(&reports, &Reports::OnUpdate);
    monitor.Start(100);
    ASSERT_TRUE(WaitUntil([&] { return reports.Count() >= 1; }, 20000));
    {
        // The lock ends with this block because Count() takes the same mutex, which is not
        // recursive; holding it on to the next Count() would deadlock.
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.last.values[8], 77);
        EXPECT_GE(reports.last.values[0], 1);
    }
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.fail = true;
    }
    int seen = reports.Count();
    // Two more reports are awaited because the first may carry a poll made before fail was set,
    // still with 77 in it.
    ASSERT_TRUE(WaitUntil([&] { return reports.Count() >= seen + 2; }, 20000));
    // Declared last and therefore released first, before the monitor is destroyed, so a report
    // arriving meanwhile is not left waiting on this mutex.
    std::lock_guard<std::mutex> lock(reports.mutex);
    // The fake never writes -1, so this value comes from the monitor, which marks the failed poll
    // and reports it instead of dropping it.
    EXPECT_EQ(reports.last.values[8], -1);
}

TEST(MediaMonitor, NothingIsReportedOnceTheStopHasRun) {
    Threads threads;
    FakeMediaChannel channel;
    Reports reports;
    FakeMonitor monitor(&channel, &threads.worker, &threads.monitor);
    monitor.SignalUpdate.connect(&reports, &Reports::OnUpdate);
    monitor.Start(100);
    ASSERT_TRUE(WaitUntil([&] { return reports.Count() >= 2; }, 20000));
    monitor.Stop();
    // A sent message runs ahead of the posted ones: the barrier is posted, behind the stop.
    ASSERT_TRUE(RunPostedBarrier(&threads.worker)) << "the worker never reached the stop";
    EXPECT_EQ(threads.worker.size(), 0u) << "the stop left messages queued on the worker";
    // The count is taken before the monitoring thread is drained. A report that was already queued
    // there when the stop ran would raise it during the next barrier, so equality means such a
    // report is dropped too.
    int at_stop = reports.Count();
    ASSERT_TRUE(RunPostedBarrier(&threads.monitor));  // a report queued before the stop has run
    EXPECT_EQ(reports.Count(), at_stop);
    // An interval of 0 is how a stopped monitor shows that it is not polling.
    EXPECT_EQ(monitor.interval(), 0u);
}

// A sound media channel with an output level and two active streams.
class LevelSoundChannel : public SoundMediaChannel {
public:
    int Write(const void*, int) override { return 0; }
    int Read(void*, int) override { return 0; }
    void OnPacketReceived(const void*, int) override {}
    void OnRtcpReceived(const void*, int) override {}
    void SetSendSsrc(uint32_t) override {}
    bool SetRtcpCName(const std::string&) override { return true; }
    bool Mute(bool) override { return false; }
    bool SetMaxSendBandwidth(int) override { return true; }
    bool SetOptions(int) override { return true; }
    void SetReceiveCallback(CVR_CallBackAdapt*) override {}
    void OnPayloadReceived(const void*, int) override {}
    bool SetPlayout(bool) override { return true; }
    bool SetSend(int) override { return true; }
    bool AddStream(uint32_t) override { return true; }
    bool RemoveStream(uint32_t) override { return true; }
    bool GetActiveStreams(StreamList* actives) override {
        // Appends to the caller's list. The two pairs differ in both numbers, so a lost, swapped
        // or reordered entry shows up in the comparison at the end of the test.
        actives->push_back({11, 3});
        actives->push_back({12, 4});
        return true;
    }
    int GetOutputLevel() override { return 9; }
    bool GetStats(MediaInfo*) override { return true; }
    void SetStateCallback(CVR_CallBackAdapt*) override {}
    int ReadAudio(void*, int) override { return 0; }
    int SendAudio(const void*, int, bool) override { return 0; }
};

// A real engine with only the input level replaced. Its 5 differs from the channel's output level
// of 9, so a mix-up of the two sources would be noticed.
class LevelEngine : public CVR_MediaEngine {
public:
    LevelEngine() : CVR_MediaEngine(false) {}
    int GetInputLevel() override { return 5; }
};

// Keeps the latest report and its sender, plus one thread entry per report. The length of that
// list serves as the report count, so no separate counter is needed.
struct AudioReports : sigslot::has_slots<> {
    void OnUpdate(AudioMonitor* monitor, const AudioInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        last = info;
        from = monitor;
        threads.push_back(talk_base::Thread::Current());
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
    std::mutex mutex;
    AudioInfo last;
    AudioMonitor* from = nullptr;
    std::vector<talk_base::Thread*> threads;
};

TEST(AudioMonitor, ReportsLevelsAndStreamsOnTheMonitoringThreadUntilStopped) {
    Threads threads;
    LevelSoundChannel channel;
    LevelEngine engine;
    AudioReports reports;
    // One report joins two sources: the input level comes from the engine, the output level and
    // the active streams from the channel.
    AudioMonitor monitor(&channel, &engine, &threads.worker, &threads.monitor);
    EXPECT_EQ(monitor.sound_channel(), &channel);
    EXPECT_EQ(monitor.monitor_thread(), &threads.monitor);
    monitor.SignalUpdate.connect(&reports, &AudioReports::OnUpdate);
    monitor.Start(10);  // raised to 100 ms
    EXPECT_EQ(monitor.interval(), 100u);
    ASSERT_TRUE(WaitUntil([&] { return reports.Count() >= 2; }, 20000));
    monitor.Stop();
    struct Barrier : talk_base::MessageHandler {
        void OnMessage(talk_base::Message*) override {}
    } barrier;
    threads.worker.Send(&barrier);
    threads.monitor.Send(&barrier);
    size_t at_stop = reports.Count();
    threads.worker.Send(&barrier);
    EXPECT_EQ(reports.Count(), at_stop);
    // Taken only after the last Count() call, which locks the same mutex.
    std::lock_guard<std::mutex> lock(reports.mutex);
    EXPECT_EQ(reports.from, &monitor);
    EXPECT_EQ(reports.last.input_level, 5);
    EXPECT_EQ(reports.last.output_level, 9);
    EXPECT_EQ(reports.last.active_streams, (AudioInfo::StreamList{{11, 3}, {12, 4}}));
    for (talk_base::Thread* t : reports.threads) {
        EXPECT_EQ(t, &threads.monitor) << "a report ran off the monitoring thread";
    }
}

}  // namespace
