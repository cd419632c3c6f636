// The conversion split into bands of rows over a pool of threads: the split, the same bytes as
// one call, and the pool's start, fall-back and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "compat/ipp/ippi.h"
#include "compat/ipp/portable/band_pool.h"
#include "tests/native/jingle_test_support.h"

using cvr::ipp::BandPool;
using cvr::ipp::BandRow;
using namespace std::chrono_literals;

namespace {

// Starts the first `allowed` threads, then fails.
std::atomic<int> g_starts_allowed{0};
// fetch_sub returns the count before the subtraction: with 1 allowed, the first call sees 1 and
// starts a thread, the second sees 0 and fails. The count keeps falling below zero, so a test
// stores a new value before each use.
bool StartSome(void (*entry)(void*), void* arg) {
    if (g_starts_allowed.fetch_sub(1) <= 0)
        return false;
    return PlainThreadStarter(entry, arg);
}

// Random planes of w x h with row steps padded by odd amounts (not multiples of 64).
struct Picture {
    // Steps are in bytes. A width of 33 gives a luma step of 46 and a chroma step of 17 + 7 = 24.
    int width, height, y_step, c_step;
    std::vector<uint8_t> y, cb, cr;
    Picture(int w, int h, std::mt19937& rng)
        : width(w), height(h), y_step(w + 13), c_step((w + 1) / 2 + 7) {
        // Chroma has one row for two luma rows, rounded up: 5 rows of Y need 3 rows of Cb and Cr.
        y.resize(static_cast<size_t>(y_step) * h);
        cb.resize(static_cast<size_t>(c_step) * ((h + 1) / 2));
        cr.resize(cb.size());
        for (auto* plane : {&y, &cb, &cr})
            for (auto& v : *plane)
                v = static_cast<uint8_t>(rng());
    }
    const Ipp8u* src[3] = {};
    int step[3] = {};
    // The pointers are null until this runs, and they point into this object's own vectors, so a
    // copied Picture would have to bind again.
    void Bind() {
        src[0] = y.data(), src[1] = cb.data(), src[2] = cr.data();
        step[0] = y_step, step[1] = c_step, step[2] = c_step;
    }
};

// Waits until `count` calls are inside at once (false after 10 s).
class Meeting {
public:
    explicit Meeting(int count) : count_(count) {}
    // The count never goes down, so one Meeting serves one gathering. The last to arrive finds the
    // condition already true and wakes the others; the time limit turns a missing thread into a
    // failed check instead of a hang.
    bool Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++inside_ >= count_)
            all_.notify_all();
        return all_.wait_for(lock, 10s, [&] { return inside_ >= count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int count_, inside_ = 0;
};

}  // namespace

// A 4:2:0 chroma row serves two luma rows, so a band starting on an odd row would begin halfway
// through a chroma row. With more bands than row pairs some bands are empty, which is why first
// may equal end.
TEST(BandSplit, BandsStartOnEvenRowsAndCoverThePicture) {
    for (int height : {1, 2, 3, 4, 5, 7, 8, 9, 1079, 1080, 1081})
        for (int bands : {1, 2, 3, 4, 5, 8, 16}) {
            SCOPED_TRACE(testing::Message() << height << " rows, " << bands << " bands");
            EXPECT_EQ(BandRow(height, bands, 0), 0);
            EXPECT_EQ(BandRow(height, bands, bands), height);
            int widest = 0, narrowest = height;
            for (int band = 0; band < bands; ++band) {
                // A band ends where the next one starts, so with the outer edges at 0 and height,
                // and no band running backwards, the rows are covered without gap or overlap.
                const int first = BandRow(height, bands, band),
                          end = BandRow(height, bands, band + 1);
                EXPECT_EQ(first % 2, 0);
                EXPECT_LE(first, end);
                widest = std::max(widest, end - first);
                narrowest = std::min(narrowest, end - first);
            }
            // As even as row pairs allow (an odd height's last pair is one row).
            EXPECT_LE(widest - narrowest, 2 + 1);
        }
}

TEST(BandSplit, BandedConversionGivesTheBytesOfOneCall) {
    // The fixed seed gives the same pictures on every run, so a failing size can be repeated.
    std::mt19937 rng(11);
    BandPool pool;
    ASSERT_TRUE(pool.Start(3, &PlainThreadStarter));
    ASSERT_EQ(pool.workers(), 3);
    // Odd sizes, heights under the band counts, 1- and 2-row pictures, widths that end off a
    // vector's length.
    const int sizes[][2] = {{1, 1},  {2, 1},  {1, 2},   {2, 2},   {33, 1},    {33, 2},   {17, 3},
                            {64, 5}, {97, 7}, {130, 9}, {65, 16}, {320, 181}, {1920, 17}};
    for (const auto& s : sizes) {
        Picture p(s[0], s[1], rng);
        p.Bind();
        // The 20 bytes after each row keep their 0xAB fill and are compared as well, so a band
        // that writes past its row's end is noticed.
        const int pitch = p.width * 4 + 20;
        std::vector<uint8_t> want(static_cast<size_t>(pitch) * p.height, 0xAB);
        ASSERT_EQ(
            ippiYCbCr420ToBGR_8u_P3C4R(p.src, p.step, want.data(), pitch, {p.width, p.height}, 0),
            ippStsNoErr);
        // The cast gives both list entries one type, as a bare nullptr would not deduce. Without a
        // pool the bytes must be the same, and 7 or 16 bands are more than the four threads there
        // are with one.
        for (BandPool* with : {static_cast<BandPool*>(nullptr), &pool})
            for (int bands : {0, 1, 2, 3, 4, 7, 16}) {
                std::vector<uint8_t> got(want.size(), 0xAB);
                ASSERT_EQ(cvr::ipp::YCbCr420ToBgraBands(with, bands, p.src, p.step, got.data(),
                                                        pitch, {p.width, p.height}, 0),
                          ippStsNoErr);
                EXPECT_EQ(got, want) << p.width << "x" << p.height << ", " << bands
                                     << " bands, pool " << (with != nullptr);
            }
    }
}

TEST(BandSplit, InvalidCallsFailAsTheOneCallWithoutWriting) {
    std::mt19937 rng(3);
    Picture p(16, 4, rng);
    p.Bind();
    BandPool pool;
    ASSERT_TRUE(pool.Start(2, &PlainThreadStarter));
    std::vector<uint8_t> out(16 * 4 * 4, 0xAB);
    // Each call breaks one thing: a null Cb plane, a pitch of 63 where 16 pixels need 64 bytes,
    // then a height of 0.
    const Ipp8u* no_plane[3] = {p.src[0], nullptr, p.src[2]};
    EXPECT_EQ(cvr::ipp::YCbCr420ToBgraBands(&pool, 0, no_plane, p.step, out.data(), 64, {16, 4}, 0),
              ippStsNullPtrErr);
    EXPECT_EQ(cvr::ipp::YCbCr420ToBgraBands(&pool, 0, p.src, p.step, out.data(), 63, {16, 4}, 0),
              ippStsStepErr);
    EXPECT_EQ(cvr::ipp::YCbCr420ToBgraBands(&pool, 0, p.src, p.step, out.data(), 64, {16, 0}, 0),
              ippStsSizeErr);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));
}

