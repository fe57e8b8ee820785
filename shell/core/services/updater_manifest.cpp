/*
 * Picks this machine's entry out of an update manifest. current_platform builds the "<os>-<arch>"
 * key that parse_manifest looks up under "platforms", after validating the top-level version.
 * Notes and publication date are optional. The url and signature are required non-empty strings.
 */
#include "shell/core/services/updater_manifest.hpp"

#include <nlohmann/json.hpp>

#include "shell/core/platform/target.hpp"
#include "shell/core/services/updater_version.hpp"

namespace shell::updater {

std::string current_platform() { return std::string(target_os()) + "-" + std::string(target_arch()); }

// A non-string field counts as absent.
Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return unexpected(std::string("the manifest is not a JSON object"));
    auto str = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    auto version = str(j, "version");
    if (!version) return unexpected(std::string("the manifest has no version"));
    // Only one leading "v" is stripped, and the stripped form is stored: "v1.4.2" becomes "1.4.2".
    if (version->starts_with("v")) version->erase(0, 1);
    if (auto v = parse_version(*version); !v) return unexpected("the manifest has an " + v.error());
    r.version = *version;
    r.notes = str(j, "notes");
    r.date = str(j, "pub_date");
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object()) return unexpected(std::string("the manifest has no platforms"));
    auto entry = platforms->find(std::string(platform));
    // A present entry that is not an object is treated as no entry.
    if (entry == platforms->end() || !entry->is_object()) {
        return unexpected("the manifest has no entry for " + std::string(platform));
    }
    auto url = str(*entry, "url");
    auto signature = str(*entry, "signature");
    if (!url || url->empty()) return unexpected(std::string("the manifest entry has no url"));
    if (!signature || signature->empty()) return unexpected(std::string("the manifest entry has no signature"));
    r.url = *url;
    r.signature = *signature;
    return r;
}

}  // namespace shell::updater
