/*
 * Answers questions about this process's descendants from /proc and trims the heap.
 * descendants_named first snapshots the stat of every numeric /proc entry into a map from id to
 * name and parent, then walks that map down from our own id. pss_kib reads one process's
 * smaps_rollup, and release_free_heap only calls into the C library.
 */
#include "platform/os/process_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zavo::os {
namespace {

// Bounds what is read of one /proc file: a stat line or a rollup is far shorter.
constexpr std::size_t kMaxRead = 4096;

// A file that cannot be opened reads nothing, so the result is empty and callers then fail to
// parse it rather than throw.
std::string read_small(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxRead, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
}

// Only text that is wholly a number passes: "123" gives 123, while "12a", "" or "self" give none,
// which is how non-process entries of /proc are skipped.
std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Stat {
    std::string name;
    int parent = 0;
};

// "pid (name) state ppid ...": the name may hold spaces and brackets, so it
// ends at the last closing bracket.
std::optional<Stat> read_stat(const std::filesystem::path& dir) {
    const std::string text = read_small(dir / "stat");
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // After the name come the state, then the parent id: "42 (a b) S 7 ..." gives name "a b" and
    // parent 7.
    std::istringstream rest(text.substr(close + 1));
    std::string state, parent;
    if (!(rest >> state >> parent)) return std::nullopt;
    auto parent_pid = number(parent);
    if (!parent_pid) return std::nullopt;
    return Stat{text.substr(open + 1, close - open - 1), *parent_pid};
}

}  // namespace

std::set<int> descendants_named(std::string_view name) {
    std::map<int, Stat> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto pid = number(entry.path().filename().native());
        if (!pid) continue;
        // A process may end while we look: it is simply not there.
        if (auto stat = read_stat(entry.path())) all.emplace(*pid, std::move(*stat));
    }
    std::set<int> found;
    // The walk uses a stack, and `seen` admits each id once, so a loop in the snapshot cannot
    // repeat. Each popped parent costs one scan of the whole map.
    std::vector<int> frontier{int(getpid())};
    std::set<int> seen(frontier.begin(), frontier.end());
    while (!frontier.empty()) {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, stat] : all) {
            if (stat.parent != parent || !seen.insert(pid).second) continue;
            if (stat.name == name) found.insert(pid);
            frontier.push_back(pid);
        }
    }
    return found;
}

std::optional<std::uint64_t> pss_kib(int pid) {
    const std::string text = read_small(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The colon must follow at once, so lines such as "Pss_Anon:" do not match; in "Pss:  1234
        // kB" the number is read, and a malformed first match gives none.
        if (!line.starts_with("Pss:")) continue;
        std::istringstream fields(line.substr(4));
        std::uint64_t kib = 0;
        if (fields >> kib) return kib;
        return std::nullopt;
    }
    return std::nullopt;
}

// Argument 0 keeps no spare padding at the top of the heap.
void release_free_heap() { malloc_trim(0); }

}  // namespace zavo::os
