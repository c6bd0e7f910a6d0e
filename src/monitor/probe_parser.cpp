/*
 * Turns the text of one probe run into a ProbeReport. split_sections cuts the output at its marker
 * lines into named sections, and parse_probe_output hands these to small parsers and gathers their
 * results. A missing section reads as empty text, and lines that do not fit are skipped, so
 * partial output still yields a report; report_is_usable then decides whether enough was read. The
 * functions share no state and signal bad input through empty results instead of errors.
 */
#include "monitor/probe_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "common/text.hpp"
#include "common/time.hpp"
#include "monitor/auth_parse.hpp"

namespace zorva::monitor {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    // The builtin reports overflow instead of wrapping; a wrapped counter would look like a tiny
    // one.
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    // A signed sum can only overflow when both operands have the same sign, so the sign of b tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// Folds A to Z only and ignores the locale, so the result is the same on every system. The
// four-iterator std::equal also answers false for different lengths.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Digits only after the sign has been taken off.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Either step may overflow: 18446744073709551615 is accepted, while 18446744073709551616
        // fails at the last addition and gives none instead of a wrapped number.
        if (__builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
            return std::nullopt;
    }
    return v;
}

// A Unix time written as "%Y-%m-%dT%H:%M:%SZ"; none when its date has no four-digit year.
std::optional<std::string> installed_time_text(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r fails when the year does not fit its int field, which a garbled time stamp can
    // cause.
    if (!gmtime_r(&t, &tm)) return std::nullopt;
    // Widened before adding, as tm_year counts from 1900 and may be close to the int maximum.
    long year = static_cast<long>(tm.tm_year) + 1900;
    if (year < 0 || year > 9999) return std::nullopt;
    return format_utc(secs);
}

// The view points into the map, so the map must outlive it. A missing section and an empty one
// look the same to the caller.
std::string_view section_of(const std::map<std::string, std::string, std::less<>>& sections,
                            std::string_view name) {
    auto it = sections.find(name);
    return it == sections.end() ? std::string_view() : std::string_view(it->second);
}

