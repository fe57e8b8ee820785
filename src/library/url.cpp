/*
 * Parses text into a Url in one left-to-right pass, then serialises it back with href. check_url
 * cleans the text, then reads the scheme, the slashes, the authority (user info, host, port), the
 * path with its dot segments resolved, and finally the query and the fragment. The host goes
 * through parse_host: bracketed text becomes IPv6, and anything else is percent-decoded, converted
 * by domain_to_ascii, checked for forbidden characters and re-read as IPv4 when its last label is
 * numeric. Each text component is percent-encoded by encode with one of the nested set predicates
 * below. The helpers are free functions with no shared state.
 */
#include "src/library/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "shell/core/base/hex.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/idna.hpp"
#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace {

namespace utf8 = shell::utf8;
using Fail = std::unexpected<std::string>;
// The one error text check_url gives for every failure, whatever the cause.
constexpr char kInvalid[] = "invalid-url";

bool is_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
using shell::hex_value;
bool is_hex(char32_t c) {
    return hex_value(c) >= 0;
}
// Only ASCII letters change, so multi-byte UTF-8 sequences pass through unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Percent-encode sets.
bool in_c0_set(char32_t c) {
    // Also covers DEL and every non-ASCII code point, so each set below encodes all of those.
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(char32_t c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Each following set adds characters to an earlier one: special query to query, path to query, and
// userinfo to path.
bool in_query_set(char32_t c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Appends the text `s` (valid UTF-8), percent-encoding the code points of `set`.
void encode(std::string& out, std::string_view s, bool (*set)(char32_t)) {
    // Encodes every byte of a listed code point in upper-case hex, so a space becomes "%20"; other
    // code points are copied as their original bytes.
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < s.size();) {
        const auto d = utf8::decode(s, i);
        if (set(d.cp)) {
            for (std::size_t k = 0; k < d.len; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                out.push_back('%');
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0xF]);
            }
        } else {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
}

// Decodes "%XX" only when both following characters are hex digits; "%4" at the end and "%zz" are
// copied literally. The decoded byte may be any value, including '%'.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The `i + 2 < s.size()` test ensures that both digit characters exist before they are
        // read.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
            is_hex(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Drops leading and trailing C0 controls and spaces, removes tabs and newlines.
std::string preprocess(std::string_view in) {
    // Every byte up to 0x20 counts here, the space included; bytes of 0x80 and above are never
    // trimmed.
    std::size_t b = 0, e = in.size();
    while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
    }
    return out;
}

// ---- IPv4 ----

// A part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values are capped so
// that huge inputs cannot overflow; anything above 2^32 fails later anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part, as between two dots, is not a number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // "0x" with no digits after it yields 0, because the loop below then runs zero times.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        // Capping at 2^40 keeps every later check comparing against a value that cannot wrap.
        v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 40);
    }
    return v;
}

