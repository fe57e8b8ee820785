/*
 * Decodes one UTF-8 code point from a byte position and appends a code point as UTF-8. decode
 * accepts only well-formed sequences, and on bad input answers how many bytes to skip.
 */
#pragma once
// Small UTF-8 helpers shared by the library code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevrasol::library::utf8 {

// U+FFFD, the code point decode answers for every ill-formed sequence.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`. On an ill-formed sequence answers U+FFFD and the length
// of its maximal subpart (at least 1), the way lossy converters do.
struct Decoded {
    char32_t cp;
    std::size_t len;
    bool valid;
};

// `pos` must be less than `s.size()`, since the first byte is read unchecked.
inline Decoded decode(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t cp = 0;
    // `lo` and `hi` bound only the first continuation byte. E0 needs A0 or more and F0 needs 90 or
    // more, ruling out overlong forms; ED stops at 9F (no surrogates) and F4 at 8F (nothing above
    // U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 and above, and stray continuation bytes are never valid leads and cover one
        // byte.
        return {kReplacement, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // A sequence cut off by the end covers the bytes seen so far: "E2 82" at the end gives
        // length 2.
        if (pos + i >= s.size()) return {kReplacement, i, false};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // The offending byte is not counted, so the next decode starts on it.
        if (b < lo || b > hi) return {kReplacement, i, false};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// The branch is chosen by the code point's size; U+00E9 takes the second branch and gives 0xC3
// 0xA9.
inline void append(std::string& out, char32_t cp) {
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

}  // namespace tevrasol::library::utf8