bool starts_with_mount(std::string_view mount, std::string_view root) {
    // Matches the root itself or a path below it: "/dev" covers "/dev/shm" but not "/devel",
    // because the next character must be a slash.
    return mount == root ||
           (mount.starts_with(root) && mount.size() > root.size() && mount[root.size()] == '/');
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // One plus sign is allowed; a minus sign is left in place and rejected by parse_digits.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits(text);
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto v = parse_digits(text);
    if (!v) return std::nullopt;
    constexpr std::uint64_t max =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is valid
        // only after a minus sign. It is answered as the minimum directly, since negating it as a
        // signed value would overflow.
        if (*v > max + 1) return std::nullopt;
        return *v == max + 1 ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(*v);
    }
    if (*v > max) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars does not take a leading plus, so it is removed here. A second sign is refused,
    // otherwise "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number; "12kb" gives none, not 12.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // strtod gives the saturated value (infinity or zero) for the same accepted text.
        std::string copy(text);
        return std::strtod(copy.c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::string cut_kept_text(std::string_view text) {
    if (text.size() <= KEPT_TEXT_LIMIT) return std::string(text);
    // At this point text is longer than the limit, so text[cut] is a valid index. The suffix is
    // added after the cut, so the result may exceed the limit by the suffix length.
    std::size_t cut = KEPT_TEXT_LIMIT;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out += TRUNCATION_SUFFIX;
    return out;
}

std::map<std::string, std::string, std::less<>> split_sections(std::string_view output) {
    std::map<std::string, std::string, std::less<>> sections;
    // The section being filled, as name and text; none before the first marker and after the end
    // marker, where lines are ignored.
    std::optional<std::pair<std::string, std::string>> open;
    auto store = [&] {
        // A name that appears twice keeps its last text. Moving out of the pair is fine because it
        // is reset right after.
        if (open) sections.insert_or_assign(std::move(open->first), std::move(open->second));
        open.reset();
    };
    for (auto line : split_lines(output)) {
        std::string_view t = trim(line);
        // The length test keeps the prefix and suffix from overlapping in a short line, which
        // would make the name length below wrap around.
        if (t.size() >= MARKER_PREFIX.size() + MARKER_SUFFIX.size() &&
            t.starts_with(MARKER_PREFIX) && t.ends_with(MARKER_SUFFIX)) {
            store();
            std::string_view name = t.substr(
                MARKER_PREFIX.size(), t.size() - MARKER_PREFIX.size() - MARKER_SUFFIX.size());
            // The end marker closes the open section without starting another.
            if (name != END_SECTION) open.emplace(std::string(name), std::string());
            continue;
        }
        if (open) {
            // The untrimmed line is kept, since tabs and leading blanks matter to some parsers.
            open->second += line;
            open->second += '\n';
        }
    }
    // Stores the section still open when the output ends without an end marker, so cut output
    // keeps its last part.
    store();
    return sections;
}

std::optional<std::int64_t> parse_uptime(std::string_view section) {
    auto tokens = split_tokens(section);
    if (tokens.empty()) return std::nullopt;
    auto v = parse_decimal(tokens[0]);
    if (!v) return std::nullopt;
    // parse_decimal accepts "nan", which passes neither range test below and must not reach the
    // cast.
    if (std::isnan(*v)) return 0;
    // Clamp before converting: an out-of-range cast is undefined.
    if (*v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (*v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*v);
}

std::optional<double> parse_load(std::string_view section) {
    auto tokens = split_tokens(section);
    if (tokens.empty()) return std::nullopt;
    return parse_decimal(tokens[0]);
}

// Reads a line in the /proc/stat form and answers busy and total time since boot. "cpu 100 0 50
// 800 50" has total 1000 and idle 800 + 50 = 850, so busy is 150.
std::optional<CpuJiffies> parse_cpu(std::string_view section) {
    auto tokens = split_tokens(section);
    std::vector<std::uint64_t> numbers;
    // Starts at 1 to step over the "cpu" label.
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (auto v = parse_unsigned(tokens[i])) numbers.push_back(*v);
    if (numbers.size() < 4) return std::nullopt;
    std::uint64_t total = 0;
    for (auto n : numbers) total = saturating_add(total, n);
    // The fourth number is idle time and the fifth, where there is one, is time waiting for I/O;
    // both count as not busy.
    std::uint64_t idle = saturating_add(numbers[3], numbers.size() > 4 ? numbers[4] : 0);
    // When the sums saturate, idle can reach total; the test keeps the unsigned subtraction from
    // going below zero.
    return CpuJiffies{total > idle ? total - idle : 0, total};
}

MemSection parse_mem(std::string_view section) {
    std::optional<std::int64_t> total, free, available, buffers, cached, swap_total, swap_free;
    for (auto line : split_lines(section)) {
        auto tokens = split_tokens(line);
        // Lines have the form "MemTotal: 2048 kB"; the unit is ignored. A key that repeats takes
        // its last readable value.
        if (tokens.size() < 2) continue;
        auto value = parse_signed(tokens[1]);
        if (!value) continue;
        std::string_view key = tokens[0];
        while (!key.empty() && key.back() == ':') key.remove_suffix(1);
        if (key == "MemTotal")
            total = value;
        else if (key == "MemFree")
            free = value;
        else if (key == "MemAvailable")
            available = value;
        else if (key == "Buffers")
            buffers = value;
        else if (key == "Cached")
            cached = value;
        else if (key == "SwapTotal")
            swap_total = value;
        else if (key == "SwapFree")
            swap_free = value;
    }
    MemSection out;
    if (total) {
        // Kernels without MemAvailable get an estimate of free + buffers + cached: 100, 20 and 300
        // give 420. Absent parts count as 0.
        std::int64_t avail =
            available ? *available
                      : saturating_add(saturating_add(free.value_or(0), buffers.value_or(0)),
                                       cached.value_or(0));
        out.mem = MemFigures{*total, avail};
    }
    // No swap lines and no swap both read as 0, unlike memory, which stays unset without a
    // MemTotal.
    out.swap_total_kb = swap_total.value_or(0);
    out.swap_free_kb = swap_free.value_or(0);
    return out;
}

std::optional<NetBytes> parse_net(std::string_view section) {
    std::optional<NetBytes> out;
    for (auto line : split_lines(section)) {
        std::size_t colon = line.find(':');
        // The two heading lines of /proc/net/dev carry no colon and drop out here.
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, colon));
        // Loopback traffic never leaves the machine, so it is kept out of the sums.
        if (name.empty() || name == "lo") continue;
        auto tokens = split_tokens(line.substr(colon + 1));
        // After the colon come eight receive columns and then the transmit ones, so index 0 is
        // bytes received and index 8 bytes sent.
        if (tokens.size() < 9) continue;
        // Created at the first usable interface, so a reading with none stays different from a
        // total of zero bytes.
        if (!out) out = NetBytes{};
        out->rx = saturating_add(out->rx, parse_unsigned(tokens[0]).value_or(0));
        out->tx = saturating_add(out->tx, parse_unsigned(tokens[8]).value_or(0));
    }
    return out;
}

