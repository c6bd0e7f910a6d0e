/*
 * Shapes the text printed by the database clients into tables, names, column descriptions and
 * error messages. `shape_query_output` picks a parser by engine: tab-separated lines for MySQL,
 * zero-separated or tabular text for Postgres, one JSON object per line for MongoDB, and text with
 * decoded escapes for Redis. JSON lines become ordered member lists first, and both cell rendering
 * and column inference work from those lists. The functions share no mutable state. Malformed
 * input raises no parse error to the caller: it is skipped, kept as raw text or answered with an
 * empty result.
 */
#include "dbops/shaping.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"

namespace zorva::dbops {

using PlainJson = nlohmann::json;

// Gives one field more than there are tabs, so empty fields keep their place: "a\t\tb" gives "a",
// "" and "b", and an empty line gives a single empty field.
std::vector<std::string> split_tab_fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (true) {
        auto tab = line.find('\t', pos);
        if (tab == std::string_view::npos) {
            fields.emplace_back(line.substr(pos));
            return fields;
        }
        fields.emplace_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

// The first non-empty line becomes the header and later ones become rows. Empty lines are dropped
// everywhere, unlike in `parse_mysql_batch`. Rows keep their own field count, even where it
// differs from the header's.
TabularOutput parse_tabular_output(std::string_view text) {
    TabularOutput out;
    bool header = false;
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        if (line.empty()) continue;
        if (!header) {
            out.columns = split_tab_fields(line);
            header = true;
        } else {
            out.rows.push_back(split_tab_fields(line));
        }
    }
    return out;
}

// Undoes the escapes in a single pass from left to right, so a character produced by one escape
// never starts another: two backslashes and a "t" give one backslash and a "t", not a tab.
std::string mysql_unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // A backslash at the very end has no partner and is copied as it is; the test also keeps
        // the read of the next character within the field.
        if (c != '\\' || i + 1 == field.size()) {
            out.push_back(c);
            continue;
        }
        switch (field[i + 1]) {
            case 't':
                out.push_back('\t');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case '0':
                out.push_back('\0');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:  // not one the client writes: kept as it came
                out.push_back(c);
                // Continues the outer loop and so passes over the extra step below the switch.
                // Only the backslash is consumed, and the next character is handled in its own
                // turn.
                continue;
        }
        ++i;
    }
    return out;
}

namespace {

// Splits before unescaping. The other way round, an escaped tab inside a value would turn into a
// real one and cut the field in two.
std::vector<std::string> mysql_fields(std::string_view line) {
    auto fields = split_tab_fields(line);
    for (auto& f : fields) f = mysql_unescape(f);
    return fields;
}

}  // namespace

// Only empty lines before the header are skipped. The header is split without unescaping, while
// each row goes through `mysql_fields`.
TabularOutput parse_mysql_batch(std::string_view text) {
    TabularOutput out;
    bool header = false;
    for (auto line : split_lines(text, LastLineCr::KeepAll)) {
        if (!header) {
            if (line.empty()) continue;
            out.columns = split_tab_fields(line);
            header = true;
        } else {
            // An empty line is a row: a one-column row whose value is the empty text.
            out.rows.push_back(mysql_fields(line));
        }
    }
    return out;
}

namespace {

// psql's row-count footer: "(" digits " row)" or " rows)".
bool is_pg_footer(std::string_view line) {
    line = trim(line);
    // Seven characters is the shortest footer, "(1 row)". The length test comes first so that
    // `front` and `back` are not called on an empty view.
    if (line.size() < 7 || line.front() != '(' || line.back() != ')') return false;
    std::size_t i = 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 1) return false;
    auto rest = line.substr(i);
    return rest == " row)" || rest == " rows)";
}

// Removes trailing line feeds, then the last line if it is a footer: "id\n7\n(1 row)\n" becomes
// "id\n7". Without a footer the text still loses its trailing line feeds. The result is a view
// into the argument and must not outlive it.
std::string_view strip_pg_footer(std::string_view output) {
    std::size_t end = output.size();
    while (end > 0 && output[end - 1] == '\n') --end;
    auto body = output.substr(0, end);
    auto lf = body.rfind('\n');
    auto last = lf == std::string_view::npos ? body : body.substr(lf + 1);
    if (!is_pg_footer(last)) return body;
    return lf == std::string_view::npos ? std::string_view() : body.substr(0, lf);
}

