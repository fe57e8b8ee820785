#pragma once
// The access table of a window: which service operations ("window.minimize", "opener.openUrl",
// ... see docs/bridge.md) the pages of which windows may call. Everything not granted is
// refused before it reaches the service. The program's own commands are not service
// operations and never pass through here.
//
// The table is built once and read-only afterwards, so it is checked from any thread
// without a lock.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/base/result.hpp"

namespace shell {

// URL patterns of a scope. A pattern is matched against the whole URL; "*" matches any run
// of characters (also none). The scheme and host of the URL are compared case-insensitively.
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    bool allows(std::string_view url) const;
};

struct Grant {
    std::vector<std::string> windows;   // window label patterns ("main")
    std::vector<std::string> webviews;  // empty: every web view of a matching window
    bool local_pages_only = true;       // only pages served by the app protocol
    std::optional<UrlScope> url_scope;  // checked against the call's "url" argument
};

// Who is calling: the window's label and whether the page in its main frame is served by
// the app protocol (see AccessTable::is_local_page).
struct Caller {
    std::string_view window;
    bool local_page = false;
};

class AccessTable {
public:
    // `app_origin` is the origin of the pages that count as local ("app://localhost").
    explicit AccessTable(std::string app_origin) : app_origin_(std::move(app_origin)) {}

    void allow(std::string operation, Grant grant);

    // Checks one call of a service operation with its arguments. Passes when a grant of the
    // operation applies to the caller and, when that grant carries a URL scope, the call's
    // "url" argument is inside it. The error is the text the page receives.
    Result<void> check(std::string_view operation, const Caller& caller, const nlohmann::json& args) const;

    // Whether a page URL is served by the app protocol.
    bool is_local_page(std::string_view page_url) const;

    std::vector<std::string> operations() const;
    const std::vector<Grant>* grants(std::string_view operation) const;
    const std::string& app_origin() const { return app_origin_; }

private:
    std::string app_origin_;
    std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// Glob match with "*" as the only special character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
