/*
 * Turns the probe script's text output into engine records in one pass over the lines and two
 * rounds of matching. The marker lines switch a section state, which sorts later lines into
 * process names and socket lines; what comes before the first marker is dropped. Process names are
 * matched first, and the default port is tried only for engines still missing, so the process
 * round must come first for its source text to win.
 */
#include "dbops/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "dbops/engine.hpp"
#include "dbops/shaping.hpp"

namespace zorva::dbops {

namespace {
// Maps process names to an engine. A name must equal the whole trimmed line, so "mysqld_safe" is
// no hit for "mysqld". The views refer to string literals and stay valid.
struct ProcessRule {
    DbEngine engine;
    std::vector<std::string_view> names;
    std::string_view source;
};

const std::vector<ProcessRule>& process_rules() {
    static const std::vector<ProcessRule> rules = {
        {DbEngine::Mysql, {"mysqld", "mariadbd"}, "process mysqld"},
        {DbEngine::Postgres, {"postgres", "postmaster"}, "process postgres"},
        {DbEngine::Mongodb, {"mongod"}, "process mongod"},
        {DbEngine::Redis, {"redis-server"}, "process redis-server"},
    };
    return rules;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::vector<DetectedEngine> detect_engines(std::string_view output) {
    enum class Section { None, Procs, Ports } section = Section::None;
    std::vector<std::string_view> procs, ports;
    for (auto line : split_lines(output, LastLineCr::Keep)) {
        auto t = trim(line);
        if (t == "@@PROCS@@") {
            section = Section::Procs;
        } else if (t == "@@PORTS@@") {
            section = Section::Ports;
        } else if (section == Section::Procs) {
            if (!t.empty()) procs.push_back(t);
        } else if (section == Section::Ports) {
            // Kept untrimmed, since the port round splits the line at blanks itself.
            ports.push_back(line);
        }
    }

    std::vector<DetectedEngine> found;
    // Looks at `found` as it stands at each call, which keeps an engine from being recorded twice.
    auto recorded = [&](DbEngine e) {
        return std::any_of(found.begin(), found.end(),
                           [&](const DetectedEngine& d) { return d.engine == e; });
    };
    for (const auto& rule : process_rules()) {
        bool hit = std::any_of(procs.begin(), procs.end(), [&](std::string_view p) {
            return std::find(rule.names.begin(), rule.names.end(), p) != rule.names.end();
        });
        if (hit && !recorded(rule.engine))
            found.push_back({rule.engine, default_port(rule.engine), std::string(rule.source)});
    }
    for (DbEngine e : ALL_ENGINES) {
        if (recorded(e)) continue;
        const std::string suffix = fmt::format(":{}", default_port(e));
        bool hit = false;
        for (auto line : ports) {
            std::size_t pos = 0;
            while (!hit && pos < line.size()) {
                while (pos < line.size() && is_blank(line[pos])) ++pos;
                std::size_t end = pos;
                while (end < line.size() && !is_blank(line[end])) ++end;
                if (end > pos && line.substr(pos, end - pos).ends_with(suffix)) hit = true;
                pos = end;
            }
            if (hit) break;
        }
        if (hit) found.push_back({e, default_port(e), "listening on " + suffix});
    }
    return found;
}

}  // namespace zorva::dbops
