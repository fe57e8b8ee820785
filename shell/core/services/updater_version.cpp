/*
 * Parses Semantic Versioning strings into SemVer and orders them by precedence. parse_version
 * strips the build part, then the pre-release part, checking each with valid_identifiers, and
 * reads the three numbers with number. compare orders the numbers first and then the pre-release
 * identifiers one by one through compare_identifier.
 */
#include "shell/core/services/updater_version.hpp"

#include <algorithm>
#include <charconv>

namespace shell::updater {
namespace {

Result<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return unexpected(std::string("empty version number"));
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars fails on overflow beyond 64 bits, and any character left unread also rejects the
    // piece, so "99999999999999999999" and "1x" are both errors.
    if (ec != std::errc() || p != s.data() + s.size()) return unexpected("invalid version number \"" + std::string(s) + "\"");
    return v;
}

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dot-separated list of non-empty identifiers of ASCII letters, digits and hyphens.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (;;) {
        const auto dot = s.find('.');
        const auto id = s.substr(0, dot);
        if (id.empty()) return false;
        for (char c : id) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        }
        // A lone "0" is allowed; "01" is rejected only where numeric_without_leading_zero asks for
        // it, which is pre-release identifiers and not build data.
        if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

// Compares two pre-release identifiers: numbers by value and below text, text by ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        // Leading zeros are already rejected during parsing, so a longer digit string is the
        // larger number. At equal length, character order equals numeric order: "2" < "10" by
        // size, and "12" < "19" by compare.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) return an ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
    const std::string whole(text);
    const auto invalid = [&] { return unexpected("invalid version \"" + whole + "\""); };
    // Build data goes first, at the first '+'. Then the pre-release starts at the first '-', which
    // leaves hyphens free inside pre-release identifiers. For "1.2.3-rc-1.2+b.5" the build is
    // "b.5", the pre-release is "rc-1.2" and the core is "1.2.3".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) return invalid();
        text = text.substr(0, plus);
    }
    SemVer v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return invalid();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return invalid();
        const auto piece = text.substr(0, dot);
        if (!is_digits(piece) || (piece.size() > 1 && piece[0] == '0')) return invalid();
        auto n = number(piece);
        if (!n) return unexpected(n.error());
        *parts[i] = *n;
        if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a pre-release ranks above the same numbers with one, so "1.0.0" >
    // "1.0.0-rc.1".
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;
    if (b.pre.empty()) return -1;
    std::string_view x = a.pre, y = b.pre;
    for (;;) {
        const auto dx = x.find('.'), dy = y.find('.');
        if (int c = compare_identifier(x.substr(0, dx), y.substr(0, dy)); c != 0) return c;
        // For example, "alpha" against "alpha.1": the first identifiers tie, and "alpha" runs out
        // first, so it sorts below.
        if (dx == std::string_view::npos || dy == std::string_view::npos) {
            if (dx == dy) return 0;
            return dx == std::string_view::npos ? -1 : 1;  // fewer identifiers sort first
        }
        x.remove_prefix(dx + 1);
        y.remove_prefix(dy + 1);
    }
}

}  // namespace shell::updater
