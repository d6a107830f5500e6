#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.h"

namespace zavo {
namespace {

// The arenas the C library's heap has made so far: malloc_info writes one
// <heap nr="N"> element per arena.
int arena_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    int count = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
    return count;
}

// Sixteen threads that allocate at the same moment, each holding its blocks
// until all have allocated: without a cap most of them make arenas.
void allocate_together() {
    constexpr int kThreads = 16;
    std::barrier all(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&all] {
            all.arrive_and_wait();
            std::vector<std::vector<char>> blocks;
            for (int n = 0; n < 200; ++n) blocks.emplace_back(256 + n);
            all.arrive_and_wait();
        });
    }
    for (auto& thread : threads) thread.join();
}

bool at_most_two(int status) { return WIFEXITED(status) && WEXITSTATUS(status) >= 1 && WEXITSTATUS(status) <= 2; }
bool more_than_two(int status) { return WIFEXITED(status) && WEXITSTATUS(status) > 2; }

// Each in a process of its own, so that no earlier test has made arenas yet.
TEST(MallocArenasDeathTest, CappedBeforeThreadsStartNoMoreAreMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            os::limit_malloc_arenas(2);
            allocate_together();
            std::exit(arena_count());
        },
        at_most_two, "");
    // Without the cap the same threads make arenas of their own.
    EXPECT_EXIT(
        {
            allocate_together();
            std::exit(arena_count());
        },
        more_than_two, "");
}

}  // namespace
}  // namespace zavo
