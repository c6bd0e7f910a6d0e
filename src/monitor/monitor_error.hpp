// MonitorError: the error of server monitoring (sampling tasks, the immediate poll, the
// monitoring commands and saving thresholds) with its display texts. SSH and store failures
// convert into it directly and show their own texts unchanged. Header-only; plain values, any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "common/variant_error.hpp"
#include "db/db.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::monitor {

// The cases of MonitorError.
struct MonitorErrorCases {
    // Raised by connect_slot when the vault is locked, and also when its state cannot be read.
    struct VaultLocked {};
    // Raised by monitor_poll_now when the machine has no stored config or its config names no
    // credential.
    struct NoCredential {};
    struct Timeout {
        // Whole seconds of the probe limit, not the time that passed; a limit of 1500 ms is
        // reported as 1.
        std::uint64_t secs = 0;
    };
    // Raised when the probe ran but report_is_usable found no CPU, memory or disk figures in its
    // output.
    struct NoMetrics {};
    struct Ssh {
        ssh::SshError error;
    };
    struct Settings {
        // The reason alone; text() puts the fixed opening words in front of it.
        std::string text;
    };
    struct Db {
        db::DbError error;
    };
};

// The cases sit in a base struct so they can be named in the variant below, before this class is
// complete, and still be written as MonitorError::Timeout by callers.
class MonitorError
    : public MonitorErrorCases,
      public VariantError<MonitorError,
                          std::variant<MonitorErrorCases::VaultLocked,
                                       MonitorErrorCases::NoCredential, MonitorErrorCases::Timeout,
                                       MonitorErrorCases::NoMetrics, MonitorErrorCases::Ssh,
                                       MonitorErrorCases::Settings, MonitorErrorCases::Db>> {
  public:
    using VariantError::VariantError;
    // Both converting constructors are left implicit so that a function returning MonitorResult
    // can pass on std::unexpected of an SshError or DbError without wrapping it by hand.
    MonitorError(ssh::SshError e) : VariantError(Ssh{std::move(e)}) {}
    MonitorError(db::DbError e) : VariantError(Db{std::move(e)}) {}

    std::string text() const {
        // One overload for each case and no catch-all: a case added to the variant without a text
        // here fails to compile.
        struct Texts {
            std::string operator()(const VaultLocked&) const {
                return "the vault must be unlocked before monitoring can run";
            }
            std::string operator()(const NoCredential&) const {
                return "no credential is configured for monitoring this VM";
            }
            std::string operator()(const Timeout& t) const {
                return "probe timed out after " + std::to_string(t.secs) + "s";
            }
            std::string operator()(const NoMetrics&) const {
                return "the host answered, but produced no readable metrics (is it Linux?)";
            }
            std::string operator()(const Ssh& e) const { return e.error.text(); }
            std::string operator()(const Settings& s) const {
                return "could not store monitoring settings: " + s.text;
            }
            std::string operator()(const Db& e) const { return e.error.text(); }
        };
        return std::visit(Texts{}, value());
    }
};

template <class T>
using MonitorResult = std::expected<T, MonitorError>;

}  // namespace zorva::monitor
