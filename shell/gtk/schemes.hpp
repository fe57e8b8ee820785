#pragma once
// The three URI schemes of the web context: "app" (the embedded pages), "asset" (local
// files inside the allowed folders) and "ipc" (command and service calls from the bridge).
#include <webkit2/webkit2.h>

namespace shell::gtk {

class Application;

void register_schemes(Application& app);

// A bridge call that the web-process extension sent as a user message from `view`: checked and
// run as a call over the ipc scheme is, and answered with the message's reply. False when the
// message is not a bridge call.
bool handle_bridge_message(Application& app, WebKitWebView* view, WebKitUserMessage* message);

}  // namespace shell::gtk
