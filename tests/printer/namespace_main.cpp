// The printer tests run in a network namespace of their own, entered before
// anything else starts a thread: only its loopback exists, with the private
// printer address 10.55.0.1 and a routed but silent network 10.57.0.0/24
// (a connection there is never answered). No test traffic can reach a real
// interface, and fixed ports never meet another test run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "printer tests: %s failed\n", args[1].c_str());
        std::exit(1);
    }
}

void write_proc(const char* path, const std::string& text) { std::ofstream(path) << text; }

void enter_private_network() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Without root, a user namespace grants the right to make the network one.
    if (unshare(CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
        std::perror("printer tests: unshare");
        std::exit(1);
    }
    if (uid != 0) {
        write_proc("/proc/self/setgroups", "deny");
        write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    run({"/usr/sbin/ip", "link", "set", "lo", "up"});
    run({"/usr/sbin/ip", "address", "add", "10.55.0.1/32", "dev", "lo"});
    run({"/usr/sbin/ip", "route", "add", "10.57.0.0/24", "dev", "lo"});
}

}  // namespace

int main(int argc, char** argv) {
    enter_private_network();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
