#include "support/debounce.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tintavo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// When the action runs for requests at the given times (ms from 0), on simulated time: it
// fires at its due time unless a request comes first.
std::vector<long long> firings(const std::vector<long long>& requests, long long until) {
    DebounceDeadline deadline(400ms, 2000ms);
    const DebounceDeadline::time_point zero{};
    DebounceDeadline::time_point due = zero;
    bool pending = false;
    std::vector<long long> out;
    std::size_t next = 0;
    for (long long t = 0; t <= until; ++t) {
        const auto now = zero + milliseconds(t);
        if (pending && now >= due) {
            out.push_back(t);
            pending = false;
            deadline.served();
        }
        if (next < requests.size() && requests[next] == t) {
            due = deadline.request(now);
            pending = true;
            ++next;
        }
    }
    return out;
}

std::vector<long long> every(long long step, long long from, long long to) {
    std::vector<long long> out;
    for (long long t = from; t < to; t += step) out.push_back(t);
    return out;
}

TEST(DebounceDeadline, QuietAfterTheLastRequestButNeverLaterThanTheLongestWait) {
    struct Case {
        const char* name;
        std::vector<long long> requests;
        std::vector<long long> fired;
    };
    const Case cases[] = {
        {"one request", {0}, {400}},
        {"a burst 100 ms apart", {0, 100, 200}, {600}},
        {"two bursts", {0, 100, 1000, 1300}, {500, 1700}},
        // A request every 100 ms for 9 s: saved every 2 s, then once when it stops.
        {"a steady stream", every(100, 0, 9000), {2000, 4000, 6000, 8000, 9300}},
        // The longest wait counts from the first request after a firing, not from the start.
        {"a stream that starts late", every(100, 1000, 4500), {3000, 4800}},
    };
    for (const Case& c : cases) EXPECT_EQ(firings(c.requests, 20000), c.fired) << c.name;
}

TEST(Debouncer, ARequestStreamStillRunsTheAction) {
    std::atomic<int> runs{0};
    Debouncer debouncer(400ms, 2000ms, [&] {
        ++runs;
        return true;
    });
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        debouncer.request();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(runs, 1);  // a timer that restarts on every request never runs here
}

TEST(Debouncer, AFailedActionIsTriedAgainUntilCancelled) {
    std::atomic<int> runs{0};
    std::promise<void> second;
    Debouncer debouncer(0ms, 300ms, [&] {
        if (++runs == 2) second.set_value();
        return false;
    });
    debouncer.request();
    EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    // A cancel while the second run is under way would stop its retry before it is pending:
    // let that run return first, well before its retry falls due.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(debouncer.cancel());  // the next retry was pending
    const int seen = runs;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(runs, seen);
    EXPECT_FALSE(debouncer.cancel());
}

TEST(Debouncer, AnActionThatThrowsIsReportedAndTriedAgain) {
    std::atomic<int> runs{0};
    std::promise<std::string> reported;
    std::promise<void> retried;
    Debouncer debouncer(
        0ms, 50ms,
        [&] {
            if (++runs == 1) throw std::runtime_error("disk full");
            if (runs == 2) retried.set_value();
            return true;
        },
        [&](std::string_view failure) { reported.set_value(std::string(failure)); });
    debouncer.request();
    auto message = reported.get_future();
    ASSERT_EQ(message.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(message.get(), "disk full");
    EXPECT_EQ(retried.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Debouncer, CancelStopsAPendingActionAndTheDestructorWaitsForOneUnderWay) {
    std::atomic<int> runs{0};
    {
        Debouncer debouncer(10s, 10s, [&] { return ++runs > 0; });
        debouncer.request();
        EXPECT_TRUE(debouncer.cancel());
        EXPECT_FALSE(debouncer.cancel());
        debouncer.request();
    }  // dropped while pending: it never runs
    EXPECT_EQ(runs, 0);

    std::atomic<bool> finished{false};
    std::promise<void> begun;
    {
        Debouncer debouncer(0ms, 0ms, [&] {
            begun.set_value();
            std::this_thread::sleep_for(50ms);
            finished = true;
            return true;
        });
        debouncer.request();
        begun.get_future().wait();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tintavo
