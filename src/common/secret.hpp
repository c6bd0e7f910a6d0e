// SecretString: text holding a password, private key or pass phrase. Every buffer it used,
// spare capacity and the in-object small buffer included, is zeroed before release.
// A plain value type; any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace zorva {

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

class SecretString {
  public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretString() = default;
    explicit SecretString(std::string_view text) : s_(text.data(), text.size()) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) {
            wipe();
            s_ = o.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            wipe();
            s_ = std::move(o.s_);
            o.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    // n zero bytes, for a decryption to write into place through data().
    static SecretString zeroed(std::size_t n) {
        SecretString out;
        out.s_.assign(n, '\0');
        return out;
    }
    char* data() { return s_.data(); }
    // Keeps the first n bytes and zeroes the rest.
    void truncate(std::size_t n) noexcept {
        if (n >= s_.size()) return;
        explicit_bzero(s_.data() + n, s_.size() - n);
        s_.resize(n);
    }

    std::string_view view() const { return {s_.data(), s_.size()}; }
    const char* c_str() const { return s_.c_str(); }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void append(std::string_view more) { s_.append(more.data(), more.size()); }
    // Zeroes the whole buffer (capacity included) and empties the text.
    void wipe() noexcept {
        explicit_bzero(s_.data(), s_.capacity());
        s_.clear();
    }
    bool operator==(const SecretString& o) const { return view() == o.view(); }

  private:
    Storage s_;
};

// Zeroes a plain string's whole buffer (for secrets that had to pass through std::string).
inline void wipe_string(std::string& s) noexcept {
    explicit_bzero(s.data(), s.capacity());
    s.clear();
}

}  // namespace zorva
