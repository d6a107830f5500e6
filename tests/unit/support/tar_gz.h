#pragma once
// Small gzip-compressed tar archives for the updater's tests, entry by entry,
// including the kinds a package must never hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "support/temp_dir.h"

namespace zavo::testing {

// An archive entry: kind 'f' file, 'd' folder, 'l' symbolic link, 'h' hard
// link, 'p' FIFO, 'z' a file of `data` zero bytes, 'a' a header that
// announces `data` bytes and holds none; `data` is the content or the link
// target.
struct Entry {
    std::string name;
    char kind;
    std::string data;
    int mode = 0755;
};

// Builds `dir`/package.tar.gz with Python's tarfile and returns its bytes.
inline std::string make_tar_gz(const std::filesystem::path& dir, const std::vector<Entry>& entries) {
    std::string script =
        "import io, sys, tarfile\n"
        "out = tarfile.open(sys.argv[1], 'w:gz')\n"
        "args = sys.argv[2:]\n"
        "for i in range(0, len(args), 4):\n"
        "    name, kind, data, mode = args[i], args[i + 1], args[i + 2].encode(), int(args[i + 3])\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.mode = mode\n"
        "    if kind == 'd': info.type = tarfile.DIRTYPE\n"
        "    if kind == 'l': info.type, info.linkname = tarfile.SYMTYPE, data.decode()\n"
        "    if kind == 'h': info.type, info.linkname = tarfile.LNKTYPE, data.decode()\n"
        "    if kind == 'p': info.type = tarfile.FIFOTYPE\n"
        "    if kind == 'z': kind, data = 'f', bytes(int(data))\n"
        "    if kind == 'a':\n"
        "        info.size = int(data)\n"
        "        out.fileobj.write(info.tobuf(out.format, out.encoding, out.errors))\n"
        "        continue\n"
        "    if kind == 'f': info.size = len(data)\n"
        "    out.addfile(info, io.BytesIO(data) if kind == 'f' else None)\n"
        "out.close()\n";
    os::ToolRun run{"/usr/bin/python3", {"-c", script, (dir / "package.tar.gz").string()}};
    for (const Entry& e : entries)
        run.arguments.insert(run.arguments.end(), {e.name, std::string(1, e.kind), e.data, std::to_string(e.mode)});
    auto made = os::run_tool(run);
    EXPECT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
    return read_bytes(dir / "package.tar.gz");
}

inline std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace zavo::testing
