// Turns a command body (a plain function) into a command-table row. The body's parameter types
// say what the binding resolves, in order: a shared state (`db::Db&`, or `std::shared_ptr` of a
// state), the application handle (`const AppHandle&`), or an argument decoded by its C++ type
// (std::int64_t s64, std::uint64_t u64, std::uint32_t u32, std::uint16_t u16, bool, std::string
// text, std::vector<std::string> text list, db::Thresholds, std::optional<...> of any of them). The
// argument keys are given in the row in the same order. Include only in the command-table file.
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/answer_kind.hpp"
#include "app/command_row.hpp"
#include "app/json_forms.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/secret.hpp"

namespace zorva::app {

// Which registered state a parameter type names, and the key its failure text uses.
template <class S>
struct StateSlot;
template <>
struct StateSlot<db::Db> {
    static constexpr std::string_view key = "db";
    static const std::shared_ptr<db::Db>& get(const AppStates& s) { return s.db; }
};
template <>
struct StateSlot<vault::VaultState> {
    static constexpr std::string_view key = "vault";
    static const std::shared_ptr<vault::VaultState>& get(const AppStates& s) { return s.vault; }
};
template <>
struct StateSlot<ssh::SshSessions> {
    static constexpr std::string_view key = "manager";
    static const std::shared_ptr<ssh::SshSessions>& get(const AppStates& s) {
        return s.ssh_sessions;
    }
};
template <>
struct StateSlot<sftp::SftpSessions> {
    static constexpr std::string_view key = "manager";
    static const std::shared_ptr<sftp::SftpSessions>& get(const AppStates& s) {
        return s.sftp_sessions;
    }
};
template <>
struct StateSlot<monitor::MonitorState> {
    static constexpr std::string_view key = "monitor";
    static const std::shared_ptr<monitor::MonitorState>& get(const AppStates& s) {
        return s.monitor;
    }
};
template <>
struct StateSlot<dbops::ConsoleSessions> {
    static constexpr std::string_view key = "manager";
    static const std::shared_ptr<dbops::ConsoleSessions>& get(const AppStates& s) {
        return s.console_sessions;
    }
};

// The failure when a state is not registered; no call meets it after a normal start.
inline std::string state_missing_text(std::string_view key, std::string_view cmd) {
    return fmt::format("state `{}` is not available for command `{}`", key, cmd);
}

namespace binding {

struct Ctx {
    const AppHandle& app;
    const CommandArgs& args;
    std::string_view cmd;
    std::string error;
};

template <class S>
concept SharedState = requires {
    StateSlot<S>::key;
};

template <class T>
struct SharedPtrOf : std::false_type {};
template <class T>
struct SharedPtrOf<std::shared_ptr<T>> : std::true_type {
    using Inner = T;
};

// Primary: a decoded argument.
template <class P>
struct Param {
    using Value = std::remove_cvref_t<P>;
    using Stored = std::optional<Value>;
    static constexpr bool is_arg = true;
    static ParamInfo info(std::string_view key) {
        if constexpr (IsOptional<Value>::value) {
            return {ParamInfo::Kind::Arg, key, ArgTraits<typename IsOptional<Value>::Inner>::kind,
                    true};
        } else {
            return {ParamInfo::Kind::Arg, key, ArgTraits<Value>::kind, false};
        }
    }
    static bool resolve(Stored& out, Ctx& ctx, std::string_view key) {
        auto v = decode_arg<Value>(ctx.args, ctx.cmd, key);
        if (!v) {
            ctx.error = std::move(v.error());
            return false;
        }
        out.emplace(std::move(*v));
        return true;
    }
    static Value&& pass(Stored& s) { return std::move(*s); }
};

template <class P>
requires std::same_as<std::remove_cvref_t<P>, AppHandle>
struct Param<P> {
    using Stored = const AppHandle*;
    static constexpr bool is_arg = false;
    static ParamInfo info(std::string_view) { return {ParamInfo::Kind::App, "app", {}, false}; }
    static bool resolve(Stored& out, Ctx& ctx, std::string_view) {
        out = &ctx.app;
        return true;
    }
    static const AppHandle& pass(Stored& s) { return *s; }
};

// A state by reference.
template <class P>
requires std::is_lvalue_reference_v<P> && SharedState<std::remove_cvref_t<P>>
struct Param<P> {
    using S = std::remove_cvref_t<P>;
    using Stored = S*;
    static constexpr bool is_arg = false;
    static ParamInfo info(std::string_view) {
        return {ParamInfo::Kind::State, StateSlot<S>::key, {}, false};
    }
    static bool resolve(Stored& out, Ctx& ctx, std::string_view) {
        out = StateSlot<S>::get(ctx.app.states()).get();
        if (!out) ctx.error = state_missing_text(StateSlot<S>::key, ctx.cmd);
        return out != nullptr;
    }
    static S& pass(Stored& s) { return *s; }
};

// A state by shared reference, for bodies that hand it to longer-lived work.
template <class P>
requires SharedPtrOf<std::remove_cvref_t<P>>::value &&
    SharedState<typename SharedPtrOf<std::remove_cvref_t<P>>::Inner>
struct Param<P> {
    using S = typename SharedPtrOf<std::remove_cvref_t<P>>::Inner;
    using Stored = std::shared_ptr<S>;
    static constexpr bool is_arg = false;
    static ParamInfo info(std::string_view) {
        return {ParamInfo::Kind::State, StateSlot<S>::key, {}, false};
    }
    static bool resolve(Stored& out, Ctx& ctx, std::string_view) {
        out = StateSlot<S>::get(ctx.app.states());
        if (!out) ctx.error = state_missing_text(StateSlot<S>::key, ctx.cmd);
        return out != nullptr;
    }
    static const std::shared_ptr<S>& pass(Stored& s) { return s; }
};

// For each parameter, the index of its key among the argument keys (or none).
template <class... P>
constexpr std::array<std::size_t, sizeof...(P)> key_slots() {
    std::array<std::size_t, sizeof...(P)> slots{};
    std::size_t next = 0, i = 0;
    ((slots[i++] = Param<P>::is_arg ? next++ : static_cast<std::size_t>(-1)), ...);
    return slots;
}

template <class... P>
constexpr std::size_t arg_count() {
    return (std::size_t{0} + ... + (Param<P>::is_arg ? 1 : 0));
}

template <class R>
struct BodyResult;
template <class T>
struct BodyResult<TextResult<T>> {
    static std::string kind() { return AnswerKind<T>::name(); }
    static CommandAnswer answer(TextResult<T>&& r) {
        if (!r) return CommandAnswer::failure(std::move(r.error()));
        if constexpr (std::is_void_v<T>) {
            return CommandAnswer::value("null");
        } else {
            return CommandAnswer::value(json_text(*r));
        }
    }
};

// What a decoded text argument leaves behind once moved into the body (a short text stays in
// the small buffer) is zeroed: it may be a password or typed terminal input.
template <class T>
void wipe_stored(T&) noexcept {}
inline void wipe_stored(std::string& s) noexcept {
    wipe_string(s);
}
inline void wipe_stored(std::vector<std::string>& list) noexcept {
    for (auto& s : list) wipe_string(s);
}
template <class T>
void wipe_stored(std::optional<T>& o) noexcept {
    if (o) wipe_stored(*o);
}

template <class R, class... P, std::size_t... I>
CommandAnswer invoke(R (*body)(P...), const std::array<std::string_view, arg_count<P...>()>& keys,
                     Ctx& ctx, std::index_sequence<I...>) {
    constexpr auto slots = key_slots<P...>();
    std::tuple<typename Param<P>::Stored...> stored{};
    auto key_of = [&](std::size_t i) -> std::string_view {
        if constexpr (sizeof...(P) == 0) {
            return {};
        } else {
            return slots[i] == static_cast<std::size_t>(-1) ? std::string_view{} : keys[slots[i]];
        }
    };
    (void)key_of;
    // The first parameter that fails ends the call; && keeps the declared order.
    bool ok = (true && ... && Param<P>::resolve(std::get<I>(stored), ctx, key_of(I)));
    if (!ok) return CommandAnswer::failure(std::move(ctx.error));
    CommandAnswer answer = BodyResult<R>::answer(body(Param<P>::pass(std::get<I>(stored))...));
    (wipe_stored(std::get<I>(stored)), ...);
    return answer;
}

}  // namespace binding

// A row whose body's argument parameters take the given keys, in order.
template <class R, class... P, class... K>
CommandRow command(std::string_view name, Runs runs, R (*body)(P...), K... keys) {
    static_assert(sizeof...(K) == binding::arg_count<P...>(),
                  "one key for each argument parameter of the body");
    std::array<std::string_view, sizeof...(K)> key_list{std::string_view(keys)...};
    CommandRow row;
    row.name = name;
    row.runs = runs;
    constexpr auto slots = binding::key_slots<P...>();
    std::size_t i = 0;
    auto key_at = [&](std::size_t at) {
        return slots[at] == static_cast<std::size_t>(-1) ? std::string_view{} : key_list[slots[at]];
    };
    (row.params.push_back(binding::Param<P>::info(key_at(i++))), ...);
    (void)key_at;
    row.answer = binding::BodyResult<R>::kind();
    row.invoke = [name, body, key_list](const AppHandle& app,
                                        const CommandArgs& args) -> CommandAnswer {
        binding::Ctx ctx{app, args, name, {}};
        try {
            return binding::invoke(body, key_list, ctx, std::index_sequence_for<P...>{});
        } catch (...) {
            return CommandAnswer::failure(describe_exception(std::current_exception()));
        }
    };
    return row;
}

}  // namespace zorva::app
