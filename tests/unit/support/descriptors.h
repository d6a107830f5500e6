#pragma once
// The test's own view of this process's descriptors, read from /proc, to
// check that what the code under test opens would not reach a child process.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zavo::testing {

// Without the descriptor that reads the list: its number is free again at
// once and may be the next one the code under test opens.
inline std::vector<int> descriptors() {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            found.push_back(std::atoi(entry->d_name));
    if (dir) ::closedir(dir);
    return found;
}

// Descriptors opened since `before` that a child process would inherit.
inline std::vector<int> inheritable_since(const std::vector<int>& before) {
    std::vector<int> found;
    for (const int fd : descriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fd);
    }
    return found;
}

}  // namespace zavo::testing
