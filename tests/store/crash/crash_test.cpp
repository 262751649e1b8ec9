// Saves survive a crash: a save loop in a child process is killed with SIGKILL at random
// moments, and after every kill state.json holds one whole known state that the next start
// loads, whatever temporary files the killed saves left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../test_system.hpp"
#include "looks.hpp"

extern char** environ;

namespace tintavo {
namespace {

namespace fs = std::filesystem;

unsigned long env_number(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The save loop, running with its APPDATA in `roaming`; killed and reaped when it goes.
class SaveLoop {
  public:
    SaveLoop(const fs::path& roaming, int first_look) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string program = TINTAVO_SAVE_LOOP;
        const std::string look = std::to_string(first_look);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(look.c_str()), nullptr};
        std::vector<std::string> env_text = {"APPDATA=" + roaming.string()};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 8) != "APPDATA=") env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (failed != 0) {
            ::close(out_);
            throw std::runtime_error("could not start " + program);
        }
    }
    ~SaveLoop() {
        if (pid_ > 0) (void)kill();
        ::close(out_);
    }
    SaveLoop(const SaveLoop&) = delete;
    SaveLoop& operator=(const SaveLoop&) = delete;

    // True once the child has loaded its Store and begun saving.
    bool wait_ready() {
        char line[6] = {};
        std::size_t got = 0;
        while (got < 6) {
            const ssize_t n = ::read(out_, line + got, 6 - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return std::string_view(line, 6) == "ready\n";
    }
    // SIGKILL, then reaps it; true when SIGKILL is what ended it.
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class SaveCrash : public ::testing::Test {
  protected:
    SaveCrash() : system(temp.path() / "home") {}

    fs::path roaming() const { return temp.path() / "roaming"; }
    fs::path state_file() const { return roaming() / "Tintavo" / "state.json"; }

    // The text a save writes for a store in this state, and what a Store at `root` writes.
    std::string saved_text(const fs::path& root, const std::function<void(Store&)>& prepare) {
        system.env["APPDATA"] = root.string();
        {
            Store store(system, system, system);
            prepare(store);
            store.save();
        }
        return system.read_file(root / "Tintavo" / "state.json").value_or("");
    }
    std::string look_text(int look) {
        return saved_text(temp.path() / ("look" + std::to_string(look)), [&](Store& store) {
            store.edit([&](StoreState& s) { s = testing::known_look(look); });
        });
    }
    // What a Store started on the crash folder holds, written out elsewhere.
    std::string restarted_text(int kill) {
        system.env["APPDATA"] = roaming().string();
        Store store(system, system, system);
        system.env["APPDATA"] = (temp.path() / ("restart" + std::to_string(kill))).string();
        store.save();
        std::string text =
            system.read_file(fs::path(system.env["APPDATA"]) / "Tintavo" / "state.json")
                .value_or("");
        fs::remove_all(system.env["APPDATA"]);
        return text;
    }
    // How long saving each look once takes here: the quickest of a few rounds, since a busy
    // disk can stall one of them.
    std::chrono::microseconds save_round() {
        system.env["APPDATA"] = (temp.path() / "timing").string();
        Store store(system, system, system);
        auto quickest = std::chrono::microseconds::max();
        for (int round = 0; round < 5; ++round) {
            const auto started = std::chrono::steady_clock::now();
            for (int look = 0; look < testing::LOOK_COUNT; ++look) {
                store.edit([&](StoreState& s) { s = testing::known_look(look); });
                store.save();
            }
            quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - started));
        }
        return quickest;
    }
    std::set<std::string> leftovers() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(state_file().parent_path()))
            if (entry.path().extension() == ".tmp") names.insert(entry.path().filename());
        return names;
    }

    testing::TempFolder temp;
    testing::TestSystem system;
};

TEST_F(SaveCrash, EveryKillLeavesOneWholeKnownStateThatTheNextStartLoads) {
    const unsigned long seed = env_number("TINTAVO_KILL_SEED", 20261218);
    const unsigned long kills = env_number("TINTAVO_KILLS", 300);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    // Up to two rounds of saves, timed in this build (sanitizers slow them tenfold): some
    // kills land between saves, many inside one.
    const auto round = save_round();
    std::uniform_int_distribution<int> pause_us(0, static_cast<int>(2 * round.count()));
    std::uniform_int_distribution<int> first_look(0, testing::LOOK_COUNT - 1);

    std::map<std::string, int> known;
    for (int look = 0; look < testing::LOOK_COUNT; ++look) known[look_text(look)] = look;
    ASSERT_EQ(known.size(), static_cast<std::size_t>(testing::LOOK_COUNT));
    // The folder starts with look 0, so the file is never missing.
    (void)saved_text(roaming(), [](Store& store) {
        store.edit([](StoreState& s) { s = testing::known_look(0); });
    });

    unsigned long intact = 0;
    unsigned long mid_save = 0;  // kills that left this child's temporary file behind
    unsigned long changed = 0;   // kills after which the file held another look than before
    int previous = 0;
    std::map<int, int> seen;
    for (unsigned long kill = 0; kill < kills; ++kill) {
        const int pause = pause_us(random);
        const int first = first_look(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill) + " after " +
                     std::to_string(pause) + " us (TINTAVO_KILL_SEED reruns it)");
        const std::set<std::string> left_before = leftovers();
        std::string own_temporary;
        {
            SaveLoop loop(roaming(), first);
            own_temporary = "state.json." + std::to_string(loop.pid()) + ".tmp";
            ASSERT_TRUE(loop.wait_ready()) << "the save loop did not start";
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            ASSERT_TRUE(loop.kill()) << "the save loop ended before it was killed";
        }
        if (!left_before.contains(own_temporary) && leftovers().contains(own_temporary)) ++mid_save;

        const std::string text = system.read_file(state_file()).value_or("<missing>");
        const auto found = known.find(text);
        ASSERT_TRUE(found != known.end()) << "state.json is no known state (" << text.size()
                                          << " bytes): " << text.substr(0, 200);
        ASSERT_NO_THROW((void)parse_json(text));
        EXPECT_EQ(restarted_text(static_cast<int>(kill)), text)
            << "the next start did not load look " << found->second;
        ++intact;
        ++seen[found->second];
        if (found->second != previous) ++changed;
        previous = found->second;
    }

    std::cout << "kills: " << kills << ", intact: " << intact << ", killed mid-save: " << mid_save
              << ", file changed: " << changed << ", temporary files left: " << leftovers().size()
              << ", seed: " << seed << ", pauses up to " << 2 * round.count() << " us\n";
    RecordProperty("kills", static_cast<int>(kills));
    RecordProperty("intact", static_cast<int>(intact));
    RecordProperty("killed_mid_save", static_cast<int>(mid_save));
    EXPECT_EQ(intact, kills);
    // The kills must have reached the saves, or the run proved nothing.
    EXPECT_GT(mid_save, 0u);
    EXPECT_GT(changed, 0u);
    EXPECT_GE(seen.size(), 2u);
}

}  // namespace
}  // namespace tintavo
