/*
 * Turns the text of security probes into login events, network keys, lists of addresses and
 * comparable texts. Authentication lines pass one by one through parse_auth_line, which drops what
 * is no complete login, and failures_by_ip counts the failures among the resulting events. The
 * canonical functions sort and deduplicate their lines, so that order and repeats do not show up
 * as changes when diff_lines compares two such texts. The functions share no state, and input they
 * cannot use gives an empty, shorter or unchanged result.
 */
#include "monitor/auth_parse.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace zorva::monitor {

namespace {

std::optional<std::uint32_t> parse_hour_digits(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // v is at most UINT32_MAX before each multiplication, so the 64-bit value cannot overflow.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The separator depends on the text so far being non-empty, so empty lines at the front would
// vanish. Both canonical functions pass non-empty lines only.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// std::unique removes equal neighbours only, so the sort has to come first.
std::string sorted_unique_joined(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return join_lines(lines);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ipv4_subnet(std::string_view address) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = address.find('.', start);
        parts.push_back(address.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return std::string(address);
    return fmt::format("{}.{}.{}.0/24", parts[0], parts[1], parts[2]);
}

}  // namespace

std::string auth_line_time(std::string_view line) {
    auto tokens = split_tokens(line);
    if (tokens.empty()) return {};
    if (tokens[0].find('T') != std::string_view::npos) return std::string(tokens[0]);
    std::string out;
    for (std::size_t i = 0; i < tokens.size() && i < 3; ++i) {
        if (i) out += ' ';
        out += tokens[i];
    }
    return out;
}

std::optional<std::uint32_t> auth_line_hour(std::string_view line) {
    auto tokens = split_tokens(line);
    if (tokens.empty()) return std::nullopt;
    std::size_t t = tokens[0].find('T');
    if (t != std::string_view::npos) {
        // t + 1 is at most the token's length, so substr cannot throw; a "T" at the very end gives
        // too few characters and no hour. "2024-05-01T13:45:10" gives 13.
        std::string_view two = tokens[0].substr(t + 1, 2);
        if (two.size() != 2) return std::nullopt;
        return parse_hour_digits(two);
    }
    if (tokens.size() < 3) return std::nullopt;
    std::string_view third = tokens[2];
    // In the syslog form the third token is the clock: "07:15:02" is cut at its first colon and
    // gives 7. Without a colon the whole token has to be a number.
    return parse_hour_digits(third.substr(0, third.find(':')));
}

std::optional<LoginEvent> parse_auth_line(std::string_view line) {
    LoginEvent ev;
    std::string_view keyword;
    if (line.find("Accepted ") != std::string_view::npos) {
        ev.outcome = LoginOutcome::Accepted;
        keyword = "Accepted";
    } else if (line.find("Failed ") != std::string_view::npos) {
        ev.outcome = LoginOutcome::Failed;
        keyword = "Failed";
    } else {
        return std::nullopt;
    }
    auto tokens = split_tokens(line);
    auto kw = std::find(tokens.begin(), tokens.end(), keyword);
    // The search above matched the keyword anywhere in the line, even as the end of a longer word.
    // Here it must be a token of its own, with the method after it.
    if (kw == tokens.end() || kw + 1 == tokens.end()) return std::nullopt;
    ev.method = std::string(*(kw + 1));

    auto for_it = std::find(tokens.begin(), tokens.end(), std::string_view("for"));
    if (for_it == tokens.end()) return std::nullopt;
    std::size_t user_at = static_cast<std::size_t>(for_it - tokens.begin()) + 1;
    if (user_at < tokens.size() && tokens[user_at] == "invalid") user_at += 2;
    if (user_at >= tokens.size()) return std::nullopt;
    ev.user = std::string(tokens[user_at]);

    // Searching from the end keeps a user named "from" from being taken for the word before the
    // address. In reverse order, from_it - 1 is the token that follows; when "from" is the last
    // token there is none, hence the rbegin test.
    auto from_it = std::find(tokens.rbegin(), tokens.rend(), std::string_view("from"));
    if (from_it == tokens.rend() || from_it == tokens.rbegin()) return std::nullopt;
    ev.ip = std::string(*(from_it - 1));

    ev.at = auth_line_time(line);
    ev.hour = auth_line_hour(line);
    ev.raw = std::string(trim(line));
    return ev;
}

std::vector<LoginEvent> parse_auth_section(std::string_view text) {
    std::vector<LoginEvent> out;
    for (auto line : split_lines(text))
        if (auto ev = parse_auth_line(line)) out.push_back(std::move(*ev));
    return out;
}

std::string login_subnet(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return ipv4_subnet(address);
    // sshd prints compressed IPv6 addresses, so the groups are taken from the expanded form;
    // otherwise one network would be counted under several keys.
    std::array<unsigned char, 16> bytes{};
    // inet_pton needs a terminated string, which a view does not promise.
    std::string text(address);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(bytes.begin(), bytes.begin() + 12, mapped))
            return fmt::format("{}.{}.{}.0/24", bytes[12], bytes[13], bytes[14]);
        // Joins two bytes, high byte first, into one group. "2001:db8::1" gives
        // "2001:db8:0:0::/64".
        auto group = [&](int i) { return (bytes[2 * i] << 8) | bytes[2 * i + 1]; };
        return fmt::format("{:x}:{:x}:{:x}:{:x}::/64", group(0), group(1), group(2), group(3));
    }
    // Not an address we can read (a zone suffix, garbage): the parts as written.
    std::string out;
    // Copies up to four groups and stops early when the colons run out: "fe80:0:0:0:1:2:3:4%eth0"
    // gives "fe80:0:0:0::/64".
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t colon = address.find(':', start);
        if (i) out += ':';
        out += address.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out + "::/64";
}

