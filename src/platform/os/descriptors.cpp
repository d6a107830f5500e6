/*
 * Finds this process's open descriptors from /proc/self/fd and marks those opened after a snapshot
 * as close-on-exec. A caller takes open_descriptors() before code that may open descriptors
 * without the flag, then passes that snapshot to close_on_exec_since. Also lifts the open-file
 * soft limit.
 */
#include "platform/os/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace zavo::os {

std::vector<int> open_descriptors() {
    std::vector<int> listed;
    {
        std::error_code ec;
        // If the folder cannot be listed, ec is set and the loop sees no entries, so the result is
        // empty.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                listed.push_back(std::stoi(name));
        }
    }
    // The listing's own descriptor is closed again by now; its number must
    // not count as open, or the next descriptor to take it would be missed.
    std::vector<int> open;
    for (const int fd : listed)
        if (::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
    std::sort(open.begin(), open.end());
    return open;
}

void close_on_exec_since(const std::vector<int>& before) {
    for (const int fd : open_descriptors()) {
        // before must be sorted for binary_search, as open_descriptors returns it; an empty before
        // means every open descriptor is marked.
        if (std::binary_search(before.begin(), before.end(), fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    // 0 means the limit could not be read; when setrlimit fails, the old soft limit is returned.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
    }
    return limit.rlim_cur;
}

}  // namespace zavo::os
