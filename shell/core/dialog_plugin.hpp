#pragma once
// The file-dialog service ("dialog.open", "dialog.save"), provided by the backend (shell/gtk):
// native choosers modal to the main window.
#include <memory>

#include "shell/core/plugin.hpp"

namespace shell {

std::unique_ptr<Plugin> dialog_plugin();

}  // namespace shell
