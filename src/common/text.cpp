/*
 * Walks UTF-8 one code point at a time: decode_at alone judges the bytes, and trimming, splitting,
 * checking, counting and cutting differ in what they do with its answer. The length it gives is at
 * least 1, so their loops move on and end even on ill-formed input. The views handed back point
 * into the caller's text, which must outlive them. Line splitting and shell quoting go byte by
 * byte, since the ASCII bytes they look for never occur inside a multi-byte sequence.
 */
#include "common/text.hpp"

#include <cstdint>
#include <optional>

namespace zorva {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;  // bytes consumed; 0 never happens
    bool ok;
};

// Decodes one code point at `i`; on an ill-formed sequence consumes the maximal subpart.
Decoded decode_at(std::string_view s, std::size_t i) {
    // The cast matters where char is signed: 0xC2 would read as -62 and pass for ASCII below. The
    // caller keeps i below s.size().
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return {c, 1, true};
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        // Only the second byte has a narrower range: after 0xE0 and 0xF0 it keeps out overlong
        // forms, after 0xED the surrogates, after 0xF4 what lies above U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {0xFFFD, k, false};
        unsigned char cc = b(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        // The offending byte is not consumed, as it may start the next character: E2 82 41 fails
        // at k = 2, so two bytes go as one error and 41 is read next.
        if (cc < l || cc > h) return {0xFFFD, k, false};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        Decoded d = decode_at(text, start);
        if (!d.ok || !is_unicode_white_space(d.cp)) break;
        start += d.len;
    }
    // Walk forward to find the end of the last non-space code point.
    std::size_t end = start, i = start;
    // For "  a b " start is 2; end moves to 3, holds over the inner space, moves to 5 and stays,
    // which gives "a b". Text made of spaces alone leaves end at start, an empty view.
    while (i < text.size()) {
        Decoded d = decode_at(text, i);
        i += d.len;
        if (!d.ok || !is_unicode_white_space(d.cp)) end = i;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    bool in_token = false;
    while (i < text.size()) {
        Decoded d = decode_at(text, i);
        bool space = d.ok && is_unicode_white_space(d.cp);
        // The value of start counts only while in_token is true; a token that runs to the end of
        // the text is added after the loop.
        if (space && in_token) out.push_back(text.substr(start, i - start));
        if (!space && !in_token) start = i;
        in_token = !space;
        i += d.len;
    }
    if (in_token) out.push_back(text.substr(start));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Decoded d = decode_at(bytes, i);
        if (!d.ok) return false;
        i += d.len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        Decoded d = decode_at(bytes, i);
        append_utf8(out, d.ok ? d.cp : char32_t{0xFFFD});
        i += d.len;
    }
    return out;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += decode_at(text, i).len;
    return n;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; i < text.size() && n > 0; --n) i += decode_at(text, i).len;
    return text.substr(0, i);
}

std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // A shell takes a backslash literally inside single quotes, so the quoting has to close,
        // add an escaped quote and open again.
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text, LastLineCr last_cr) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
        const bool ended = lf != std::string_view::npos;
        // For "a\r\nb\r" Drop gives a and b, Keep leaves the last line as b\r, and KeepAll leaves
        // both returns. At most one is removed per line, so "a\r\r\n" keeps its first.
        if (last_cr != LastLineCr::KeepAll && (ended || last_cr == LastLineCr::Drop) &&
            !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (!ended) break;
        pos = lf + 1;
    }
    return lines;
}

}  // namespace zorva
