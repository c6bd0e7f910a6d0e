// Preview of the user's OpenSSH client configuration: a forgiving parser of Host blocks and the
// command body that finds and reads the file. Reads only; owns nothing; any thread (the command
// runs on the UI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zorva::import {

inline constexpr const char* NO_HOME_TEXT = "could not work out where your home directory is";

struct SshConfigHost {
    std::string alias;
    std::string hostname;
    std::uint16_t port = 22;
    std::optional<std::string> user;
    std::optional<std::string> identity_file;

    bool operator==(const SshConfigHost&) const = default;
};

struct SshConfigPreview {
    std::string path;
    std::vector<SshConfigHost> hosts;
};

// Hosts in the order of their Host lines. Never fails: what it does not understand is skipped.
std::vector<SshConfigHost> parse_ssh_config(std::string_view text);

// The largest configuration file the preview reads (real ones are a few KiB; a generated one
// with thousands of hosts stays far below).
inline constexpr std::size_t SSH_CONFIG_MAX_BYTES = 4 * 1024 * 1024;

// The `ssh_config_preview` command body. A blank or absent path means $HOME (even when empty),
// else $USERPROFILE, joined with .ssh/config; a non-blank path is opened exactly as given.
TextResult<SshConfigPreview> ssh_config_preview(const std::optional<std::string>& path);

}  // namespace zorva::import
