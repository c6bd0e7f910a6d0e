// Hostile SFTP servers for the walks and listings, as FakeServer handlers: a tree without end
// (what a bind mount inside itself also looks like) and a listing of enormous names. Each
// handler may serve several channels at once; its state is shared and locked.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "fake_server.hpp"

namespace zorva::sftp::testing {

// Every folder holds exactly one folder, `name`, and nothing else; the login folder is "/".
// `on_listing` runs on the server's thread before each folder's entries are sent, with the
// number of folders listed so far (1 for the first). Removals are answered as done.
FakeServer::Handler endless_depth_server(std::string name,
                                         std::function<void(std::size_t)> on_listing = {});

// Every folder lists files whose name and long name are each `name_bytes` long, in batches that
// fit one packet, until `entries` have been sent; the login folder is "/".
FakeServer::Handler huge_names_server(std::size_t name_bytes, std::size_t entries);

}  // namespace zorva::sftp::testing
