#include "shell/gtk/schemes.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/platform/file_io.hpp"
#include "shell/core/platform/file_io_platform.hpp"
#include "shell/core/bridge/file_scope.hpp"
#include "shell/core/base/logging.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_extension/protocol.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

using json = nlohmann::json;
using Request = GObjectPtr<WebKitURISchemeRequest>;

auto log() { return logging::logger("shell::gtk::schemes"); }

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        default: return "Error";
    }
}

// Answers a request with a status, a content type and a body stream.
void respond_stream(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream,
                    gint64 size, const char* cache_control = "no-store") {
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_of(status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_replace(headers, "Cache-Control", cache_control);
    // The page reads a body of known length into one buffer of that size.
    if (size >= 0) {
        soup_message_headers_set_content_length(headers, size);
        soup_message_headers_replace(headers, "Access-Control-Expose-Headers", "Content-Length");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers with a body that is handed over without a copy.
void respond(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
             const char* cache_control = "no-store") {
    auto owned = std::make_unique<std::string>(std::move(body));
    const gsize size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned.get());
    owned.release();
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    respond_stream(request, status, content_type, stream.get(), static_cast<gint64>(size), cache_control);
}

void respond_json(WebKitURISchemeRequest* request, int status, const json& value) {
    respond(request, status, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The path of a request URI, still percent-encoded, without query or fragment; nothing
// when the host is not "localhost".
std::optional<std::string> local_path(const char* uri) {
    GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> path;
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && std::strcmp(host, "localhost") == 0) path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    return path;
}

// ---------- app: the embedded pages ----------
void on_app(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    auto raw = local_path(webkit_uri_scheme_request_get_uri(request));
    if (!raw) return respond(request, 404, "text/plain", "not found");
    if (!app.context().assets) return respond(request, 404, "text/plain", "not found");
    // Decompressing a file (the engine's module takes tens of milliseconds) runs on GIO's
    // thread pool; the answer is given back on the main thread.
    struct Job {
        std::shared_ptr<const AssetSource> assets;
        std::string path;
        std::optional<Asset> asset;
    };
    auto* job = new Job{app.context().assets, asset_request_path(*raw), std::nullopt};
    GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
        auto held = Request::adopt(static_cast<WebKitURISchemeRequest*>(data));
        auto& done = *static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        if (!done.asset) return respond(held.get(), 404, "text/plain", "not found");
        // A file whose name carries its content hash never changes under that name.
        const char* cache = done.asset->immutable ? "max-age=31536000, immutable" : "no-store";
        respond(held.get(), 200, done.asset->content_type.c_str(), std::move(done.asset->bytes), cache);
    }, g_object_ref(request));
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto& work = *static_cast<Job*>(data);
        work.asset = work.assets->get(work.path);
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

// The window of a web view that shows the app page.
AppWindow* app_page_window(Application& app, WebKitWebView* view) {
    AppWindow* window = view != nullptr ? app.window_of(view) : nullptr;
    if (window == nullptr || !window->web_view().is_app_page()) return nullptr;
    return window;
}

// The request comes from the app page's main frame of a known window.
AppWindow* trusted_caller(Application& app, WebKitURISchemeRequest* request, bool need_token) {
    AppWindow* window = app_page_window(app, webkit_uri_scheme_request_get_web_view(request));
    if (window == nullptr) return nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return nullptr;
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (need_token) {
        if (origin == nullptr || std::string_view(origin) != kAppOrigin) return nullptr;
        const char* token = soup_message_headers_get_one(headers, "X-Tevrasol-Token");
        if (token == nullptr || app.bridge_token() != token) return nullptr;
    }
    return window;
}

// ---------- asset: local files inside the allowed folders ----------
void on_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    if (trusted_caller(app, request, false) == nullptr) return respond(request, 403, "text/plain", "forbidden");
    auto raw = local_path(webkit_uri_scheme_request_get_uri(request));
    if (!raw) return respond(request, 404, "text/plain", "not found");
    auto file = app.file_scope().resolve(*raw);
    if (!file) {
        log()->warn("refused local file {}: {}", *raw, file.error());
        return respond(request, 403, "text/plain", "forbidden");
    }
    auto gfile = GObjectPtr<GFile>::adopt(g_file_new_for_path(file->c_str()));
    ErrorPtr error;
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(gfile.get(), nullptr, error.out()));
    if (!stream) return respond(request, 404, "text/plain", "not found");
    std::error_code ec;
    auto size = std::filesystem::file_size(*file, ec);
    const std::string type = content_type_for(*file);
    respond_stream(request, 200, type.c_str(), G_INPUT_STREAM(stream.get()), ec ? -1 : static_cast<gint64>(size));
}