// The fields of zero-separated output; the zero byte after the last record ends it and gives
// no field of its own.
std::vector<std::string_view> zero_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto zero = text.find('\0', pos);
        // An unterminated last field runs to the end of the text. The next position then lies past
        // the end, which stops the loop.
        if (zero == std::string_view::npos) zero = text.size();
        fields.push_back(text.substr(pos, zero - pos));
        pos = zero + 1;
    }
    return fields;
}

// The row count of a footer; nothing when the text is not one.
std::optional<std::size_t> pg_footer_count(std::string_view text) {
    if (!is_pg_footer(text)) return std::nullopt;
    auto t = trim(text);
    std::size_t n = 0;
    for (std::size_t i = 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // Stops before the multiplication could wrap: below this bound, ten times `n` plus a digit
        // of 9 still fits. A count too large to hold is treated as no footer.
        if (n > (SIZE_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(t[i] - '0');
    }
    return n;
}

// The end (exclusive) of the JSON value starting at pos, found by structure only; the value is
// validated when it is parsed.
std::optional<std::size_t> value_end(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return std::nullopt;
    char c = s[pos];
    if (c == '"') {
        for (std::size_t i = pos + 1; i < s.size(); ++i) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (s[i] == '\\') {
                ++i;
            } else if (s[i] == '"') {
                return i + 1;
            }
        }
        return std::nullopt;
    }
    // Brackets are counted rather than followed by recursion, so deep nesting costs no stack. The
    // only recursive call is for a string, which is skipped whole so that brackets inside it do
    // not count: the object {"a":"}"} ends at its last brace.
    if (c == '{' || c == '[') {
        int depth = 0;
        for (std::size_t i = pos; i < s.size(); ++i) {
            char d = s[i];
            if (d == '"') {
                auto e = value_end(s, i);
                if (!e) return std::nullopt;
                // Puts `i` on the closing quote; the loop's own step then moves past it.
                i = *e - 1;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return std::nullopt;
    }
    // Numbers, true, false and null run up to a delimiter or the end of the text. If nothing
    // stands before the delimiter, as in {"a":}, there is no value.
    std::size_t i = pos;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
           s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
        ++i;
    return i == pos ? std::nullopt : std::optional(i);
}

std::size_t skip_ws(std::string_view s, std::size_t pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
        ++pos;
    return pos;
}

// A member too deep to parse: its raw text, marked as the binary kind, which parsed JSON text
// never yields.
PlainJson raw_member(std::string_view text) {
    return PlainJson::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Gives back the text stored by `raw_member`. The value must be of the binary kind, or
// `get_binary` throws.
std::string raw_member_text(const PlainJson& v) {
    const auto& bytes = v.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// Turns the library's parse exception into an empty result, so that one bad value costs its
// document and not the whole output.
std::optional<PlainJson> parse_value(std::string_view text) {
    try {
        return PlainJson::parse(text);
    } catch (const PlainJson::exception&) {
        return std::nullopt;
    }
}

// One complete JSON object with its top-level members in order, duplicates kept.
std::optional<OutputDocument> parse_document(std::string_view s) {
    OutputDocument doc;
    std::size_t pos = skip_ws(s, 0);
    if (pos >= s.size() || s[pos] != '{') return std::nullopt;
    pos = skip_ws(s, pos + 1);
    if (pos < s.size() && s[pos] == '}') {
        pos = skip_ws(s, pos + 1);
        // Only whitespace may follow the closing brace; a line with text after the object is
        // rejected as a whole.
        return pos == s.size() ? std::optional(doc) : std::nullopt;
    }
    while (true) {
        if (pos >= s.size() || s[pos] != '"') return std::nullopt;
        auto key_end = value_end(s, pos);
        if (!key_end) return std::nullopt;
        // The key is parsed as a JSON string, so its escapes are resolved before names are
        // compared.
        auto key = parse_value(s.substr(pos, *key_end - pos));
        if (!key || !key->is_string()) return std::nullopt;
        pos = skip_ws(s, *key_end);
        if (pos >= s.size() || s[pos] != ':') return std::nullopt;
        pos = skip_ws(s, pos + 1);
        auto end = value_end(s, pos);
        if (!end) return std::nullopt;
        auto text = s.substr(pos, *end - pos);
        // The document is one level; its members may nest one level less.
        if (json_nests_deeper_than(text, MAX_DOCUMENT_DEPTH - 1)) {
            doc.emplace_back(key->get<std::string>(), raw_member(text));
        } else {
            auto value = parse_value(text);
            if (!value) return std::nullopt;
            doc.emplace_back(key->get<std::string>(), std::move(*value));
        }
        pos = skip_ws(s, *end);
        if (pos >= s.size()) return std::nullopt;
        if (s[pos] == '}') {
            pos = skip_ws(s, pos + 1);
            return pos == s.size() ? std::optional(std::move(doc)) : std::nullopt;
        }
        if (s[pos] != ',') return std::nullopt;
        // The next round demands a quote here, which rejects a trailing comma before the closing
        // brace.
        pos = skip_ws(s, pos + 1);
    }
}

// Shortest round-trip form, always with a fraction or an exponent; the exponent has no "+" and
// no leading zeros ("1e21", "1e-7"). Decimal notation from 1e-4 up to below 1e15, as the
// library's formatter chooses.
std::string float_text(double v) {
    std::string s = PlainJson(v).dump();
    auto e = s.find('e');
    // Plain decimal notation needs no change. With an exponent, the sign and the zero padding are
    // rewritten below: "1e+21" becomes "1e21" and "1e-07" becomes "1e-7".
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
}

// Appends the value as JSON without spaces, recursing once per nesting level. `parse_document`
// bounds that depth by storing deeper members as raw text. Objects and arrays are walked here
// rather than dumped whole, so that each float inside them goes through `float_text`.
void compact(const PlainJson& v, std::string& out) {
    switch (v.type()) {
        case PlainJson::value_t::number_float:
            out += float_text(v.get<double>());
            return;
        case PlainJson::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {  // std::map: ascending byte order
                if (!first) out += ',';
                first = false;
                out += dump_json(PlainJson(it.key()));
                out += ':';
                compact(it.value(), out);
            }
            out += '}';
            return;
        }
        case PlainJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                compact(item, out);
            }
            out += ']';
            return;
        }
        default:
            out += dump_json(v);
    }
}

std::string compact_text(const PlainJson& v) {
    std::string out;
    compact(v, out);
    return out;
}

// Detects the wrapper form of typed values, an object with exactly one member such as
// {"$oid":"..."}. The pointer refers to the key inside `v` and is valid only while `v` lives
// unchanged.
const std::string* single_member_name(const PlainJson& v) {
    if (!v.is_object() || v.size() != 1) return nullptr;
    return &v.begin().key();
}

// Strings come out bare at the top level, but keep their quotes inside an object or array. A JSON
// null becomes the text "null", which differs from the empty cell of a missing member.
std::string cell_text(const PlainJson& v) {
    switch (v.type()) {
        case PlainJson::value_t::null:
            return "null";
        case PlainJson::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case PlainJson::value_t::string:
            return v.get<std::string>();
        case PlainJson::value_t::binary:
            return raw_member_text(v);
        case PlainJson::value_t::object:
            // Peels off one wrapper level only. {"$numberLong":"5"} gives 5, while
            // {"$date":{"$numberLong":"5"}} gives {"$numberLong":"5"}, because the inner value is
            // not a string and is written as JSON.
            if (auto name = single_member_name(v)) {
                static const std::unordered_set<std::string> unwrapped = {
                    "$oid",          "$numberInt",     "$numberLong",
                    "$numberDouble", "$numberDecimal", "$date"};
                if (unwrapped.contains(*name)) {
                    const auto& inner = v.begin().value();
                    return inner.is_string() ? inner.get<std::string>() : compact_text(inner);
                }
                if (*name == "$binary") return "<binary>";
            }
            return compact_text(v);
        default:
            return compact_text(v);
    }
}

// Typed wrappers count as the type they stand for, so a plain 5 and {"$numberInt":"5"} are both
// "int". An object with several members, or with one unlisted name, is an "object".
std::string type_name(const PlainJson& v) {
    switch (v.type()) {
        case PlainJson::value_t::null:
            return "null";
        case PlainJson::value_t::boolean:
            return "bool";
        case PlainJson::value_t::number_integer:
        case PlainJson::value_t::number_unsigned:
            return "int";
        case PlainJson::value_t::number_float:
            return "double";
        case PlainJson::value_t::string:
            return "string";
        case PlainJson::value_t::array:
            return "array";
        case PlainJson::value_t::binary:
            // A member kept as raw text has no parsed type, so its first character decides. The
            // text begins right at the value, with no whitespace before it.
            return raw_member_text(v).starts_with('[') ? "array" : "object";
        default:
            break;
    }
    if (auto name = single_member_name(v)) {
        if (*name == "$oid") return "objectId";
        if (*name == "$date") return "date";
        if (*name == "$binary") return "binary";
        if (*name == "$numberInt" || *name == "$numberLong") return "int";
        if (*name == "$numberDouble") return "double";
        if (*name == "$numberDecimal") return "decimal";
    }
    return "object";
}

}  // namespace

// Rebuilds tables from a flat list of fields in which row ends are not marked, so the width has to
// come from the row count in the footer. Only the first table fills `out.table`; `out.readable`
// collects everything, with tabs and line feeds as separators. Tabs or line feeds inside a cell
// are not escaped there, so cell boundaries are reliable only in `table`.
PgZeroOutput parse_pg_zero_output(std::string_view text) {
    PgZeroOutput out;
    auto fields = zero_fields(text);
    const std::size_t n = fields.size();
    bool first_table = true;
    std::size_t i = 0;
    while (i < n) {
        // The table that starts at i ends at the first footer whose count fits the fields
        // before it: (rows + 1) records of at least one field each.
        std::optional<std::size_t> end, rows;
        // For the fields a, b, 1, 2, "(1 row)", the footer is at distance 4 and 4 is a multiple of
        // 1 + 1, so the width is 2. A cell that merely looks like a footer is passed over when its
        // count does not divide the distance: "(5 rows)" at distance 3 fails because 3 is no
        // multiple of 6.
        for (std::size_t f = i + 1; f < n && !end; ++f) {
            auto count = pg_footer_count(fields[f]);
            // The SIZE_MAX test keeps `*count + 1` from wrapping to zero, which would make the
            // remainder a division by zero.
            if (count && *count < SIZE_MAX && (f - i) % (*count + 1) == 0 &&
                (f - i) / (*count + 1) >= 1) {
                end = f;
                rows = count;
            }
        }
        // Leaves `i` at the first field that belongs to no closed table, where the last loop takes
        // over.
        if (!end) break;
        const std::size_t width = (*end - i) / (*rows + 1);
        // Status lines of earlier statements ("SET", "INSERT 0 1") come before the header,
        // each ending in a line feed.
        std::string_view head = fields[i];
        // Splits at the last line feed, so several status lines go to the readable text together
        // and only what follows them is the first column's name.
        auto lf = head.rfind('\n');
        if (lf != std::string_view::npos) {
            out.readable.append(head.substr(0, lf + 1));
            head = head.substr(lf + 1);
        }
        std::vector<std::string> record;
        for (std::size_t k = 0; k < *end - i; ++k) {
            // The first field is replaced by `head`, which no longer holds the status lines.
            std::string_view field = k == 0 ? head : fields[i + k];
            record.emplace_back(field);
            out.readable.append(field);
            const bool last = (k + 1) % width == 0;
            out.readable.push_back(last ? '\n' : '\t');
            if (!last) continue;
            if (first_table) {
                // The first `width` fields are the header; each later group of that size is a row.
                if (k + 1 == width)
                    out.table.columns = std::move(record);
                else
                    out.table.rows.push_back(std::move(record));
            }
            // After a move the vector's content is unspecified, and for later tables it was not
            // moved at all, so it is emptied here in both cases.
            record.clear();
        }
        out.readable.append(fields[*end]);
        out.readable.push_back('\n');
        first_table = false;
        i = *end + 1;
    }
    // What no footer closes (the footer was turned off, or a status line came last).
    for (; i < n; ++i) {
        out.readable.append(fields[i]);
        // Separates the leftover fields by line feeds; the last one gets its own only if the text
        // ended in a zero byte.
        if (i + 1 < n || (!text.empty() && text.back() == '\0')) out.readable.push_back('\n');
    }
    return out;
}

// Reads output printed without a header row. For Postgres the caller must pass the number of
// selected columns, as the fields carry no row ends: six fields with `pg_columns` 3 give two
// records. The other engines ignore that argument and have one record per non-empty line.
Records headerless_records(DbEngine engine, std::string_view text, std::size_t pg_columns) {
    Records out;
    if (engine == DbEngine::Postgres) {
        auto fields = zero_fields(text);
        // At least 1, because a width of zero would never advance the loop.
        const std::size_t width = std::max<std::size_t>(pg_columns, 1);
        for (std::size_t i = 0; i < fields.size(); i += width) {
            std::vector<std::string> record;
            // The last record is shorter if the fields run out before it is full.
            for (std::size_t k = i; k < std::min(fields.size(), i + width); ++k)
                record.emplace_back(fields[k]);
            out.push_back(std::move(record));
        }
        return out;
    }
    const bool mysql = engine == DbEngine::Mysql;
    for (auto line :
         mysql ? split_lines(text, LastLineCr::KeepAll) : split_lines(text, LastLineCr::Keep)) {
        if (line.empty()) continue;
        out.push_back(mysql ? mysql_fields(line) : split_tab_fields(line));
    }
    return out;
}

// Takes the first field of each record, trimmed, and leaves out empty records and blank names.
// Order and duplicates are kept.
std::vector<std::string> record_names(const Records& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        if (r.empty()) continue;
        auto t = trim(r.front());
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

// Each document must stand complete on one line. Lines that do not begin with a brace, such as
// shell messages, and lines that fail to parse are skipped without notice, so the result may hold
// fewer documents than there are lines.
std::vector<OutputDocument> json_lines(std::string_view text) {
    std::vector<OutputDocument> docs;
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        line = trim(line);
        if (line.empty() || line.front() != '{') continue;
        if (auto doc = parse_document(line)) docs.push_back(std::move(*doc));
    }
    return docs;
}

// Gives exactly one cell per column, in column order, with an empty text for a missing member. If
// a name occurs twice in the document, its first value is shown.
std::vector<std::string> render_document_cells(const OutputDocument& doc,
                                               const std::vector<std::string>& columns) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const auto& column : columns) {
        const PlainJson* found = nullptr;
        for (const auto& [name, value] : doc) {
            if (name == column) {
                found = &value;
                break;
            }
        }
        cells.push_back(found ? cell_text(*found) : std::string());
    }
    return cells;
}

