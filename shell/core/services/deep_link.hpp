#pragma once
// Deep links: URLs of the program's own schemes that start it. The operating system starts
// the program with the link as its only argument, so a link counts only when the argument
// list is exactly [program, URL of a registered scheme]. The links of the start are kept for
// the page to ask for ("deepLink.getCurrent"); a link of a second start becomes the current
// one and is sent to the page as "deep-link-new-url" with a list of that one URL.
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/services/autostart.hpp"
#include "shell/core/base/result.hpp"

namespace shell {

class ServiceRegistry;

inline constexpr std::string_view kDeepLinkEvent = "deep-link-new-url";

// The link in `args`, or nothing. The scheme is compared without regard to letter case; the
// URL must be UTF-8 without control characters or spaces.
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes);

class DeepLinks {
public:
    using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

    DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& start_args, Emit emit);

    // The current links: those of the start or of the latest second start; nothing when none.
    std::optional<std::vector<std::string>> current() const;

    // The arguments of a second start. When they carry a link it becomes current and the page
    // gets the event; answers whether it did.
    bool handle_args(const std::vector<std::string>& args);

    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    std::vector<std::string> schemes_;
    Emit emit_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

// Makes this executable the user's default handler of the schemes (Linux: a ".desktop" entry
// and mimeapps.list, shell/gtk/desktop_entries.cpp).
Result<void> register_url_schemes(const DesktopApp& app, const std::vector<std::string>& schemes);

// "deepLink.getCurrent".
void register_deep_link_service(ServiceRegistry& registry, DeepLinks& links);

}  // namespace shell
