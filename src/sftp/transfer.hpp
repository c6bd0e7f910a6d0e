// The file transfer engine: one file up or down over a session, with up to REQUEST_WINDOW
// requests in flight consumed in file order, the data kept under "{target}.zorva-part" until the
// last byte is stored, retries on a fresh channel for failures of a broken connection, and the
// session's cancel flag and the command's stop checked between chunks. Blocking; runs on the
// calling task's thread and keeps nothing beyond the call but the channel it leaves in the
// caller's slot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/session.hpp"
#include "sftp/session_stop.hpp"

namespace zorva::sftp {

inline constexpr std::size_t REQUEST_WINDOW = 16;
inline constexpr unsigned MAX_RETRIES = 2;
inline constexpr std::string_view PARTIAL_SUFFIX = ".zorva-part";
inline constexpr std::string_view TRANSFER_CANCELLED = "Transfer cancelled";

struct TransferError {
    std::string message;           // shown as it is, no prefix added
    std::uint64_t bytes_done = 0;  // bytes of the file in place when the attempt failed
    bool retryable = false;
    bool cancelled = false;
};

using TransferResult = std::expected<std::uint64_t, TransferError>;
// Called with the bytes of the file in place (the resume offset included) after each chunk.
using TransferProgressFn = std::function<void(std::uint64_t)>;
// A channel the next attempt uses before taking one from the pool; filled with the attempt's
// channel once a data phase succeeded. The caller checks it in or drops it.
using ChannelSlot = std::optional<TransferChannel>;

// The rate of a transfer (the average since its start) and the whole seconds left, for the
// progress events of single and folder transfers: rate 0 and no estimate with nothing moved or
// before 50 ms; no estimate without a total or once it is passed.
struct RateAndEta {
    std::uint64_t bytes_per_sec = 0;
    std::optional<std::uint64_t> eta_secs;
};
RateAndEta rate_and_eta(std::uint64_t transferred, std::optional<std::uint64_t> total,
                        std::chrono::nanoseconds elapsed);

// "{context}: {client text}", retryable for the failures of a broken or confused connection.
TransferError transfer_error(const ClientError& e, std::string_view context);

std::string partial_path(std::string_view path);
// Two SSH strings: the old path, then the new one.
std::vector<std::byte> posix_rename_payload(std::string_view from, std::string_view to);
// Sets the file's access and modification times to T (seconds since 1970); failures ignored.
void set_local_mtime(const std::string& path, std::optional<std::uint32_t> mtime);

// `expected_size`: the size the caller already saw (a folder walk's), so a small file costs one
// read request rather than a window of them.
TransferResult download_file(SftpSessionEntry& entry, std::string_view remote_path,
                             std::string_view local_path, std::optional<std::uint32_t> mtime,
                             const TransferProgressFn& on_progress, ChannelSlot& slot,
                             std::stop_token stop = {},
                             std::optional<std::uint64_t> expected_size = std::nullopt);

TransferResult upload_file(SftpSessionEntry& entry, std::string_view local_path,
                           std::string_view remote_target, std::optional<std::uint32_t> permissions,
                           std::optional<std::uint32_t> mtime,
                           const TransferProgressFn& on_progress, ChannelSlot& slot,
                           std::stop_token stop = {});

}  // namespace zorva::sftp