// Merges the members of the sampled documents by name, in order of first appearance. From {"a":1}
// and {"a":null,"b":"x"} it makes `a` with type "int | null" and presence 100, and `b` with type
// "string" and presence 50; both are nullable, `a` for the null it held and `b` for being absent
// once.
std::vector<ColumnInfo> infer_document_columns(std::string_view text) {
    auto docs = json_lines(text);
    struct Field {
        std::uint32_t count = 0;
        std::vector<std::string> types;
        bool null_seen = false;
    };
    // The map has no useful order, so the names are also listed as they are first met.
    std::vector<std::string> order;
    std::unordered_map<std::string, Field> fields;
    for (const auto& doc : docs) {
        for (const auto& [name, value] : doc) {
            auto [it, fresh] = fields.try_emplace(name);
            if (fresh) order.push_back(name);
            Field& f = it->second;
            ++f.count;
            auto t = type_name(value);
            if (std::find(f.types.begin(), f.types.end(), t) == f.types.end())
                f.types.push_back(std::move(t));
            if (value.is_null()) f.null_seen = true;
        }
    }
    const auto n = static_cast<std::uint32_t>(docs.size());
    std::vector<ColumnInfo> out;
    for (const auto& name : order) {
        const Field& f = fields[name];
        ColumnInfo c;
        c.name = name;
        for (std::size_t i = 0; i < f.types.size(); ++i)
            c.data_type += (i ? " | " : "") + f.types[i];
        c.nullable = f.count < n || f.null_seen;
        // Integer division drops the fraction: 2 of 3 documents give 66.
        c.presence = static_cast<std::uint32_t>((f.count * 100u) / (n == 0 ? 1u : n));
        out.push_back(std::move(c));
    }
    return out;
}

