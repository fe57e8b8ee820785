/*
 * Finds a deep link in a process's argument list and keeps the latest one for the page.
 * deep_link_in_args accepts only [program, URL] whose scheme, the text before the first colon,
 * matches a registered scheme regardless of letter case, and whose text is printable UTF-8.
 * DeepLinks stores the link under a mutex, either from the start arguments or from handle_args;
 * handle_args also emits the event.
 */
#include "shell/core/services/deep_link.hpp"

#include <algorithm>
#include <cctype>

#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/base/utf8.hpp"

namespace shell {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool plain_url_text(std::string_view url) {
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects every byte up to and including space, which covers the control characters, and
        // also DEL; bytes of 0x80 and above pass here and are left to the UTF-8 check.
        if (u <= 0x20 || u == 0x7f) return false;
    }
    // Only UTF-8 can travel to the page as JSON.
    return utf8::valid(url);
}

}  // namespace

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    const std::string& url = args[1];
    const auto colon = url.find(':');
    // A colon at index 0 would give an empty scheme, as in ":x"; "myapp:open" gives the scheme
    // "myapp".
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string_view scheme(url.data(), colon);
    const bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return iequals(s, scheme); });
    if (!known || !plain_url_text(url)) return std::nullopt;
    return url;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& start_args, Emit emit)
    : schemes_(std::move(schemes)), emit_(std::move(emit)) {
    if (auto link = deep_link_in_args(start_args, schemes_)) current_ = std::vector<std::string>{*link};
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool DeepLinks::handle_args(const std::vector<std::string>& args) {
    auto link = deep_link_in_args(args, schemes_);
    if (!link) return false;
    {
        std::lock_guard lock(mutex_);
        current_ = std::vector<std::string>{*link};
    }
    // The event is emitted after the lock is released, so an emit callback that calls current()
    // cannot deadlock on the non-recursive mutex_.
    if (emit_) emit_(kDeepLinkEvent, nlohmann::json::array({*link}));
    return true;
}

void register_deep_link_service(ServiceRegistry& registry, DeepLinks& links) {
    registry.add("deepLink.getCurrent", [&links](const nlohmann::json&, ServiceDone done) {
        auto current = links.current();
        done(current ? nlohmann::json(*current) : nlohmann::json(nullptr));
    });
}

}  // namespace shell
