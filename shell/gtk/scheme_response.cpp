/*
 * Answers WebKit URI scheme requests and decides who made them. The string and SchemeReply forms
 * of respond wrap the body in GBytes without copying it and pass it as a memory stream to
 * respond_stream. respond_stream sets the status, the reason phrase and the headers from
 * reply_headers on a new scheme response, then finishes the request with it. respond_json lets
 * answer_json choose the type and the text, then uses the string form. local_path and
 * trusted_caller decide whether a request may be served: the caller must be the app page of a
 * known window and, when asked, its Origin and token headers must pass call_headers_trusted
 * against the application's bridge token.
 */
#include "shell/gtk/scheme_response.hpp"

#include <cstring>
#include <memory>

#include "shell/core/bridge/bridge_call.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {

using json = nlohmann::json;

void respond_stream(WebKitURISchemeRequest* request, int status, const char* content_type,
                    GInputStream* stream, gint64 size, std::string_view cache_control) {
    // adopt takes over the reference of the new response, so it is released when `response` leaves
    // scope after the request is finished.
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_phrase(status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // reply_headers is told whether the length is known; replace rather than append keeps a single
    // value for each header name.
    for (const auto& [name, value] : reply_headers(content_type, cache_control, size >= 0)) {
        soup_message_headers_replace(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    // A negative size, -1 for an unknown length, sends no Content-Length header.
    if (size >= 0) soup_message_headers_set_content_length(headers, size);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
             std::string_view cache_control) {
    // The string moves to the heap so that its buffer stays put; the GBytes free function deletes
    // it once the last reference to the bytes is gone, so the body is never copied.
    auto owned = std::make_unique<std::string>(std::move(body));
    const gsize size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned.get());
    // From here the GBytes owns the string; keeping it in the unique_ptr as well would delete it
    // twice.
    owned.release();
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The memory stream holds its own reference to the bytes, so dropping this one keeps the body
    // alive for as long as the stream reads it.
    g_bytes_unref(bytes);
    respond_stream(request, status, content_type, stream.get(), static_cast<gint64>(size), cache_control);
}

void respond(WebKitURISchemeRequest* request, SchemeReply reply) {
    // The body is moved out, while the content type and cache control are borrowed from `reply`,
    // which lives until this call returns.
    respond(request, reply.status, reply.content_type.c_str(), std::move(reply.body), reply.cache_control);
}

void respond_json(WebKitURISchemeRequest* request, int status, const json& value) {
    answer_json([request](int code, const char* type,
                          std::string body) { respond(request, code, type, std::move(body)); },
                status, value);
}

std::optional<std::string> local_path(const char* uri) {
    GUri* parsed =
        g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> path;
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && std::strcmp(host, "localhost") == 0) path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    return path;
}

AppWindow* app_page_window(Application& app, WebKitWebView* view) {
    // A null view, or a view that belongs to no window, gives null.
    AppWindow* window = view != nullptr ? app.window_of(view) : nullptr;
    if (window == nullptr || !window->web_view().is_app_page()) return nullptr;
    return window;
}

AppWindow* trusted_caller(Application& app, WebKitURISchemeRequest* request, bool need_token) {
    AppWindow* window = app_page_window(app, webkit_uri_scheme_request_get_web_view(request));
    if (window == nullptr) return nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Without headers neither check can be made, so the request is refused even when no token is
    // needed.
    if (headers == nullptr) return nullptr;
    // When `need_token` is false, the app-page window check alone decides.
    if (need_token &&
        !call_headers_trusted(soup_message_headers_get_one(headers, "Origin"),
                              soup_message_headers_get_one(headers, std::string(kTokenHeader).c_str()),
                              app.bridge_token())) {
        return nullptr;
    }
    return window;
}

}  // namespace shell::gtk
