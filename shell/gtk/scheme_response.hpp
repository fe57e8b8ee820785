#pragma once
// The GTK side of the shell's scheme replies and of who made a request: a WebKit scheme
// request answered with a status, the shell's headers and a body, and the window whose app
// page made it.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge/scheme_reply.hpp"

namespace shell::gtk {

class AppWindow;
class Application;

// Answers a request with a status, a content type and a body stream of `size` bytes (-1:
// unknown).
void respond_stream(WebKitURISchemeRequest* request, int status, const char* content_type,
                    GInputStream* stream, gint64 size, std::string_view cache_control = kNoStore);

// Answers with a body that is handed over without a copy.
void respond(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
             std::string_view cache_control = kNoStore);
void respond(WebKitURISchemeRequest* request, SchemeReply reply);
void respond_json(WebKitURISchemeRequest* request, int status, const nlohmann::json& value);

// The path of a request URI, still percent-encoded, without query or fragment; nothing
// when the host is not "localhost".
std::optional<std::string> local_path(const char* uri);

// The window of a web view that shows the app page.
AppWindow* app_page_window(Application& app, WebKitWebView* view);

// The request comes from the app page's main frame of a known window (and, with
// `need_token`, from the app origin with the run's token).
AppWindow* trusted_caller(Application& app, WebKitURISchemeRequest* request, bool need_token);

}  // namespace shell::gtk