std::vector<DiskUsage> parse_disks(std::string_view section) {
    static constexpr std::string_view skipped_fs[] = {"none",    "udev",     "tmpfs",
                                                      "overlay", "devtmpfs", "squashfs"};
    static constexpr std::string_view skipped_mounts[] = {"/dev", "/proc", "/sys", "/run", "/snap"};
    std::vector<DiskUsage> disks;
    auto lines = split_lines(section);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto tokens = split_tokens(lines[i]);
        if (tokens.size() < 6) continue;
        if (std::find(std::begin(skipped_fs), std::end(skipped_fs), tokens[0]) !=
            std::end(skipped_fs))
            continue;
        std::string_view mount = tokens.back();
        if (std::any_of(std::begin(skipped_mounts), std::end(skipped_mounts),
                        [&](std::string_view root) { return starts_with_mount(mount, root); }))
            continue;
        auto total = parse_signed(tokens[1]);
        auto used = parse_signed(tokens[2]);
        // A total below 1 is dropped, which also keeps the division below from dividing by zero.
        // With 50 used of 200 the result is 25.0.
        if (!total || !used || *total < 1) continue;
        disks.push_back(
            DiskUsage{std::string(mount), *used, *total,
                      static_cast<double>(*used) / static_cast<double>(*total) * 100.0});
    }
    // Fullest first, with equal disks left in their listed order. strong_order gives a total order
    // on doubles, which the sort needs to be well defined.
    std::stable_sort(disks.begin(), disks.end(), [](const DiskUsage& a, const DiskUsage& b) {
        return std::strong_order(b.pct, a.pct) < 0;
    });
    return disks;
}

std::vector<ProcessInfo> parse_process_list(std::string_view section) {
    std::vector<ProcessInfo> out;
    auto lines = split_lines(section);
    // Skips the heading line. Each row is CPU share, memory share and command; of the command just
    // its first word is kept.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto tokens = split_tokens(lines[i]);
        if (tokens.size() < 3) continue;
        auto cpu = parse_decimal(tokens[0]);
        auto mem = parse_decimal(tokens[1]);
        if (!cpu || !mem) continue;
        out.push_back(ProcessInfo{*cpu, *mem, std::string(tokens[2])});
    }
    return out;
}

// Maps package names to file times, for package lists that carry no install time themselves.
// "1700000000 /var/lib/dpkg/info/libc6:amd64.list" becomes libc6 with 1700000000.
std::map<std::string, std::int64_t> parse_pkg_times(std::string_view section) {
    std::map<std::string, std::int64_t> times;
    for (auto line : split_lines(section)) {
        auto tokens = split_tokens(line);
        if (tokens.size() < 2) continue;
        auto time = parse_signed(tokens[0]);
        if (!time) continue;
        std::string_view name = tokens[1];
        if (auto slash = name.rfind('/'); slash != std::string_view::npos)
            name = name.substr(slash + 1);
        // The ending has to go before the cut at the colon, so that names without an architecture
        // part lose it as well.
        if (name.ends_with(".list")) name.remove_suffix(5);
        name = name.substr(0, name.find(':'));
        auto [it, inserted] = times.try_emplace(std::string(name), *time);
        // Several architectures of a package share one name after the cut; the newest time wins.
        if (!inserted) it->second = std::max(it->second, *time);
    }
    return times;
}

std::vector<PackageInfo> parse_package_lines(std::string_view section,
                                             const std::map<std::string, std::int64_t>& times) {
    std::vector<PackageInfo> out;
    for (auto line : split_lines(section)) {
        // Caps accepted packages, not lines read, so skipped lines do not use up the limit.
        if (out.size() >= PACKAGE_LIMIT) break;
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        // Splits off at most three fields at tabs; what is left becomes the last one, so further
        // tabs stay inside the fourth field.
        while (fields.size() < 3) {
            std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos) break;
            fields.push_back(rest.substr(0, tab));
            rest = rest.substr(tab + 1);
        }
        fields.push_back(rest);
        if (fields.size() < 2 || fields[0].empty()) continue;
        PackageInfo p{std::string(fields[0]), std::string(fields[1]), std::nullopt, std::nullopt};
        std::optional<std::int64_t> time;
        if (fields.size() > 2) time = parse_signed(trim(fields[2]));
        // The line's own time comes first. When it is absent or unreadable, the file time under
        // exactly the same name is used.
        if (!time) {
            if (auto it = times.find(p.name); it != times.end()) time = it->second;
        }
        if (time) p.installed_at = installed_time_text(*time);
        if (fields.size() > 3) {
            std::string_view c = trim(fields[3]);
            // Keeps the part before the first slash, so "System Environment/Base" becomes "System
            // Environment". Placeholders such as "-" or "(none)" leave the category unset.
            c = trim(c.substr(0, c.find('/')));
            if (!c.empty() && c != "-" && !ascii_iequals(c, "(none)") &&
                !ascii_iequals(c, "unspecified"))
                p.category = std::string(c);
        }
        out.push_back(std::move(p));
    }
    return out;
}