TEST(BandPool, WorkersAndTheCallerRunBandsAtOnce) {
    BandPool pool;
    ASSERT_TRUE(pool.Start(3, &PlainThreadStarter));
    // Each of four bands waits for the other three: only four threads at once get through.
    for (int round = 0; round < 20; ++round) {
        Meeting meeting(4);
        struct Shared {
            Meeting* meeting;
            std::mutex mutex;
            std::set<std::thread::id> threads;
            std::atomic<int> met{0};
        } shared{&meeting, {}, {}, {}};
        pool.Run(
            4,
            [](void* arg, int) {
                Shared& s = *static_cast<Shared*>(arg);
                {
                    // This lock ends before Arrive. Held through the wait, it would keep the other
                    // bands from getting in, and the four would never meet.
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.threads.insert(std::this_thread::get_id());
                }
                if (s.meeting->Arrive())
                    ++s.met;
            },
            &shared);
        // Run has to return only after the last band is done: the bands use locals of this round,
        // and the set is read here without its lock.
        ASSERT_EQ(shared.met.load(), 4) << round;
        EXPECT_EQ(shared.threads.size(), 4u);
        EXPECT_EQ(shared.threads.count(std::this_thread::get_id()), 1u);
    }
}

TEST(BandPool, WithoutEveryWorkerTheCallerRunsAlone) {
    // A worker that does not start stops the others: the pool runs on the calling thread.
    for (int allowed : {0, 1, 2}) {
        g_starts_allowed = allowed;
        BandPool pool;
        EXPECT_FALSE(pool.Start(3, &StartSome)) << allowed;
        EXPECT_EQ(pool.workers(), 0);
        // A default id equals that of no running thread, so a band that was skipped fails the
        // comparison too.
        std::vector<std::thread::id> ran(5);
        pool.Run(
            5,
            [](void* arg, int band) {
                (*static_cast<std::vector<std::thread::id>*>(arg))[band] =
                    std::this_thread::get_id();
            },
            &ran);
        for (const auto& id : ran)
            EXPECT_EQ(id, std::this_thread::get_id());
    }
    // After a stop too, and a stopped pool starts again.
    BandPool pool;
    ASSERT_TRUE(pool.Start(2, &PlainThreadStarter));
    EXPECT_TRUE(pool.Stop());
    EXPECT_EQ(pool.workers(), 0);
    int sum = 0;
    // The plain int needs no lock because the stopped pool runs every band on this thread: 1 + 2 +
    // 3 = 6.
    pool.Run(
        3, [](void* arg, int band) { *static_cast<int*>(arg) += band + 1; }, &sum);
    EXPECT_EQ(sum, 6);
    EXPECT_TRUE(pool.Start(2, &PlainThreadStarter));
    EXPECT_EQ(pool.workers(), 2);
    // Starting with zero workers succeeds, and it replaces the two that were running.
    EXPECT_TRUE(pool.Start(0, &PlainThreadStarter));
    EXPECT_EQ(pool.workers(), 0);
}

