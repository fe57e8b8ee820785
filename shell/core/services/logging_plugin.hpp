#pragma once
// The logging service: at start it makes standard output and "tevrasol.log" in the
// application log folder the two outputs (a folder or file that cannot be made fails the
// start), and it offers the page "log.write", whose records carry the target "webview" (with
// "::" and the caller's location when given).
#include <memory>

#include "shell/core/bridge/plugin.hpp"

namespace shell {

std::unique_ptr<Plugin> logging_plugin();

// The body of "log.write": {level: "error"|"warn"|"info"|"debug"|"trace", message, location?}.
Result<void> write_page_record(const nlohmann::json& args);

}  // namespace shell
