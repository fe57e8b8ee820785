/*
 * Turns raw bytes, file names and titles into text and game ids. lossy_utf8 runs first wherever
 * bytes come from outside, so later steps see only well-formed UTF-8. slugify lower-cases through
 * an ICU case map, folds six letters to ASCII and turns every other character into dashes, giving
 * a string of "a" to "z", "0" to "9" and "-" that is_valid_id accepts whenever it is not empty.
 * collapse_whitespace and count_chars only read the text.
 */
#include "src/library/ids.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "shell/core/base/utf8.hpp"

namespace tevrasol::library {
namespace utf8 = shell::utf8;

bool is_valid_id(std::string_view text) {
    // Every accepted byte is ASCII, so the limit of 120 bytes is also 120 characters.
    if (text.empty() || text.size() > 120) return false;
    for (char c : text) {
        const bool ok = c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    // Valid input is copied whole and never rebuilt.
    if (utf8::valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = utf8::decode(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.len));
        } else {
            utf8::append(out, utf8::kReplacement);
        }
        i += d.len;
    }
    return out;
}

std::string lossy_name(const std::filesystem::path& path) {
    return lossy_utf8(utf8::path_bytes(path.filename()));
}

namespace {

// Full Unicode lower-casing with the root locale's rules.
std::string to_lower(const std::string& text) {
    struct Close {
        void operator()(UCaseMap* m) const { ucasemap_close(m); }
    };
    // One case map per thread, opened on first use with the root locale ("") and closed when the
    // thread ends; if opening fails, to_lower hands back its input unchanged.
    thread_local std::unique_ptr<UCaseMap, Close> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, Close>(ucasemap_open("", 0, &status));
    }();
    if (!map) return text;
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow n is the exact length needed, so the second attempt fits; if it still
            // fails, the input comes back unlowered.
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return text;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return text;
}

}  // namespace

std::string slugify(std::string_view text) {
    // Making the text valid first means ICU and the decode loop below meet only well-formed
    // sequences.
    const std::string lowered = to_lower(lossy_utf8(text));
    std::string out;
    out.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        const auto d = utf8::decode(lowered, i);
        i += d.len;
        char32_t cp = d.cp;
        // For example "Çığ Öyküsü!" lowers to "çığ öyküsü!", folds to "cig-oykusu-" and trims to
        // "cig-oykusu".
        switch (cp) {
            case U'\u00e7':
                cp = U'c';
                break;
            case U'\u011f':
                cp = U'g';
                break;
            case U'\u0131':
                cp = U'i';
                break;
            case U'\u00f6':
                cp = U'o';
                break;
            case U'\u015f':
                cp = U's';
                break;
            case U'\u00fc':
                cp = U'u';
                break;
            default:
                break;
        }
        if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
            out.push_back(static_cast<char>(cp));
        } else if (cp >= U'A' && cp <= U'Z') {
            out.push_back(static_cast<char>(cp - U'A' + U'a'));
        } else if (out.empty() || out.back() != '-') {
            out.push_back('-');
        }
    }
    const auto first = out.find_first_not_of('-');
    // Empty input, or input with no letter or digit, gives an empty slug.
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('-');
    out = out.substr(first, last - first + 1);
    // The cut comes after the trim, so a 60-character slug can end in "-".
    if (out.size() > 60) out.resize(60);
    return out;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        // Invalid sequences are kept as their bytes, never taken as space; pending_space is set
        // only after some output, so leading space is dropped, and trailing space is never
        // written.
        if (d.valid && u_isUWhiteSpace(static_cast<UChar32>(d.cp))) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        // Counts each byte that is not a continuation byte (10xxxxxx), so a sequence of one to
        // four bytes counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace tevrasol::library