TEST(BandPool, StopIsBoundedWhileAWorkerIsBusy) {
    BandPool pool;
    ASSERT_TRUE(pool.Start(1, &PlainThreadStarter));
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool worker_in = false, open = false;
    } shared;
    // Band 0 (the caller's) waits until band 1 is on the worker, which then waits for the gate.
    std::thread loop([&] {
        pool.Run(
            2,
            [](void* arg, int band) {
                Shared& s = *static_cast<Shared*>(arg);
                std::unique_lock<std::mutex> lock(s.mutex);
                if (band == 1) {
                    s.worker_in = true;
                    s.changed.notify_all();
                    s.changed.wait_for(lock, 10s, [&] { return s.open; });
                } else {
                    // Holding the caller in band 0 leaves band 1 to the only worker; otherwise the
                    // caller could take both and no worker would be busy.
                    s.changed.wait_for(lock, 10s, [&] { return s.worker_in; });
                }
            },
            &shared);
    });
    {
        // Stop must not be called before the worker is inside its band, or it could find the
        // worker idle and succeed.
        std::unique_lock<std::mutex> lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, 10s, [&] { return shared.worker_in; }));
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.Stop(100ms));
    const auto waited = std::chrono::steady_clock::now() - before;
    // The lower bound shows that Stop used its whole limit, the upper one that it did not sit out
    // the band's own 10 s wait.
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 5s);
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // Set under the mutex, so the worker cannot miss the change between testing the flag and
        // going to sleep.
        shared.open = true;
        shared.changed.notify_all();
    }
    loop.join();  // the Run under way finished its bands
    // A Stop that ran out of time can be repeated, and succeeds once the worker is free.
    EXPECT_TRUE(pool.Stop());
}

TEST(BandPool, WorkerCountLeavesTwoProcessors) {
    // The expected count is the processors less two, kept within 0 to 3: 1 gives 0, 4 gives 2, and
    // 8 gives 3 rather than 6.
    const int cases[][2] = {{1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 3}, {8, 3}, {64, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(BandPool::WorkersFor(c[0]), c[1]) << c[0] << " processors";
}