// ---------- ipc: command and service calls ----------
// A call arrives over the ipc scheme, or as a user message from the web-process extension
// (shell/gtk/web_extension). Both go through the same checks and the same dispatch; only how
// the caller is named and how the answer leaves differ.

// Answers a call: once, on the main thread.
using Answer = std::function<void(int status, const char* content_type, std::string body)>;
// Answers a call with raw bytes that are the whole content of an open file (a descriptor the
// answer takes over); only transports that can hand a file to the page have one.
using AnswerFile = std::function<void(int fd)>;

// A call whose body is still being read (scheme calls) or parsed. A scheme call's body arrives
// in chunks through the main loop, so a large one never holds the loop up, and reading stops
// one byte past the cap.
struct PendingCall {
    Application* app = nullptr;
    // The scheme request; or, for a user message, the web view it came from and the token it
    // carried.
    Request request;
    GObjectPtr<WebKitWebView> view;
    std::string token;
    Answer answer;
    AnswerFile answer_file;
    GObjectPtr<GInputStream> stream;
    std::string name;
    bool service = false;
    bool bytes_payload = false;
    std::uint64_t cap = 0;
    std::string body;
    std::optional<json> payload;  // after parsing; discarded when the body is not JSON
};
using PendingPtr = std::unique_ptr<PendingCall>;

constexpr gsize kBodyChunk = 1 << 20;
constexpr gsize kFirstRead = 16 * 1024;
// Bodies up to this size are parsed on the main thread; larger ones on a worker.
constexpr std::size_t kInlineParse = 64 * 1024;

