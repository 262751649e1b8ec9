/*
 * Checks two things a process needs: stop signals that reach a callback, and a lock that one
 * holder at a time can have. The tests raise real signals in their own process and change its
 * environment, so the order of setting up and restoring matters.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/instance_lock.hpp"
#include "platform/stop_signals.hpp"
#include "store/test_system.hpp"

namespace tintavo::platform::linux_backend {
namespace {

using namespace std::chrono_literals;

// Polls for about 2 seconds, 200 times 10 ms. The condition is evaluated once more at the end, so
// it must bear repeated calls.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

TEST(StopSignals, TermAndIntReachTheWatcherAndTheOldHandlingReturnsAfterwards) {
    std::atomic<int> requests{0};
    {
        // Has to exist before the signals are raised: by default SIGTERM and SIGINT end the
        // process, and the test run with it.
        auto watcher = watch_stop_signals([&] { ++requests; });
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(eventually([&] { return requests == 2; }));
    }
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copies the text, because the setenv below may invalidate the pointer from getenv.
        if (old) saved_ = old;
        setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means the variable was unset, which is not the same as set to nothing.
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    testing::TempFolder folder_;
    std::optional<std::string> saved_;
};

TEST_F(InstanceLockTest, OnlyTheFirstHolderGetsTheLockUntilItLetsGo) {
    auto first = std::make_unique<InstanceLock>();
    EXPECT_TRUE(first->claim("Tintavo.SingleInstance"));
    EXPECT_TRUE(first->claim("Tintavo.SingleInstance"));  // held still
    InstanceLock second;
    // Refused although both holders live in one process: the lock belongs to the object.
    EXPECT_FALSE(second.claim("Tintavo.SingleInstance"));
    InstanceLock other;
    EXPECT_TRUE(other.claim("Another.Name"));
    first.reset();
    EXPECT_TRUE(second.claim("Tintavo.SingleInstance"));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() /
                                        ("Tintavo.SingleInstance-" + settings_key() + ".lock")));
}

TEST_F(InstanceLockTest, CopiesWithTheirOwnSettingsDoNotMeet) {
    const char* old = std::getenv("APPDATA");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("APPDATA", (folder_.path() / "one").c_str(), 1);
    InstanceLock first;
    EXPECT_TRUE(first.claim("Tintavo.SingleInstance"));
    // The first lock is still held here; the same name is free again because the settings folder
    // differs.
    setenv("APPDATA", (folder_.path() / "two").c_str(), 1);
    InstanceLock second;
    EXPECT_TRUE(second.claim("Tintavo.SingleInstance"));
    if (saved)
        setenv("APPDATA", saved->c_str(), 1);
    else
        unsetenv("APPDATA");
}

}  // namespace
}  // namespace tintavo::platform::linux_backend