// Order and repeats are kept, and the tokens are not checked to be real addresses.
std::vector<std::string> parse_banned_list(std::string_view text) {
    std::vector<std::string> out;
    for (auto t : split_tokens(text))
        if (t.find_first_of(".:") != std::string_view::npos) out.emplace_back(t);
    return out;
}

// An address without failures has no entry, so a missing key means zero.
std::map<std::string, std::uint64_t> failures_by_ip(const std::vector<LoginEvent>& events) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& e : events)
        if (e.outcome == LoginOutcome::Failed) ++out[e.ip];
    return out;
}

std::string canonical_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : split_lines(text)) {
        std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        lines.emplace_back(t);
    }
    return sorted_unique_joined(std::move(lines));
}

std::string canonical_ports(std::string_view text) {
    std::vector<std::string> entries;
    for (auto line : split_lines(text)) {
        auto tokens = split_tokens(line);
        if (tokens.size() < 2) continue;
        std::string proto = ascii_lower(tokens[0]);
        // The prefix test also lets "tcp6" and "udp6" through, which stay distinct in the entry,
        // and drops header lines.
        if (!proto.starts_with("tcp") && !proto.starts_with("udp")) continue;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::string_view t = tokens[i];
            bool digit =
                std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (t.find(':') != std::string_view::npos && digit) {
                entries.push_back(proto + " " + std::string(t));
                break;
            }
        }
    }
    return sorted_unique_joined(std::move(entries));
}

std::optional<LineDiff> diff_lines(const std::optional<std::string>& baseline,
                                   std::string_view current) {
    // A baseline that is present but empty is still compared; only an absent one ends here.
    if (!baseline || *baseline == current) return std::nullopt;
    auto before = split_lines(*baseline);
    auto now = split_lines(current);
    LineDiff diff;
    // Lines match wherever they stand, so a moved line is not a change. Each line is searched for
    // in the whole other text, so the cost grows with the product of the two line counts.
    for (auto l : now)
        if (std::find(before.begin(), before.end(), l) == before.end()) diff.added.emplace_back(l);
    for (auto l : before)
        if (std::find(now.begin(), now.end(), l) == now.end()) diff.removed.emplace_back(l);
    // Texts that differ only in order or repeats reach this point with nothing to report.
    if (diff.added.empty() && diff.removed.empty()) return std::nullopt;
    return diff;
}

}  // namespace zorva::monitor