// Always returns at least one part; "a..b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// A single trailing dot is ignored, so "1.2.3.4." still ends in a number, while "." alone does
// not.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(),
                                     [](char c) { return is_digit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    // Parts like "0x" or "0x1f" count as numbers too, so "foo.0x" is routed to parse_ipv4, which
    // then fails on "foo".
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    // Drops one trailing empty part, matching ends_in_number; any other empty part makes
    // ipv4_number fail.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit in one byte; the last fills all remaining bytes.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    // The first parts take the top bytes in order, and the last is added into the low bytes.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
           std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view s) {
    // Parses the text between the brackets into eight 16-bit pieces. `compress` marks where a "::"
    // appeared, and pieces read after it are moved to the end afterwards.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = s.size();
    auto at = [&](std::size_t i) -> char32_t { return i < n ? static_cast<unsigned char>(s[i]) : 0; };
    // A leading ':' must start "::". Example "::1": piece and compress become 1, the '1' is stored
    // in piece 1, and the swap loop later moves it to piece 7.
    if (at(p) == ':' && p < n) {
        if (at(p + 1) != ':' || p + 1 >= n) return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" fails, since only one gap can be expanded.
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Reads at most four hex digits; a fifth digit then fails as an unexpected character
        // below.
        while (length < 4 && p < n && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A '.' after hex digits means an embedded IPv4 tail. The digits are read again as
        // decimal, and the tail needs two free pieces, hence the `piece > 6` test.
        if (p < n && at(p) == '.') {
            if (length == 0) return std::nullopt;
            // Rewinds over the digits just read as hex, so they are re-read as the first decimal
            // part.
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < n) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (p >= n || !is_digit(at(p))) return std::nullopt;
                while (p < n && is_digit(at(p))) {
                    const int number = static_cast<int>(at(p) - '0');
                    if (v4 == -1) {
                        v4 = number;
                    } else if (v4 == 0) {
                        return std::nullopt;
                    } else {
                        v4 = v4 * 10 + number;
                    }
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
                ++seen;
                // Each pair of decimal parts fills one 16-bit piece, shifted in a byte at a time.
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (p < n && at(p) == ':') {
            ++p;
            // A ':' that ends the text, as in "1:", fails.
            if (p >= n) return std::nullopt;
        } else if (p < n) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after "::" to the end of the array, swapping back to front. Without a
    // "::", exactly eight pieces must have been read.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    // Finds the first longest run of zero pieces; `best_len` starting at 1 means a single zero
    // piece is never compressed.
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    // After the "::" is written, the zero pieces of the run are skipped until the first non-zero
    // piece.
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        const auto v = address[static_cast<std::size_t>(i)];
        if (ignore0 && v == 0) continue;
        ignore0 = false;
        if (best == i) {
            // At the start the run needs both colons; elsewhere the previous piece has already
            // written one.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned x = v;
        do {
            h.insert(h.begin(), kHex[x & 0xF]);
            x >>= 4;
        } while (x != 0);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}


// Characters that end parse_host with a failure once the domain is in ASCII form; the C0 controls
// and DEL are included.
bool is_forbidden_domain_char(unsigned char c) {
    switch (c) {
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
        case '%':
        case 0x7F:
            return true;
        default:
            return c < 0x20;
    }
}

// The result is the serialised host, or nullopt for any failure.
std::optional<std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        // A '[' without a closing ']' fails; the inner text is parsed without its brackets.
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Percent-decoding happens before the ASCII conversion, so "%41" is handled like 'A'; an empty
    // or failed conversion rejects the host.
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Dot segments may be written with "%2e" in either case; the double form is lower-cased first to
// cover the mixed spellings.
bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    std::string lowered(s);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

}  // namespace

// User info appears only when the username or password is non-empty, and the ':' only with a
// password, so a parsed URL serialises the way check_url built it.
std::string Url::href() const {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap on
    // `"literal" + std::string` temporaries.
    std::string out = scheme;
    out += "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) {
            out += ':';
            out += password;
        }
        out += '@';
    }
    out += host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// Fills the Url field by field; any failed step returns "invalid-url" at once, so a partly filled
// Url is never returned.
shell::Result<Url, std::string> check_url(std::string_view text) {
    const std::string s = preprocess(lossy_utf8(text));
    Url url;

    // Scheme.
    if (s.empty() || !is_alpha(static_cast<unsigned char>(s[0]))) return Fail(kInvalid);
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The scheme is lower-cased while read, so "HTTP:" is accepted; only "http" and "https"
        // pass the test below.
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            url.scheme.push_back(ascii_lower(s[i]));
            ++i;
        } else {
            break;
        }
    }
    if (i == s.size() || s[i] != ':') return Fail(kInvalid);
    if (url.scheme != "http" && url.scheme != "https") return Fail(kInvalid);
    ++i;

    // Slashes after the scheme, of either kind and in any number.
    while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;

    // Authority: up to the path, query or fragment.
    std::size_t end = i;
    while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
    // The authority ends at the first '/', '\', '?' or '#', so "http:example.com" and
    // "http:\\example.com" both read "example.com".
    std::string_view authority = std::string_view(s).substr(i, end - i);
    std::string_view host_port = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        if (host_port.empty()) return Fail(kInvalid);
        // The first ':' splits username from password; any later colons stay in the password,
        // percent-encoded.
        const auto colon = userinfo.find(':');
        encode(url.username, userinfo.substr(0, colon), in_userinfo_set);
        if (colon != std::string_view::npos)
            encode(url.password, userinfo.substr(colon + 1), in_userinfo_set);
    }

    // Host and port.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Colons inside brackets belong to an IPv6 address; the first one outside them starts the
    // port.
    for (std::size_t k = 0; k < host_port.size(); ++k) {
        if (host_port[k] == '[') in_brackets = true;
        if (host_port[k] == ']') in_brackets = false;
        if (host_port[k] == ':' && !in_brackets) {
            colon = k;
            break;
        }
    }
    const auto host_text = host_port.substr(0, colon);
    if (host_text.empty()) return Fail(kInvalid);
    auto host = parse_host(host_text);
    if (!host) return Fail(kInvalid);
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
        const auto port_text = host_port.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (!is_digit(static_cast<unsigned char>(c))) return Fail(kInvalid);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return Fail(kInvalid);
        }
        const std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
        if (!port_text.empty() && port != default_port) url.port = static_cast<std::uint16_t>(port);
    }

    // Path.
    std::vector<std::string> segments;
    // Each segment is built in `buffer` with its code points percent-encoded, then pushed to
    // `segments` at '/', '\', '?', '#' or the end.
    std::string buffer;
    std::size_t p = end;
    if (p < s.size() && (s[p] == '/' || s[p] == '\\')) ++p;
    for (;;) {
        const char c = p < s.size() ? s[p] : '\0';
        const bool at_end = p >= s.size();
        if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
            const bool slash = !at_end && (c == '/' || c == '\\');
            // ".." removes the previous segment. At the end of the path an empty segment is kept,
            // so "/a/b/.." gives "/a/" and "/a/b/../c" gives "/a/c".
            if (is_double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (!slash) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!slash) segments.emplace_back();
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
            if (!slash) break;
            ++p;
            continue;
        }
        const auto d = utf8::decode(s, p);
        encode(buffer, std::string_view(s).substr(p, d.len), in_path_set);
        p += d.len;
    }
    // Each segment is prefixed with "/", so the path always begins with one.
    for (const auto& seg : segments) url.path += "/" + seg;

    // Query and fragment.
    if (p < s.size() && s[p] == '?') {
        // The query runs from '?' to the first '#' after it. Its set also encodes the apostrophe,
        // since both accepted schemes take the special query set.
        const auto hash = s.find('#', p + 1);
        url.query.emplace();
        encode(
            *url.query,
            std::string_view(s).substr(p + 1, hash == std::string::npos ? std::string::npos : hash - p - 1),
            in_special_query_set);
        p = hash == std::string::npos ? s.size() : hash;
    }
    // The fragment takes everything after the first '#', later '#' characters included, since the
    // fragment set leaves them unencoded.
    if (p < s.size() && s[p] == '#') {
        url.fragment.emplace();
        encode(*url.fragment, std::string_view(s).substr(p + 1), in_fragment_set);
    }
    return url;
}

}  // namespace tevrasol::library
