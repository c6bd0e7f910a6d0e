// Recording a machine's security score after a full round: the score history, one "security"
// event per change of a check's status (the stored last status is the debounce), and the
// "security-sample" push. Runs on the round's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/records.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::string_view SECURITY_SAMPLE_EVENT = "security-sample";
inline constexpr std::string_view SECURITY_EVENT_KIND = "security";
inline constexpr std::string_view SECURITY_STATUS_PREFIX = "sec_status:";
inline constexpr std::int64_t SECURITY_HISTORY_DAYS = 14;

std::string_view security_check_label(std::string_view check_id);

struct StatusChange {
    std::string severity;
    std::string change;  // "is now fail", "recovered", "improved to warn"
};
// The event for a judged check whose stored status was `baseline`; nothing when unchanged.
std::optional<StatusChange> security_status_change(CheckCategory category,
                                                   std::string_view baseline, CheckStatus status);

// Failures to compute or to keep the history go to the standard error stream; see the header.
void record_security_score(const MonitorContext& app, const db::MonitoredVm& vm);

}  // namespace zorva::monitor