// Takes the output by value so that it can be moved into `raw` at the end. The parsers copy their
// cells into strings of their own, so the move must come after parsing but leaves the rows intact.
// Postgres output with zero bytes and Redis output return early, since their `raw` is a rewritten
// text.
QueryResult shape_query_output(DbEngine engine, std::string output) {
    QueryResult r;
    switch (engine) {
        case DbEngine::Mysql: {
            auto t = parse_mysql_batch(output);
            r.columns = std::move(t.columns);
            r.rows = std::move(t.rows);
            break;
        }
        case DbEngine::Postgres: {
            // A zero byte anywhere marks the zero-separated form; without one the text is read as
            // tab-separated lines.
            if (output.find('\0') != std::string::npos) {
                auto z = parse_pg_zero_output(output);
                r.columns = std::move(z.table.columns);
                r.rows = std::move(z.table.rows);
                r.raw = std::move(z.readable);
                return r;
            }
            // Only status lines ("INSERT 0 1"): no table was printed.
            auto t = parse_tabular_output(strip_pg_footer(output));
            r.columns = std::move(t.columns);
            r.rows = std::move(t.rows);
            break;
        }
        case DbEngine::Mongodb: {
            auto docs = json_lines(output);
            // The columns are the union of member names in order of first appearance. They must be
            // complete before a row is rendered, as a later document may add a name that earlier
            // rows need an empty cell for.
            std::unordered_set<std::string> seen;
            for (const auto& doc : docs)
                for (const auto& member : doc)
                    if (seen.insert(member.first).second) r.columns.push_back(member.first);
            for (const auto& doc : docs) r.rows.push_back(render_document_cells(doc, r.columns));
            break;
        }
        case DbEngine::Redis:
            r.raw = redis_readable_output(output);
            return r;
    }
    r.raw = std::move(output);
    return r;
}

