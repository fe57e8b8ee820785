#pragma once
// The three URI schemes of the web context: "app" (the embedded pages), "asset" (local
// files inside the allowed folders) and "ipc" (command and service calls from the bridge).
#include <webkit2/webkit2.h>

namespace shell::gtk {

class Application;

void register_schemes(Application& app);

}  // namespace shell::gtk
