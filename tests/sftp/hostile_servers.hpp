// Hostile SFTP servers for the walks and listings, as FakeServer handlers: a tree without end
// (what a bind mount inside itself also looks like) and a listing of enormous names. Each
// handler may serve several channels at once; its state is shared and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.hpp"

namespace zorva::sftp::testing {

// Every folder holds exactly one folder, `name`, and nothing else; the login folder is "/".
// `on_listing` runs on the server's thread before each folder's entries are sent, with the
// number of folders listed so far (1 for the first). Removals are answered as done.
FakeServer::Handler endless_depth_server(std::string name,
                                         std::function<void(std::size_t)> on_listing = {});

// Every folder lists files whose name and long name are each `name_bytes` long (`fill` after a
// number of eight digits), in batches that fit one packet, until `entries` have been sent; the
// login folder is "/".
FakeServer::Handler huge_names_server(std::size_t name_bytes, std::size_t entries, char fill = 'n');

// Every folder whose path ends in a folder of its own name holds `files` files whose names are
// `file_name_bytes` long (empty long names), in batches that fit one packet; every other folder
// holds one folder named by `folder_name_bytes` 'd's. So a walk from "/top" meets paths of
// about 6 + folder_name_bytes + file_name_bytes bytes. The login folder is "/"; removals are
// answered as done.
FakeServer::Handler long_paths_server(std::size_t folder_name_bytes, std::size_t file_name_bytes,
                                      std::size_t files);

// What a listing answer that shows nothing holds.
enum class EmptyAnswer { NoNames, NulNames, DotsOnly };
// Every folder answers its first `empty` reads with answers that show nothing, then one file
// "real", then the end; `empty` of SIZE_MAX never ends. The login folder is "/".
FakeServer::Handler empty_batches_server(EmptyAnswer kind, std::size_t empty);

// A folder's entries: name and mode (permission and type bits).
using FolderEntries = std::vector<std::pair<std::string, std::uint32_t>>;
// A name answer of those entries (name and long name alike).
Bytes name_answer(std::uint32_t id, const FolderEntries& entries);

// A tree described by `folder`: the entries of a folder path, or none for a path that is no
// folder (a stat of it answers a regular file). Listings come in batches of at most 1000 entries;
// removals and everything else are answered as done. `on_request` sees every request first, on
// the server's thread; it answers true when it has answered (or never will) itself.
using FolderContents = std::function<std::optional<FolderEntries>(const std::string& path)>;
FakeServer::Handler scripted_tree_server(
    FolderContents folder, std::function<bool(FakeServer&, const Request&)> on_request = {});

}  // namespace zorva::sftp::testing
