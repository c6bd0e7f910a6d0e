// JSON form of the OpenSSH-config preview answer (keys in the page's order). Pure; any thread.
// Kept apart from ssh_config.hpp so that parser users do not pull in the JSON library.
#pragma once

#include "common/json.hpp"
#include "import/ssh_config.hpp"

namespace zorva::import {

// Named json_form so the command table finds it next to its own writers.
inline Json json_form(const SshConfigHost& h) {
    Json j = Json::object();
    j["alias"] = h.alias;
    j["hostname"] = h.hostname;
    j["port"] = h.port;
    j["user"] = h.user ? Json(*h.user) : Json(nullptr);
    j["identityFile"] = h.identity_file ? Json(*h.identity_file) : Json(nullptr);
    return j;
}

inline Json json_form(const SshConfigPreview& p) {
    Json hosts = Json::array();
    for (const auto& h : p.hosts) hosts.push_back(json_form(h));
    Json j = Json::object();
    j["path"] = p.path;
    j["hosts"] = std::move(hosts);
    return j;
}

}  // namespace zorva::import
