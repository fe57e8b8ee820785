#pragma once
// The shell's own service operations: application information, the calling window, event
// listeners and paths (names in docs/bridge.md).
#include <map>
#include <string>

#include "shell/gtk/application.hpp"

namespace shell::gtk {

std::map<std::string, CoreOp, std::less<>> core_ops(Application& app);

}  // namespace shell::gtk
