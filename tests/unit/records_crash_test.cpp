// Killing a writer of each records file at random moments never leaves a
// file that loads empty, partial or repaired: it holds the last completed
// state or the one being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "core/clock.h"
#include "support/temp_dir.h"
#include "tests/crash/records_content.h"

extern char** environ;

namespace zavo {
namespace {

using testing::read_bytes;
using testing::TempDir;

constexpr int kKills = 80;

struct Run {
    bool ready = false;
    std::optional<std::uint64_t> last;  // the last step the writer reported complete
};

// The writer's reports, line by line, as they arrive on the pipe.
class Reports {
public:
    explicit Reports(int fd) : fd_(fd) {}

    // The next whole line; nothing once the writer's end is closed.
    std::optional<std::string> next() {
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
    std::string pending_;
};

// Starts the writer, waits until it has loaded and then reported `steps`
// completed saves, lets it go on for `extra` (only to vary where the kill
// lands), kills it with SIGKILL and returns what it reported. Progress is
// counted, never timed, so a busy machine only makes the test slower.
Run run_and_kill(const std::string& mode, const std::filesystem::path& dir, std::uint64_t base, int steps,
                 std::chrono::microseconds extra) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string dir_text = dir.string(), base_text = std::to_string(base);
    char* argv[] = {const_cast<char*>(ZAVO_RECORDS_WRITER), const_cast<char*>(mode.c_str()),
                    const_cast<char*>(dir_text.c_str()), const_cast<char*>(base_text.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZAVO_RECORDS_WRITER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");

    Run run;
    Reports reports(pipe_fds[0]);
    std::string seen;  // for the failure message
    auto note = [&](const std::string& line) {
        seen += line + "\n";
        if (line == "ready")
            run.ready = true;
        else
            run.last = std::stoull(line);
    };
    int completed = 0;
    bool ended = false;
    while (!ended && (!run.ready || completed < steps)) {
        const auto line = reports.next();
        if (!line) {
            ended = true;
        } else {
            note(*line);
            completed += run.ready && *line != "ready";
        }
    }
    std::this_thread::sleep_for(extra);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Each report is one small write, so a pipe never holds half a line.
    while (const auto line = reports.next()) note(*line);
    ::close(pipe_fds[0]);
    EXPECT_TRUE(!ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended on its own: " << seen;
    return run;
}

// Which step the file on disk holds; nothing when it is not one of them.
using StateOf = std::function<std::optional<std::uint64_t>(const TempDir&, std::uint64_t expected_near)>;

void kill_repeatedly(const std::string& mode, std::uint64_t base, const StateOf& state_of, const TempDir& dir,
                     std::uint64_t start) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> steps(0, 4);
    std::uniform_int_distribution<int> micros(0, 2000);
    std::uint64_t step = start;
    for (int kill = 0; kill < kKills; ++kill) {
        const int wait_for = steps(random);
        const Run run = run_and_kill(mode, dir.path(), base, wait_for, std::chrono::microseconds(micros(random)));
        ASSERT_TRUE(run.ready) << "kill " << kill;
        const std::uint64_t completed = run.last.value_or(step);
        // The writer goes on from the state it loaded: its reports count from there.
        ASSERT_GE(completed, step + wait_for) << mode << ", kill " << kill;
        const auto on_disk = state_of(dir, completed);
        ASSERT_TRUE(on_disk == completed || on_disk == completed + 1)
            << mode << ", kill " << kill << ": completed step " << completed << ", file holds "
            << (on_disk ? std::to_string(*on_disk) : std::string("no complete state"));
        step = *on_disk;
    }
}

TEST(RecordsCrash, SettingsFileIsAlwaysAWholeSave) {
    TempDir dir;
    ASSERT_TRUE(crash::settings_at(0).save(dir / "settings.json"));
    kill_repeatedly(
        "settings", 0,
        [](const TempDir& d, std::uint64_t near) -> std::optional<std::uint64_t> {
            const std::string bytes = read_bytes(d / "settings.json");
            for (std::uint64_t n : {near, near + 1})
                if (bytes == config::to_pretty(crash::settings_at(n))) return n;
            return std::nullopt;
        },
        dir, 0);
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.rfind("settings.before-", 0), std::string::npos)
            << "the writer's loads never saw a damaged file";
}

TEST(RecordsCrash, JournalFileIsAlwaysAWholeSave) {
    TempDir dir;
    const std::uint64_t base = clock::now_ms();
    const auto path = dir / "print-journal.json";
    ASSERT_TRUE(crash::journal_at(path, base, 0).record("latest", base));
    kill_repeatedly(
        "journal", base,
        [&](const TempDir&, std::uint64_t near) -> std::optional<std::uint64_t> {
            const Journal loaded = Journal::load(path);
            for (std::uint64_t n : {near, near + 1})
                if (loaded.map == crash::journal_at(path, base, n).map) return n;
            return std::nullopt;
        },
        dir, 0);
}

TEST(RecordsCrash, AttemptsFileIsAlwaysAWholeSave) {
    TempDir dir;
    const auto path = dir / "auto-print-attempts.json";
    kill_repeatedly(
        "attempts", 0,
        [&](const TempDir&, std::uint64_t near) -> std::optional<std::uint64_t> {
            const Attempts loaded = Attempts::load(path);
            for (std::uint64_t n : {near, near + 1})
                if (loaded.list == crash::attempts_at(n)) return n;
            return std::nullopt;
        },
        dir, 0);
}

}  // namespace
}  // namespace zavo
