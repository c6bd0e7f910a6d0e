// The frame of a subsystem's error that is one of a closed set of cases, each a plain struct
// with one display text (SshError, MonitorError). A subsystem declares its cases in a struct of
// their own and derives from both, so the cases read as `XError::Case`:
//
//   struct XErrorCases { struct Refused {}; struct Timeout { std::uint64_t secs = 0; }; };
//   class XError : public XErrorCases,
//                  public VariantError<XError, std::variant<XErrorCases::Refused, ...>> {
//     public:
//       using VariantError::VariantError;
//       std::string text() const;  // the display text
//   };
//
// Plain values; any thread.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorva {

template <class Derived, class VariantT>
class VariantError {
  public:
    using Variant = VariantT;

    template <class V>
    requires std::is_constructible_v<Variant, V&&> VariantError(V&& v)
        : value_(std::forward<V>(v)) {}

    const Variant& value() const { return value_; }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    friend std::string to_string(const Derived& e) { return e.text(); }

  private:
    Variant value_;
};

}  // namespace zorva
