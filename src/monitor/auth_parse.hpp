// Small text functions over the security-relevant probe sections: SSH authentication lines,
// login source networks, fail2ban bans, the canonical texts of watched sections and their
// line-by-line comparison. Pure; any thread; none fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

// Every line of the auth section that is an accepted or failed login, in line order.
std::vector<LoginEvent> parse_auth_section(std::string_view text);
std::optional<LoginEvent> parse_auth_line(std::string_view line);
// The journal's ISO token, or the first three syslog tokens joined by single spaces.
std::string auth_line_time(std::string_view line);
std::optional<std::uint32_t> auth_line_hour(std::string_view line);

// The network a login source is counted under: "a.b.c.0/24" for dotted quads, the first 64 bits
// of an IPv6 address (expanded, lower-case hex groups) followed by "::/64", else the text itself.
std::string login_subnet(std::string_view address);

// The tokens of the fail2ban text that hold a "." or a ":".
std::vector<std::string> parse_banned_list(std::string_view text);
// Failed attempts per source address, ordered by the address text.
std::map<std::string, std::uint64_t> failures_by_ip(const std::vector<LoginEvent>& events);

// Trimmed, non-empty, non-comment lines, sorted and without repeats, joined by line feeds.
std::string canonical_lines(std::string_view text);
// "proto local-address:port" of every tcp/udp line of ss or netstat, sorted and unique.
std::string canonical_ports(std::string_view text);

struct LineDiff {
    std::vector<std::string> added;
    std::vector<std::string> removed;
};
// None when there is no baseline or the two texts hold the same set of lines.
std::optional<LineDiff> diff_lines(const std::optional<std::string>& baseline,
                                   std::string_view current);

}  // namespace zorva::monitor
