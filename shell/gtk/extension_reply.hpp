#pragma once
// Bridge calls that the web-process extension (shell/gtk/web_extension) sends as user messages,
// and their replies.
#include <webkit2/webkit2.h>

namespace shell::gtk {

class Application;

// A bridge call that the web-process extension sent as a user message from `view`: checked and
// run as a call over the ipc scheme is, and answered with the message's reply. False when the
// message is not a bridge call.
bool handle_bridge_message(Application& app, WebKitWebView* view, WebKitUserMessage* message);

}  // namespace shell::gtk
