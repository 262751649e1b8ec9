// Closing the running program on a POSIX build: the installed program of this user gets
// SIGTERM, then SIGKILL; other users' processes and same-named programs elsewhere stay.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/forwarding_seams.hpp"
#include "feed/feed.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"

extern char** environ;

namespace tintavo::feed {
namespace {

pid_t spawn(const std::filesystem::path& program, const char* script) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(script), nullptr};
    // No inherited output: a left-over grandchild would hold the test runner's pipe open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawn_as(uid_t uid, const std::filesystem::path& program, const char* script) {
    const std::string path = program.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(127);
        ::execl(path.c_str(), path.c_str(), "-c", script, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// True when the child has ended (and reaps it); waits up to a second.
bool ended(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        ::usleep(10000);
    }
    return false;
}

void copy_shell(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file("/bin/sh", to);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

TEST(CloseRunningApp, EndsOnlyThisUsersInstalledProgram) {
    testing::ScratchFolder scratch;
    std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
    const auto install = scratch.path() / "install";
    const auto program = install / "tintavo";
    const auto elsewhere = scratch.path() / "elsewhere" / "tintavo";
    copy_shell(program);
    copy_shell(elsewhere);

    // The polite copy runs its closing handler on SIGTERM.
    const std::string closing = "trap 'echo closed > " + (scratch.path() / "closed").string() +
                                "; exit 0' TERM; while :; do sleep 0.05; done";
    const pid_t polite = spawn(program, closing.c_str());
    const pid_t stubborn = spawn(program, "trap '' TERM; while :; do sleep 0.05; done");
    const pid_t other_copy = spawn(elsewhere, "while :; do sleep 0.05; done");
    const pid_t other_user =
        ::geteuid() == 0 ? spawn_as(65534, program, "while :; do sleep 0.05; done") : -1;
    ::usleep(200000);  // let every shell start (and the stubborn one set its trap)

    testing::ForwardingSeams system;
    auto http = platform::make_native_http();
    auto windows = platform::make_native_windows();
    Feed feed(system, system, system, *http, *windows);
    // The stubborn copy is ended once the (here shortened) wait is over.
    feed.close_running_app(install, std::chrono::milliseconds(1500));

    EXPECT_TRUE(ended(polite));
    std::ifstream marker(scratch.path() / "closed");
    std::string word;
    EXPECT_TRUE(marker >> word && word == "closed") << "asked to close before it was ended";
    EXPECT_TRUE(ended(stubborn)) << "what ignores the request is ended";
    EXPECT_FALSE(ended(other_copy)) << "a program of the same name elsewhere is not touched";
    ::kill(other_copy, SIGKILL);
    EXPECT_TRUE(ended(other_copy));
    if (other_user > 0) {
        EXPECT_FALSE(ended(other_user)) << "another user's process is never touched";
        ::kill(other_user, SIGKILL);
        EXPECT_TRUE(ended(other_user));
    }
}

}  // namespace
}  // namespace tintavo::feed

#endif
