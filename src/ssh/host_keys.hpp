// Host-key trust on first use: the server key presented during a connection attempt is checked
// against the store's trusted key for that host and port before anything about the user is sent.
// Runs on the connecting thread of one attempt; the failure slot is shared with its caller.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {
class EventSink;
namespace db {
class Db;
}
}  // namespace zorva

namespace zorva::ssh {

// Why the last host key was refused; read and emptied by the connection routine.
struct FailureSlot {
    std::mutex mutex;
    std::optional<std::string> text;
};

struct SshClientHandler {
    std::shared_ptr<db::Db> db;
    std::shared_ptr<EventSink> events;  // may be null: the mismatch event is then dropped
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<FailureSlot> failure = std::make_shared<FailureSlot>();
};

enum class KeyVerdict { Accept, Refuse };

KeyVerdict check_server_key(const SshClientHandler& handler, const ssh_key key);
void set_host_key_failure(const SshClientHandler& handler, std::string text);
// Takes the recorded text out of the slot (which is left empty).
std::optional<std::string> take_host_key_failure(const SshClientHandler& handler);

// "ssh-ed25519 AAAA..." for a public key; none when libssh cannot export it.
std::optional<std::string> public_key_text(const ssh_key key, std::string* error = nullptr);
// "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, for an OpenSSH public-key
// line ("type base64 [comment]"); none when the line is not a readable key.
std::optional<std::string> host_key_fingerprint(std::string_view key_text);

}  // namespace zorva::ssh