void answer_json(const Answer& answer, int status, const json& value) {
    answer(status, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The window whose app page made the call, with the run's token; nothing when the page is not
// (or no longer) the app page of a known window.
AppWindow* caller(const PendingCall& call) {
    if (call.request) return trusted_caller(*call.app, call.request.get(), true);
    AppWindow* window = app_page_window(*call.app, call.view.get());
    if (window == nullptr || call.app->bridge_token() != call.token) return nullptr;
    return window;
}

void respond_too_large(const PendingCall& call) {
    log()->warn("refused a bridge call {} whose body is larger than {} bytes", call.name, call.cap);
    answer_json(call.answer, 413, "the call's arguments are larger than " + std::to_string(call.cap) + " bytes");
}

// Runs the call once its payload is known. The caller is checked again: the page may have
// gone while the body was read.
void dispatch(PendingPtr call) {
    Application& app = *call->app;
    const Answer& answer = call->answer;
    AppWindow* window = caller(*call);
    if (window == nullptr) return answer_json(answer, 403, "bridge calls are accepted only from the app page");
    if (call->payload && call->payload->is_discarded()) {
        return answer_json(answer, 400, "the call's arguments are not JSON");
    }
    const std::string& name = call->name;
    if (call->service) {
        json args = call->payload.value_or(json::object());
        CallOrigin origin{window->label(), window->web_view().is_app_page()};
        const auto& access = app.context().access;
        if (!access) return answer_json(answer, 403, "service operations are not available");
        if (auto allowed = access(name, origin, args); !allowed) return answer_json(answer, 403, allowed.error());
        // The shell's own operations act on the calling window and page.
        if (const CoreOp* op = app.core_op(name)) {
            auto result = (*op)(*window, args);
            if (result) return answer_json(answer, 200, *result);
            return answer_json(answer, 400, result.error());
        }
        const ServiceHandler* handler = app.services().find(name);
        if (handler == nullptr) return answer_json(answer, 404, "service operation " + name + " not found");
        (*handler)(args, [answer](Result<json> result) {
            MainThread::invoke([&] {
                if (result) answer_json(answer, 200, *result);
                else answer_json(answer, 400, result.error());
            });
        });
        return;
    }

    if (!app.hooks().command) return answer_json(answer, 404, "Command " + name + " not found");
    CommandCall command{name, std::move(call->payload), [answer](bool ok, bool binary, std::string reply) {
                            auto shared = std::make_shared<std::string>(std::move(reply));
                            MainThread::post([answer, ok, binary, shared] {
                                answer(ok ? 200 : 400, binary ? "application/octet-stream" : "application/json",
                                       std::move(*shared));
                            });
                        }};
    if (call->answer_file) {
        command.reply_file = [answer_file = call->answer_file](file_io::Reader file) {
            const auto fd = static_cast<int>(file.release());
            MainThread::post([answer_file, fd] { answer_file(fd); });
        };
    }
    if (!app.hooks().command(std::move(command))) {
        answer_json(answer, 400, "Command " + name + " not found");
    }
}

json parse_payload(const std::string& body) { return json::parse(body.empty() ? std::string("{}") : body, nullptr, false); }

// The body is complete: parse it (a large one off the main thread), then dispatch.
void body_read(PendingPtr call) {
    call->stream = {};
    if (call->bytes_payload) return dispatch(std::move(call));
    if (call->body.size() <= kInlineParse) {
        call->payload = parse_payload(call->body);
        return dispatch(std::move(call));
    }
    GTask* task = g_task_new(nullptr, nullptr,
                             [](GObject*, GAsyncResult* result, gpointer) {
                                 // The task always completes, so the call is owned here.
                                 dispatch(PendingPtr(static_cast<PendingCall*>(g_task_get_task_data(G_TASK(result)))));
                             },
                             nullptr);
    g_task_set_task_data(task, call.release(), nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* pending = static_cast<PendingCall*>(data);
        pending->payload = parse_payload(pending->body);
        std::string().swap(pending->body);
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

void read_more(PendingPtr call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    PendingPtr call(static_cast<PendingCall*>(data));
    ErrorPtr error;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
    if (bytes == nullptr) return answer_json(call->answer, 400, "the call's arguments could not be read");
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
        g_bytes_unref(bytes);
        return body_read(std::move(call));
    }
    if (call->body.size() + size > call->cap) {
        g_bytes_unref(bytes);
        return respond_too_large(*call);
    }
    call->body.append(chunk, size);
    g_bytes_unref(bytes);
    read_more(std::move(call));
}

// How much to ask for next: small for the first read (most calls carry a few hundred bytes,
// and a large buffer per call costs a map and an unmap), more as the body grows; one byte
// more than the cap allows is enough to know the body is too large.
gsize next_read(const PendingCall& call) {
    const std::uint64_t grown = std::clamp<std::uint64_t>(call.body.size(), kFirstRead, kBodyChunk);
    return static_cast<gsize>(std::min<std::uint64_t>(grown, call.cap + 1 - call.body.size()));
}

enum class Drained { End, Wait, Failed };

// Takes what the stream holds now without waiting: a body the web view already has in
// memory is read whole here, with no trip through the main loop per chunk.
Drained drain(PendingCall& call) {
    GInputStream* stream = call.stream.get();
    if (!G_IS_POLLABLE_INPUT_STREAM(stream) || !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)))
        return Drained::Wait;
    auto* pollable = G_POLLABLE_INPUT_STREAM(stream);
    for (;;) {
        const gsize want = next_read(call);
        const std::size_t at = call.body.size();
        call.body.resize(at + want);
        ErrorPtr error;
        const gssize got =
            g_pollable_input_stream_read_nonblocking(pollable, call.body.data() + at, want, nullptr, error.out());
        call.body.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
        if (got == 0) return Drained::End;
        if (got < 0) {
            return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ? Drained::Wait : Drained::Failed;
        }
        if (call.body.size() > call.cap) return Drained::Wait;  // read_more refuses it
    }
}

void read_more(PendingPtr call) {
    if (call->body.size() > call->cap) return respond_too_large(*call);
    switch (drain(*call)) {
        case Drained::End:
            return body_read(std::move(call));
        case Drained::Failed:
            return answer_json(call->answer, 400, "the call's arguments could not be read");
        case Drained::Wait:
            break;
    }
    if (call->body.size() > call->cap) return respond_too_large(*call);
    GInputStream* stream = call->stream.get();
    g_input_stream_read_bytes_async(stream, next_read(*call), G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                    call.release());
}

void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
        return respond_json(request, 405, "method not allowed");
    }
    if (trusted_caller(app, request, true) == nullptr) {
        log()->warn("refused a bridge call from outside the app page");
        return respond_json(request, 403, "bridge calls are accepted only from the app page");
    }
    auto raw = local_path(webkit_uri_scheme_request_get_uri(request));
    auto name = raw && raw->size() > 1 ? percent_decode(raw->substr(1)) : std::nullopt;
    if (!name) return respond_json(request, 404, "no call name");

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    auto call = std::make_unique<PendingCall>();
    call->app = &app;
    call->request = Request::ref(request);
    call->answer = [held = call->request](int status, const char* content_type, std::string body) {
        respond(held.get(), status, content_type, std::move(body));
    };
    call->name = std::move(*name);
    const char* kind = soup_message_headers_get_one(headers, "X-Tevrasol-Kind");
    call->service = kind != nullptr && std::strcmp(kind, "service") == 0;
    call->bytes_payload = type != nullptr && g_str_has_prefix(type, "application/octet-stream");
    call->cap = app.context().config.max_call_body;
    // A declared length above the cap is refused before a byte is read.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > call->cap) {
        return respond_too_large(*call);
    }
    call->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!call->stream) return body_read(std::move(call));
    read_more(std::move(call));
}

