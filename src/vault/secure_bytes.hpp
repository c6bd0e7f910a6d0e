// Byte buffers that hold key material or decrypted secrets and wipe themselves (OPENSSL_cleanse)
// when they are dropped or replaced. Owned by value, move-only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::vault {

// Overwrites memory with zeros in a way the optimiser keeps.
void wipe(void* data, std::size_t size);
inline void wipe(std::string& text) {
    wipe(text.data(), text.size());
    text.clear();
}

// A heap buffer of secret bytes. Never grows in place (no stray copies left by reallocation).
class SecureBytes {
  public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size) : bytes_(size) {}
    explicit SecureBytes(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()) {}
    explicit SecureBytes(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
                 reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~SecureBytes() { clear(); }

    void clear() {
        wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    // Shrinks without reallocating; the cut tail is wiped.
    void truncate(std::size_t size) {
        if (size >= bytes_.size()) return;
        wipe(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
    }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

inline constexpr std::size_t KEY_LEN = 32;

// The 32-byte random key that encrypts every stored secret (also the shape of a password key).
// Wiped when dropped; copies are explicit so that none is made by accident.
class DataKey {
  public:
    DataKey() { bytes_.fill(0); }
    explicit DataKey(std::span<const std::uint8_t, KEY_LEN> bytes) {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    DataKey(const DataKey&) = delete;
    DataKey& operator=(const DataKey&) = delete;
    DataKey(DataKey&& other) noexcept : bytes_(other.bytes_) { other.wipe_now(); }
    DataKey& operator=(DataKey&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe_now();
        }
        return *this;
    }
    ~DataKey() { wipe_now(); }

    // A fresh key from the operating system's random source (failure of that source is fatal).
    static DataKey random();
    DataKey clone() const { return DataKey(std::span<const std::uint8_t, KEY_LEN>(bytes_)); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<const std::uint8_t, KEY_LEN> span() const { return std::span(bytes_); }
    bool operator==(const DataKey& other) const { return bytes_ == other.bytes_; }

  private:
    void wipe_now() { wipe(bytes_.data(), bytes_.size()); }
    std::array<std::uint8_t, KEY_LEN> bytes_;
};

}  // namespace zorva::vault
