/*
 * Decides whether a server's host key is accepted, trusting the first key seen for a host and port
 * and holding later connections to it. The presented key is turned into text, looked up in the
 * database, and then stored, matched or refused. Each refusal first leaves its reason in the
 * handler's mutex-guarded failure slot, from which it can be taken once. Fingerprints serve only
 * the mismatch report; the decision itself compares the full key text.
 */
#include "ssh/host_keys.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "common/base64.hpp"
#include "common/events.hpp"
#include "common/json.hpp"
#include "db/inventory.hpp"

namespace zorva::ssh {

namespace {

// Two first connections to one host and port must not both be trusted with different keys:
// the first-use look-up and insert run as one step inside this process, the only writer.
std::mutex first_use_mutex;

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

std::string mismatch_text(const SshClientHandler& h, std::string_view key_type,
                          std::string_view presented, std::string_view expected) {
    return fmt::format(
        "host key mismatch for {}:{} \u2014 the server presented a {} key ({}) that differs "
        "from the one trusted on first use ({}). This can mean the VM was reinstalled, or that "
        "the connection is being intercepted.",
        h.host, h.port, key_type, presented, expected);
}

}  // namespace

void set_host_key_failure(const SshClientHandler& handler, std::string text) {
    std::lock_guard lock(handler.failure->mutex);
    handler.failure->text = std::move(text);
}

// Moving out of an optional leaves it engaged with a moved-from string, so the reset is what makes
// a second call return nothing.
std::optional<std::string> take_host_key_failure(const SshClientHandler& handler) {
    std::lock_guard lock(handler.failure->mutex);
    auto out = std::move(handler.failure->text);
    handler.failure->text.reset();
    return out;
}

// Builds "type base64" with no trailing comment, the form that is both stored and compared, so
// changing it would make every stored key mismatch. The error is written only on failure and may
// be null.
std::optional<std::string> public_key_text(const ssh_key key, std::string* error) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    char* b64 = nullptr;
    if (type == nullptr || ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) {
        if (error) *error = "the key type is not supported";
        return std::nullopt;
    }
    std::string text = fmt::format("{} {}", type, b64);
    ssh_string_free_char(b64);
    return text;
}

std::optional<std::string> host_key_fingerprint(std::string_view key_text) {
    auto sp = key_text.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    std::string type(key_text.substr(0, sp));
    std::string_view rest = key_text.substr(sp + 1);
    // Anything after a second space, such as a key comment, is dropped: "type AAAA me@host" leaves
    // "AAAA".
    if (auto end = rest.find(' '); end != std::string_view::npos) rest = rest.substr(0, end);
    auto blob = base64_decode(rest);
    if (!blob || blob->empty()) return std::nullopt;
    enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
    if (kt == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    // The import only proves that the data parses as a key of the named type; the digest below is
    // taken over the decoded bytes, not over this object.
    ssh_key raw = nullptr;
    std::string b64(rest);
    if (ssh_pki_import_pubkey_base64(b64.c_str(), kt, &raw) != SSH_OK) return std::nullopt;
    KeyPtr key(raw);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob->data()), blob->size(), digest);
    // A 32-byte digest encodes to 44 characters ending in one '=', so 43 remain after the padding
    // is stripped, as OpenSSH prints it.
    std::string enc =
        base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    while (!enc.empty() && enc.back() == '=') enc.pop_back();
    return "SHA256:" + enc;
}

KeyVerdict check_server_key(const SshClientHandler& handler, const ssh_key key) {
    std::string error;
    auto presented_text = public_key_text(key, &error);
    if (!presented_text) {
        set_host_key_failure(handler, "could not encode server host key: " + error);
        return KeyVerdict::Refuse;
    }
    // The type name cannot be null here, since public_key_text has already succeeded for the same
    // key.
    std::string key_type = ssh_key_type_to_char(ssh_key_type(key));

    std::optional<db::KnownHost> stored;
    {
        std::lock_guard lock(first_use_mutex);
        auto found = db::known_host_get(*handler.db, handler.host, handler.port);
        if (!found) {
            set_host_key_failure(handler, "known_hosts lookup failed: " + found.error().text());
            return KeyVerdict::Refuse;
        }
        if (!found->has_value()) {
            auto stored_ok = db::known_host_upsert(*handler.db, handler.host, handler.port,
                                                   key_type, *presented_text);
            if (!stored_ok) {
                set_host_key_failure(handler,
                                     "could not persist host key: " + stored_ok.error().text());
                return KeyVerdict::Refuse;
            }
            return KeyVerdict::Accept;
        }
        // Copied out so that the lock is released before the fingerprints are computed and the
        // event is emitted.
        stored = std::move(**found);
    }
    // The type is part of the text, so a host that presents a different kind of key than the
    // stored one is also a mismatch. The stored entry is left unchanged.
    if (stored->key_data == *presented_text) return KeyVerdict::Accept;

    auto expected = host_key_fingerprint(stored->key_data);
    auto presented = host_key_fingerprint(*presented_text).value_or("unreadable");
    set_host_key_failure(
        handler, mismatch_text(handler, key_type, presented, expected.value_or("unreadable")));
    if (handler.events) {
        Json payload = Json::object();
        payload["host"] = handler.host;
        payload["port"] = handler.port;
        payload["keyType"] = key_type;
        // A stored key that cannot be parsed is sent as null here, while the failure text says
        // "unreadable".
        payload["expected"] = expected ? Json(*expected) : Json(nullptr);
        payload["presented"] = presented;
        try {
            handler.events->emit("ssh-host-key-mismatch", dump_json(payload));
        } catch (...) {
            // A failure to emit is ignored; the refusal stands.
        }
    }
    return KeyVerdict::Refuse;
}

}  // namespace zorva::ssh
