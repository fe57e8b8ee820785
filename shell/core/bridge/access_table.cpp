/*
 * Decides whether a caller may run an operation. check picks a grant of that operation whose
 * window patterns match the caller and, when required, whose page is local; for a scoped grant it
 * then judges the call's url argument with UrlScope, which canonicalizes the URL and applies deny
 * patterns before allow patterns. '*' is the only wildcard and matches any run of characters, '/'
 * included.
 */
#include "shell/core/bridge/access_table.hpp"

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The URL with its scheme and authority lower-cased, or nullopt when the URL is not one that
// a scope can judge safely (no "scheme://", white space, control characters or backslashes,
// which other URL parsers read differently).
std::optional<std::string> canonical_url(std::string_view url) {
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\') return std::nullopt;
    }
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    std::string out(url);
    std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(authority_end), out.begin(), lower);
    return out;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // On a mismatch after a '*', only the last star is retried, taking one more text character.
    // Example: "a*c" against "abbc" retries at "bc", then "c", and matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool UrlScope::allows(std::string_view url) const {
    auto canonical = canonical_url(url);
    if (!canonical) return false;
    // Deny wins over allow; an empty allow list refuses every URL.
    if (matches_any(deny, *canonical)) return false;
    return matches_any(allow, *canonical);
}

void AccessTable::allow(std::string operation, Grant grant) { grants_[std::move(operation)].push_back(std::move(grant)); }

bool AccessTable::is_local_page(std::string_view page_url) const {
    if (page_url.size() < app_origin_.size()) return false;
    for (std::size_t i = 0; i < app_origin_.size(); ++i) {
        if (lower(page_url[i]) != lower(app_origin_[i])) return false;
    }
    if (page_url.size() == app_origin_.size()) return true;
    char next = page_url[app_origin_.size()];
    return next == '/' || next == '?' || next == '#';
}

Result<void> AccessTable::check(std::string_view operation, const Caller& caller, const nlohmann::json& args) const {
    const auto* list = grants(operation);
    const Grant* applicable = nullptr;
    if (list != nullptr) {
        for (const auto& grant : *list) {
            if (!matches_any(grant.windows, caller.window)) continue;
            if (grant.local_pages_only && !caller.local_page) continue;
            applicable = &grant;
            // The result is the first matching unscoped grant, or, when there is none, the last
            // matching scoped one.
            if (!grant.url_scope) break;  // an unscoped grant is the widest
        }
    }
    if (applicable == nullptr) {
        return unexpected(std::string(operation) + " not allowed on window \"" + std::string(caller.window) + "\"");
    }
    if (applicable->url_scope) {
        // For a scoped grant, args that are not an object or lack a string url fail the check.
        auto it = args.is_object() ? args.find("url") : args.end();
        if (it == args.end() || !it->is_string()) {
            return unexpected(std::string(operation) + ": missing url argument");
        }
        const auto& url = it->get_ref<const std::string&>();
        if (!applicable->url_scope->allows(url)) {
            return unexpected(std::string(operation) + ": url not allowed by the scope: " + url);
        }
    }
    return {};
}

std::vector<std::string> AccessTable::operations() const {
    std::vector<std::string> out;
    out.reserve(grants_.size());
    for (const auto& [op, _] : grants_) out.push_back(op);
    return out;
}

const std::vector<Grant>* AccessTable::grants(std::string_view operation) const {
    auto it = grants_.find(operation);
    return it == grants_.end() ? nullptr : &it->second;
}

}  // namespace shell
