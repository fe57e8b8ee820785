#pragma once
// The GTK side of a bridge call (shell/core/bridge/bridge_call.hpp): the ipc scheme's requests,
// their bodies read through the main loop, and the call run on the main thread for the window
// whose app page made it. The web-process extension's calls (extension_reply.hpp) go through
// the same checks and the same dispatch; only how the caller is named and how the answer leaves
// differ.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/core/bridge/bridge_call.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

class AppWindow;
class Application;

// A call whose body is still being read (scheme calls) or parsed. A scheme call's body arrives
// in chunks through the main loop, so a large one never holds the loop up, and reading stops
// one byte past the cap.
struct PendingCall {
    Application* app = nullptr;
    // The scheme request; or, for a user message, the web view it came from and the token it
    // carried.
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<WebKitWebView> view;
    std::string token;
    CallAnswer answer;
    CallAnswerFile answer_file;
    GObjectPtr<GInputStream> stream;
    CallHead head;
    std::uint64_t cap = 0;
    std::string body;
    std::optional<nlohmann::json> payload;  // after parsing; discarded when the body is not JSON
};
using PendingPtr = std::unique_ptr<PendingCall>;

// The window whose app page made the call, with the run's token; nothing when the page is not
// (or no longer) the app page of a known window.
AppWindow* caller(const PendingCall& call);

// Refuses the call when `size` bytes of body are more than its cap; true when it was refused.
bool refuse_too_large(const PendingCall& call, std::uint64_t size);

// The body is complete: parse it (a large one off the main thread), then run the call.
void body_read(PendingPtr call);

// The handler of the ipc scheme.
void on_ipc(WebKitURISchemeRequest* request, gpointer data);

}  // namespace shell::gtk