SshdSettings parse_sshd(std::string_view section) {
    SshdSettings out;
    for (auto line : split_lines(section)) {
        // Cuts a trailing comment; with no '#' find answers npos and substr keeps the whole line.
        auto tokens = split_tokens(line.substr(0, line.find('#')));
        if (tokens.size() < 2) continue;
        std::string value;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            if (i > 1) value += ' ';
            value += ascii_lower(tokens[i]);
        }
        std::string key = ascii_lower(tokens[0]);
        // The first value wins, as in sshd itself, so later repeats of a keyword are ignored. Key
        // and value are lower-cased beforehand, so "PermitRootLogin No" is stored as "no".
        if (key == "permitrootlogin" && !out.permit_root_login) out.permit_root_login = value;
        if (key == "passwordauthentication" && !out.password_authentication)
            out.password_authentication = value;
    }
    return out;
}

// Takes the first line that is not blank as the firewall's state and ignores the rest.
std::optional<std::string> parse_firewall(std::string_view section) {
    for (auto line : split_lines(section))
        if (auto t = trim(line); !t.empty()) return std::string(t);
    return std::nullopt;
}

std::optional<std::int64_t> parse_updates(std::string_view section) {
    return parse_signed(trim(section));
}

// Three answers: any text other than exactly "yes" or "no", an empty section included, is unknown
// and not a no.
std::optional<bool> parse_yes_no(std::string_view section) {
    std::string_view t = trim(section);
    if (t == "yes") return true;
    if (t == "no") return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> parse_path_list(std::string_view section) {
    // None means the search was skipped, while an empty list means it ran and found nothing;
    // callers can tell the two apart.
    if (trim(section) == SKIPPED_WORD) return std::nullopt;
    std::vector<std::string> paths;
    for (auto line : split_lines(section))
        if (auto t = trim(line); !t.empty()) paths.emplace_back(t);
    return paths;
}

ProbeReport parse_probe_output(std::string_view output, std::chrono::system_clock::time_point at) {
    auto sections = split_sections(output);
    // The views handed out point into sections, so whatever goes into the report is copied into
    // strings.
    auto sec = [&](std::string_view name) { return section_of(sections, name); };
    ProbeReport r;
    r.uptime_secs = parse_uptime(sec("uptime"));
    r.load1 = parse_load(sec("load"));
    r.cpu_jiffies = parse_cpu(sec("cpu"));
    auto mem = parse_mem(sec("mem"));
    r.mem_kb = mem.mem;
    r.swap_total_kb = mem.swap_total_kb;
    r.swap_free_kb = mem.swap_free_kb;
    r.net_bytes = parse_net(sec("net"));
    r.disks = parse_disks(sec("disk"));
    r.procs = parse_process_list(sec("procs"));
    r.procs_mem = parse_process_list(sec("procs_mem"));
    r.packages = parse_package_lines(sec("packages"), parse_pkg_times(sec("pkg_times")));
    for (std::string_view name : WATCHED_SECTIONS) {
        // Brought into canonical form before it is kept, with ports having a form of their own. An
        // empty result adds no entry to watched.
        std::string canonical =
            name == "ports" ? canonical_ports(sec(name)) : canonical_lines(sec(name));
        if (!canonical.empty()) r.watched.emplace(std::string(name), cut_kept_text(canonical));
    }
    // The optional texts stay unset when their section is blank, so an empty string is never
    // stored for them.
    if (auto t = trim(sec("auth")); !t.empty()) r.auth_log = cut_kept_text(t);
    if (auto t = trim(sec("fail2ban")); !t.empty()) r.fail2ban_banned = std::string(t);
    auto sshd = parse_sshd(sec("sshd"));
    r.permit_root_login = std::move(sshd.permit_root_login);
    r.password_authentication = std::move(sshd.password_authentication);
    r.firewall = parse_firewall(sec("firewall"));
    r.pending_updates = parse_updates(sec("updates"));
    r.autoupdate = parse_yes_no(sec("autoupdate"));
    r.ntp_synced = parse_yes_no(sec("ntp"));
    // Unlike the yes/no fields above, this is a plain flag: anything but "yes", in either case,
    // means not present.
    r.fail2ban_present = ascii_iequals(trim(sec("fail2ban_present")), "yes");
    r.suid_files = parse_path_list(sec("suid"));
    r.world_writable_files = parse_path_list(sec("worldwritable"));
    r.at = at;
    return r;
}

bool report_is_usable(const ProbeReport& report) {
    // One of the three basic readings is enough. Uptime, load or network figures alone do not make
    // a report usable.
    return report.cpu_jiffies || report.mem_kb || !report.disks.empty();
}

}  // namespace zorva::monitor
