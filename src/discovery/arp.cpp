// The ARP table through the system's own tool, "arp -an".
#include <set>

#include "discovery/discovery.h"
#include "platform/child_process.h"
#include "platform/utf8.h"

namespace zavo::discovery {
namespace {

// The first token of the line that is an IPv4 address. Tokens end at every
// white-space character and at "(" and ")"; an invalid byte decodes to
// U+FFFD, which only ever makes its token no address.
std::optional<Ipv4> first_address(std::string_view line) {
    std::size_t pos = 0, start = 0;
    while (pos < line.size()) {
        const std::size_t at = pos;
        const char32_t scalar = utf8::next(line, pos);
        if (scalar != U'(' && scalar != U')' && !utf8::is_white_space(scalar)) continue;
        if (auto address = parse_ipv4(line.substr(start, at - start))) return address;
        start = pos;
    }
    return parse_ipv4(line.substr(start));
}

bool interface_line(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t next = pos;
        if (!utf8::is_white_space(utf8::next(line, next))) break;
        pos = next;
    }
    return line.substr(pos).starts_with("Interface");
}

}  // namespace

std::vector<Ipv4> arp_neighbours(std::string_view output) {
    // 3-6. Line by line; one "\r" before a line end is white space anyway.
    std::set<Ipv4> found;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto address = first_address(line);
        if (!address || interface_line(line)) continue;
        if (usable(*address)) found.insert(*address);
    }
    // 7. The first 256, in numeric order (the set's octet order).
    std::vector<Ipv4> neighbours;
    for (const Ipv4& address : found) {
        if (neighbours.size() == kNeighbours) break;
        neighbours.push_back(address);
    }
    return neighbours;
}

std::vector<Ipv4> arp_hosts(std::chrono::milliseconds limit) {
    // 1. By absolute path, no shell, no input, output captured, bounded in time.
    platform::ToolRun run;
    run.program = std::string(kArpProgram);
    run.arguments = {"-an"};
    run.time_limit = limit;
    auto outcome = platform::run_tool(run);
    // 2. Not started, failed or killed at the limit: no neighbours.
    if (!outcome || !outcome->succeeded()) return {};
    std::string_view output = outcome->out;
    // Output cut at the capture bound ends in a partial line, whose address
    // may be cut short too: leave that line out.
    if (output.size() >= run.output_limit) output = output.substr(0, output.rfind('\n') + 1);
    return arp_neighbours(output);
}

}  // namespace zavo::discovery
