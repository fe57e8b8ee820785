#include "src/library/idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/core/base/utf8.hpp"

namespace tevrasol::library {
namespace {

namespace utf8 = shell::utf8;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const UIDNA* uts46() {
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(
            UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? p : nullptr;
    }();
    return idna;
}

// The bidi rule as the reference parser applies it, label by label. A label that starts with
// a left-to-right letter may hold no right-to-left letter or Arabic digit before its last
// character. Any other label that holds a right-to-left letter or an Arabic digit holds only
// right-to-left letters, digits, neutral and combining characters (not both kinds of digits)
// and ends in a letter or digit of those kinds, with combining marks after it.
bool rtl_label_ok(std::u32string_view label) {
    auto dir = [](char32_t c) { return u_charDirection(static_cast<UChar32>(c)); };
    if (label.empty()) return true;
    if (dir(label.front()) == U_LEFT_TO_RIGHT) {
        for (std::size_t i = 1; i + 1 < label.size(); ++i) {
            switch (dir(label[i])) {
                case U_LEFT_TO_RIGHT:
                case U_EUROPEAN_NUMBER:
                case U_EUROPEAN_NUMBER_SEPARATOR:
                case U_COMMON_NUMBER_SEPARATOR:
                case U_EUROPEAN_NUMBER_TERMINATOR:
                case U_OTHER_NEUTRAL:
                case U_BOUNDARY_NEUTRAL:
                case U_DIR_NON_SPACING_MARK:
                    break;
                default:
                    return false;
            }
        }
        return true;
    }
    bool rtl = false;
    for (char32_t c : label) {
        const auto d = dir(c);
        rtl = rtl || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
    }
    if (!rtl) return true;
    bool en = false, an = false;
    for (char32_t c : label) {
        switch (dir(c)) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_COMMON_NUMBER_SEPARATOR:
            case U_EUROPEAN_NUMBER_SEPARATOR:
            case U_EUROPEAN_NUMBER_TERMINATOR:
            case U_OTHER_NEUTRAL:
            case U_BOUNDARY_NEUTRAL:
            case U_DIR_NON_SPACING_MARK:
                break;
            case U_EUROPEAN_NUMBER:
                en = true;
                break;
            case U_ARABIC_NUMBER:
                an = true;
                break;
            default:
                return false;
        }
    }
    if (en && an) return false;
    std::size_t end = label.size();
    while (end > 0 && dir(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
    if (end == 0) return false;
    const auto last = dir(label[end - 1]);
    return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC || last == U_EUROPEAN_NUMBER ||
           last == U_ARABIC_NUMBER;
}

// Checks the bidi rule on the Unicode form of every label of an ASCII domain.
bool bidi_ok(const UIDNA* idna, const std::string& ascii) {
    std::string uni(ascii.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<int32_t>(ascii.size()),
                                                uni.data(), static_cast<int32_t>(uni.size()), &info, &status);
    if (U_FAILURE(status)) return false;
    uni.resize(static_cast<std::size_t>(len));
    std::u32string label;
    for (std::size_t i = 0; i <= uni.size();) {
        if (i == uni.size() || uni[i] == '.') {
            if (!rtl_label_ok(label)) return false;
            label.clear();
            ++i;
            continue;
        }
        const auto d = utf8::decode(uni, i);
        label.push_back(d.cp);
        i += d.len;
    }
    return true;
}

// RFC 3492 decoding of the part of an ACE label after "xn--".
std::optional<std::u32string> punycode_decode(std::string_view in) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, max = 0x7FFFFFFF;
    auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::u32string out;
    std::size_t pos = 0;
    if (const auto dash = in.rfind('-'); dash != std::string_view::npos) {
        for (std::size_t k = 0; k < dash; ++k) {
            if (static_cast<unsigned char>(in[k]) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(in[k]));
        }
        pos = dash + 1;
    }
    std::uint32_t n = 128, i = 0, bias = 72;
    while (pos < in.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (pos >= in.size()) return std::nullopt;
            const auto c = static_cast<unsigned char>(in[pos++]);
            std::uint32_t digit;
            if (c >= 'a' && c <= 'z') {
                digit = c - 'a';
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 26;
            } else {
                return std::nullopt;
            }
            if (digit > (max - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t) break;
            if (w > max / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > max - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// Runs ICU's UTS #46 ToASCII on `text` with CheckHyphens and VerifyDnsLength off, as browsers
// do: the ASCII form, or nothing on any other error.
std::optional<std::string> icu_to_ascii(const UIDNA* idna, std::string_view text, bool whole_name) {
    std::string out(text.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const auto in_len = static_cast<int32_t>(text.size());
        const auto out_len = static_cast<int32_t>(out.size());
        const int32_t len =
            whole_name ? uidna_nameToASCII_UTF8(idna, text.data(), in_len, out.data(), out_len, &info, &status)
                       : uidna_labelToASCII_UTF8(idna, text.data(), in_len, out.data(), out_len, &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if ((info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    return std::nullopt;
}

// The UTS #46 mapping (case folding, compatibility forms, the ideographic full stops) and NFC,
// without ToASCII's decoding or encoding of labels. Nothing for text that is not UTF-8.
std::optional<std::u16string> uts46_map(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* map = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string out(text.size() * 3 + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t len = unorm2_normalize(map, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    return std::nullopt;
}

std::optional<std::u16string> to_utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto d = utf8::decode(utf8, i);
        if (!d.valid) return std::nullopt;
        if (d.cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((d.cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(d.cp));
        }
        i += d.len;
    }
    return out;
}

std::u32string to_utf32(std::u16string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
}

// An ACE label ("xn--" after mapping) as the reference parser checks it, kept as written: only
// ASCII, a Punycode tail that decodes to at least one code point and none below U+0080 among
// the inserted ones; a label that decodes to plain ASCII stands as it is; any other must
// decode to a label that the mapping leaves unchanged and that is valid by itself. Answers
// the decoded label.
std::optional<std::u32string> check_ace_label(const UIDNA* idna, std::u16string_view label) {
    std::string ascii;
    for (char16_t c : label) {
        if (c >= 0x80) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded || decoded->empty()) return std::nullopt;
    if (std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) return decoded;
    const std::string utf8 = to_utf8(*decoded);
    const auto utf16 = to_utf16(utf8);
    if (!utf16) return std::nullopt;
    const auto remapped = uts46_map(*utf16);
    if (!remapped || *remapped != *utf16) return std::nullopt;
    if (!icu_to_ascii(idna, utf8, false)) return std::nullopt;
    return decoded;
}

}  // namespace

// UTS #46 ToASCII with CheckHyphens and VerifyDnsLength off, as browsers do. ICU's own
// reading of ACE labels differs from the reference parser's (it refuses "xn---ecp" and passes
// "xn--é-" through), so names that hold one are checked label by label here.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string lowered(domain.size(), '\0');
        std::transform(domain.begin(), domain.end(), lowered.begin(), ascii_lower);
        if (!lowered.starts_with("xn--") && lowered.find(".xn--") == std::string::npos) return lowered;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    const auto utf16 = to_utf16(domain);
    if (!utf16) return std::nullopt;
    const auto mapped = uts46_map(*utf16);
    if (!mapped) return std::nullopt;

    std::vector<std::u16string_view> labels;
    bool has_ace = false;
    for (std::size_t start = 0;;) {
        const auto dot = mapped->find(u'.', start);
        const auto label = std::u16string_view(*mapped).substr(start, dot == std::u16string::npos ? dot : dot - start);
        has_ace = has_ace || label.starts_with(u"xn--");
        labels.push_back(label);
        if (dot == std::u16string::npos) break;
        start = dot + 1;
    }
    if (!has_ace) {
        auto out = icu_to_ascii(idna, domain, true);
        if (!out || !bidi_ok(idna, *out)) return std::nullopt;
        return out;
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i != 0) out.push_back('.');
        std::u32string unicode;
        if (labels[i].starts_with(u"xn--")) {
            auto decoded = check_ace_label(idna, labels[i]);
            if (!decoded) return std::nullopt;
            for (char16_t c : labels[i]) out.push_back(static_cast<char>(c));
            unicode = std::move(*decoded);
        } else {
            unicode = to_utf32(labels[i]);
            if (labels[i].empty()) continue;
            auto label = icu_to_ascii(idna, to_utf8(unicode), false);
            if (!label) return std::nullopt;
            out += *label;
        }
        if (!rtl_label_ok(unicode)) return std::nullopt;
    }
    return out;
}

}  // namespace tevrasol::library
