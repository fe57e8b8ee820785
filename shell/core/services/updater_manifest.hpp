#pragma once
// The update manifest: the newest version and, per platform, where its executable and
// signature are.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace shell::updater {

struct Release {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;        // of the new executable (https)
    std::string signature;  // minisign signature of it
};
// {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"}}}
Result<Release> parse_manifest(std::string_view json, std::string_view platform);
std::string current_platform();  // "linux-x86_64", ...

}  // namespace shell::updater