// ---------- the web-process extension's calls ----------
using bridge_extension::kCallMessage;
// Replies from this size up, and every raw-bytes reply, go to the web process as a file
// descriptor; smaller ones travel inside the message.
constexpr std::size_t kInlineReply = 64 * 1024;

// A sealed memory file holding `body`; -1 when one cannot be made.
int sealed_memfd(const std::string& body) {
    const int fd = memfd_create("tevrasol-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (file_io::platform::write_all(fd, body) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the reply (status, content type, inline body), with `fd` (taken over) as the one
// descriptor of the message's list when the body goes that way.
void send_reply(WebKitUserMessage* message, int status, const char* content_type, std::string_view inline_body,
                int fd = -1) {
    GUnixFDList* fds = fd >= 0 ? g_unix_fd_list_new_from_array(&fd, 1) : nullptr;
    GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_body.data(), inline_body.size(), 1);
    GVariant* params = g_variant_new("(us@ay)", static_cast<guint32>(status), content_type, body);
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kCallMessage, params, fds));
    if (fds != nullptr) g_object_unref(fds);
}

// The reply to a user message; raw bytes and large bodies go as a sealed memory file.
void reply_message(WebKitUserMessage* message, int status, const char* content_type, std::string body) {
    if (body.size() >= kInlineReply || g_str_has_prefix(content_type, "application/octet-stream")) {
        const int fd = sealed_memfd(body);
        if (fd >= 0) return send_reply(message, status, content_type, {}, fd);
        log()->warn("a reply of {} bytes goes inline: no memory file ({})", body.size(), std::strerror(errno));
    }
    send_reply(message, status, content_type, body);
}

}  // namespace

bool handle_bridge_message(Application& app, WebKitWebView* view, WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return false;
    auto held = GObjectPtr<WebKitUserMessage>::ref(message);
    Answer answer = [held](int status, const char* content_type, std::string body) {
        reply_message(held.get(), status, content_type, std::move(body));
    };
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
        answer_json(answer, 400, "the call is malformed");
        return true;
    }
    const char* token = nullptr;
    const char* name = nullptr;
    const char* args = nullptr;
    g_variant_get(params, "(&s&s&s)", &token, &name, &args);
    auto call = std::make_unique<PendingCall>();
    call->app = &app;
    call->view = GObjectPtr<WebKitWebView>::ref(view);
    call->token = token;
    call->answer = std::move(answer);
    call->answer_file = [held](int fd) { send_reply(held.get(), 200, "application/octet-stream", {}, fd); };
    call->name = name;
    call->cap = app.context().config.max_call_body;
    if (caller(*call) == nullptr) {
        log()->warn("refused a bridge call from outside the app page");
        answer_json(call->answer, 403, "bridge calls are accepted only from the app page");
        return true;
    }
    if (call->name.empty()) {
        answer_json(call->answer, 404, "no call name");
        return true;
    }
    // A GVariant string holds no NUL: its length is where the first one is.
    const std::size_t args_size = std::strlen(args);
    if (args_size > call->cap) {
        respond_too_large(*call);
        return true;
    }
    call->body.assign(args, args_size);
    body_read(std::move(call));
    return true;
}

void register_schemes(Application& app) {
    WebKitWebContext* context = app.web_context();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto scheme : {kAppScheme, kAssetScheme, kIpcScheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc, &app, nullptr);
}

}  // namespace shell::gtk
