#pragma once
// The built-in configuration, asset source, icon and access check the shell is built from.
#include "shell/core/bridge/app_config.hpp"

namespace tevrasol::lib {

// Builds the context; runs on the context thread at start-up.
shell::Context build_app_context();

// Stores the process arguments for run() and setup (program_entry calls it).
void set_process_args(int argc, char** argv);

}  // namespace tevrasol::lib