// Expects name, type and an optional yes/no field for nullability. Records with fewer than two
// fields are skipped, and further fields are ignored.
std::vector<ColumnInfo> describe_records(const Records& records) {
    std::vector<ColumnInfo> out;
    // Copied on purpose: the fields are moved from below, and the caller's records must stay
    // whole.
    for (auto fields : records) {
        if (fields.size() < 2) continue;
        ColumnInfo c;
        c.name = std::move(fields[0]);
        c.data_type = std::move(fields[1]);
        if (fields.size() >= 3 && fields[2].size() == 3) {
            const auto& y = fields[2];
            // Setting bit 0x20 folds ASCII capitals to small letters, so "YES" and "yes" both
            // match. With the length check before it, any other text leaves the column not
            // nullable.
            c.nullable = (y[0] | 0x20) == 'y' && (y[1] | 0x20) == 'e' && (y[2] | 0x20) == 's';
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string first_non_empty_line(std::string_view text) {
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        auto t = trim(line);
        if (!t.empty()) return std::string(t);
    }
    return {};
}

// Reduces a client's version answer to one short text. Postgres loses what follows " on ", so
// "PostgreSQL X on x86_64" gives "PostgreSQL X". Redis gives the value after its key, and if that
// line is missing it falls back to the first non-empty line, as the other engines do.
std::string parse_version_output(DbEngine engine, std::string_view output) {
    // Keeps the first zero-separated field only; without a zero byte, `find` gives npos and the
    // whole text stays.
    if (engine == DbEngine::Postgres) output = output.substr(0, output.find('\0'));
    output = trim(output);
    if (engine == DbEngine::Postgres) {
        auto line = first_non_empty_line(output);
        auto on = line.find(" on ");
        if (on == std::string::npos) return line;
        return std::string(trim(std::string_view(line).substr(0, on)));
    }
    if (engine == DbEngine::Redis) {
        constexpr std::string_view key = "redis_version:";
        for (auto line : split_lines(output, LastLineCr::Keep)) {
            auto t = trim(line);
            if (t.size() >= key.size() && t.starts_with(key))
                return std::string(trim(t.substr(key.size())));
        }
    }
    return first_non_empty_line(output);
}

std::vector<std::string> trimmed_lines(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        auto t = trim(line);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

// Takes the part before the colon from lines beginning with "db": "db0:keys=3" gives "db0".
// Headings such as "# Keyspace" do not match.
std::vector<std::string> redis_db_names(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        auto name = line.substr(0, line.find(':'));
        if (name.size() >= 2 && name.starts_with("db")) out.emplace_back(name);
    }
    return out;
}

namespace {

// An error reply's line: "(error) " and a code, or (INFO is printed raw) the code alone; a code
// is a word of capital letters followed by a message. INFO's own lines are "# Section" or
// "name:value".
std::optional<std::string> error_line(std::string_view line) {
    constexpr std::string_view mark = "(error) ";
    const bool marked = line.starts_with(mark);
    if (marked) line.remove_prefix(mark.size());
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;  // "OK", "PONG": status replies
    auto code = line.substr(0, space);
    const bool capitals = code.size() >= 2 && std::all_of(code.begin(), code.end(), [](char c) {
                              return c >= 'A' && c <= 'Z';
                          });
    // With the mark, any first word is accepted as the code; without it, only capitals count. So
    // "# Server" is no error, while "NOAUTH Authentication required." is one.
    if (!marked && !capitals) return std::nullopt;
    return std::string(trim(line));
}

}  // namespace

// Returns the first error in the text, without its "(error) " mark.
std::optional<std::string> redis_error_reply(std::string_view text) {
    for (auto line : split_lines(text, LastLineCr::Keep))
        if (auto e = error_line(line)) return e;
    return std::nullopt;
}

// Looks past other errors for a refused login, so it can find one that `redis_error_reply` would
// hide behind an earlier error. Since `error_line` has removed the mark, one prefix test covers
// both printed forms.
std::optional<std::string> redis_auth_refusal(std::string_view text) {
    for (auto line : split_lines(text, LastLineCr::Keep)) {
        auto e = error_line(line);
        if (e && (e->starts_with("NOAUTH ") || e->starts_with("WRONGPASS "))) return e;
    }
    return std::nullopt;
}

namespace {

// The byte of "\xHH" at text[i], or nothing.
std::optional<unsigned char> hex_escape_at(std::string_view text, std::size_t i) {
    if (i + 4 > text.size() || text[i] != '\\' || text[i + 1] != 'x') return std::nullopt;
    unsigned char byte = 0;
    const char* end = text.data() + i + 4;
    // Both characters must be hex digits: on "\x4g" the conversion stops one short of `end`, and
    // no byte is returned. Two digits always fit in a byte.
    if (std::from_chars(text.data() + i + 2, end, byte, 16).ptr != end) return std::nullopt;
    return byte;
}

// Length of a whole multi-byte UTF-8 character at bytes[k], or 0.
std::size_t utf8_character_at(std::string_view bytes, std::size_t k) {
    auto lead = static_cast<unsigned char>(bytes[k]);
    // The lead byte gives the expected length. Bytes below 0xC0 give 0, so escaped ASCII and
    // control bytes are never decoded and stay visible as escapes.
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (n == 0 || k + n > bytes.size()) return 0;
    return is_valid_utf8(bytes.substr(k, n)) ? n : 0;
}

}  // namespace

// Decodes hex escapes within quoted strings where they form whole multi-byte UTF-8 characters:
// "\xc3\xa9" becomes one letter, while "\xff" stays as printed. Text outside quotes is copied
// unchanged.
std::string redis_readable_output(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '"') {
            // A quoted string never spans lines: redis-cli escapes line feeds inside it.
            quoted = c == '"' && !quoted;
            out += c;
            ++i;
            continue;
        }
        if (!quoted || c != '\\') {
            out += c;
            ++i;
            continue;
        }
        std::string bytes;
        std::size_t end = i;
        // Gathers the whole run of adjacent escapes first, because one character is spread over
        // two to four of them.
        while (auto b = hex_escape_at(text, end)) {
            bytes += static_cast<char>(*b);
            end += 4;
        }
        if (bytes.empty()) {  // another escape: kept whole, so its character is not read as a quote
            out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
            i += 2;
            continue;
        }
        for (std::size_t k = 0; k < bytes.size();) {
            if (auto n = utf8_character_at(bytes, k)) {
                out.append(bytes, k, n);
                k += n;
            } else {
                // Each byte came from four characters of text, so byte `k` of the run is printed
                // at `i + 4 * k`. The original spelling is copied, and decoding resumes at the
                // next byte.
                out.append(text.substr(i + 4 * k, 4));
                ++k;
            }
        }
        i = end;
    }
    return out;
}

}  // namespace zorva::dbops
