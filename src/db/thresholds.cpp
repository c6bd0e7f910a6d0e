// Monitoring thresholds: their JSON reader, normalisation and storage under one settings key.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/json_read.hpp"
#include "db/inventory.hpp"
#include "db/monitor_history.hpp"

namespace zorva::db {

namespace {

// The position of a name here is its index in field() and its place in the array form, so the
// three must change together. The first four names are required in an object, while the last may
// be missing.
constexpr std::array<const char*, 5> KEYS = {"diskWarnPct", "diskCritPct", "memWarnPct",
                                             "cpuWarnPct", "diskForecastDays"};

// Maps an index of KEYS to its member. Index 4 lands in the default branch, as would anything
// larger, so callers keep i below KEYS.size().
double& field(Thresholds& t, std::size_t i) {
    switch (i) {
        case 0:
            return t.diskWarnPct;
        case 1:
            return t.diskCritPct;
        case 2:
            return t.memWarnPct;
        case 3:
            return t.cpuWarnPct;
        default:
            return t.diskForecastDays;
    }
}

std::expected<double, std::string> number(const Json& v) {
    if (!v.is_number()) return fail("invalid type: " + describe_json_value(v) + ", expected f64");
    return v.get<double>();
}

std::expected<Thresholds, std::string> from_array(const Json& arr) {
    const std::size_t n = arr.size();
    // Four elements are enough: the fifth then keeps the value a new Thresholds starts with.
    if (n < 4) {
        return fail(
            fmt::format("invalid length {}, expected struct Thresholds with 5 elements", n));
    }
    Thresholds t;
    for (std::size_t i = 0; i < n && i < KEYS.size(); ++i) {
        auto v = number(arr[i]);
        if (!v) return fail(v.error());
        field(t, i) = *v;
    }
    // Checked after the elements, so six entries with a string among the first five report the
    // wrong type and not the length.
    if (n > KEYS.size()) {
        return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    }
    return t;
}

// Keys outside KEYS are ignored, whatever their value. A known key with a value that is not a
// number fails at once, before missing fields are looked for.
std::expected<Thresholds, std::string> from_object(const Json& obj) {
    Thresholds t;
    std::array<bool, 5> seen{};
    for (const auto& [key, value] : obj.items()) {
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            if (key != KEYS[i]) continue;
            auto v = number(value);
            if (!v) return fail(v.error());
            field(t, i) = *v;
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!seen[i]) return fail(fmt::format("missing field `{}`", KEYS[i]));
    }
    if (!seen[4]) t.diskForecastDays = 7;
    return t;
}

// Both bounds are included; NaN and infinities fail.
bool in_range(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

}  // namespace

Thresholds normalise_thresholds(Thresholds t) {
    const Thresholds d;
    if (!in_range(t.diskWarnPct, 1, 100)) t.diskWarnPct = d.diskWarnPct;
    if (!in_range(t.diskCritPct, 1, 100)) t.diskCritPct = d.diskCritPct;
    if (!in_range(t.memWarnPct, 1, 100)) t.memWarnPct = d.memWarnPct;
    if (!in_range(t.cpuWarnPct, 1, 100)) t.cpuWarnPct = d.cpuWarnPct;
    if (!in_range(t.diskForecastDays, 0, 365)) t.diskForecastDays = d.diskForecastDays;
    // Runs after the range checks, so both values already lie in 1 to 100 and so does the result.
    // A warning at 95 with a critical level of 90 becomes 95 and 95.
    if (t.diskCritPct < t.diskWarnPct) t.diskCritPct = t.diskWarnPct;
    return t;
}

std::expected<Thresholds, std::string> read_thresholds_text(std::string_view text) {
    Json value;
    auto duplicate = parse_noting_repeated_key(text, 1, KEYS, value);
    if (!duplicate) return fail(std::move(duplicate.error()));
    if (!duplicate->empty() && value.is_object()) {
        return fail(fmt::format("duplicate field `{}`", *duplicate));
    }
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_array(value);
    return fail("invalid type: " + describe_json_value(value) + ", expected struct Thresholds");
}

std::string thresholds_json_text(const Thresholds& t) {
    Json obj = Json::object();
    // field() needs a mutable reference, hence the copy of the const argument.
    Thresholds copy = t;
    for (std::size_t i = 0; i < KEYS.size(); ++i) obj[KEYS[i]] = finite_or_null(field(copy, i));
    return dump_json(obj);
}

// Never reports an error: a failed read, an absent setting and text that does not parse all give
// the defaults.
Thresholds thresholds_load(Db& db) {
    auto stored = setting_get(db, THRESHOLDS_SETTING_KEY);
    if (!stored || !*stored) return Thresholds{};
    auto parsed = read_thresholds_text(**stored);
    if (!parsed) return Thresholds{};
    return normalise_thresholds(*parsed);
}

DbResult<Thresholds> thresholds_save(Db& db, const Thresholds& thresholds) {
    const Thresholds normalised = normalise_thresholds(thresholds);
    // Every field is finite after normalisation, so writing the JSON cannot fail.
    auto stored = setting_upsert(db, THRESHOLDS_SETTING_KEY, thresholds_json_text(normalised));
    if (!stored) return fail(stored.error());
    // The caller gets the values as stored, which can differ from those passed in.
    return normalised;
}

}  // namespace zorva::db
