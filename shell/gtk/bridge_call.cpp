/*
 * Runs the ipc scheme's bridge calls. on_ipc checks the request and reads its head, then builds a
 * PendingCall and hands it to read_more. read_more takes whatever the body stream already holds
 * without blocking, and otherwise goes through the main loop one chunk at a time using
 * on_body_chunk. Once the body is complete, body_read parses it and dispatch runs it. Ownership of
 * the PendingCall moves from step to step: it is released into each async callback as a raw
 * pointer and taken back as a PendingPtr.
 */
#include "shell/gtk/bridge_call.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/core/base/logging.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

using json = nlohmann::json;
using Request = GObjectPtr<WebKitURISchemeRequest>;

auto log() {
    return logging::logger("shell::gtk::schemes");
}

// Runs the call once its payload is known. The caller is checked again: the page may have
// gone while the body was read.
void dispatch(PendingPtr call) {
    Application& app = *call->app;
    AppWindow* window = caller(*call);
    // The page may have closed or navigated away while the body was read, so the caller is looked
    // up again instead of being kept from on_ipc.
    if (window == nullptr) return answer_json(call->answer, 403, kNotFromAppPage);
    const CallRoutes routes{
        .origin = CallOrigin{window->label(), window->web_view().is_app_page()},
        .access = app.context().access,
        .core_op = [&app, window](const std::string& name, const json& args) -> std::optional<Result<json>> {
            const CoreOp* op = app.core_op(name);
            if (op == nullptr) return std::nullopt;
            return (*op)(*window, args);
        },
        .services = app.services(),
        .commands = app.hooks().command,
        .post = [](std::function<void()> fn) { MainThread::post(std::move(fn)); },
        .invoke = [](const std::function<void()>& fn) { MainThread::invoke(fn); },
    };
    route_call(routes, std::move(call->head), std::move(call->payload), call->answer, call->answer_file);
}

// Declared ahead because read_more and on_body_chunk call each other.
void read_more(PendingPtr call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the PendingCall that read_more released into the async read; each return below
    // either answers it or passes it on.
    PendingPtr call(static_cast<PendingCall*>(data));
    ErrorPtr error;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
    if (bytes == nullptr) return answer_json(call->answer, 400, "the call's arguments could not be read");
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // A zero-length read means the stream has ended, so the body is complete.
    if (size == 0) {
        g_bytes_unref(bytes);
        return body_read(std::move(call));
    }
    // The size is checked with the new chunk counted, before it is appended, so an oversized body
    // is refused without growing the buffer.
    if (refuse_too_large(*call, call->body.size() + size)) {
        g_bytes_unref(bytes);
        return;
    }
    call->body.append(chunk, size);
    g_bytes_unref(bytes);
    read_more(std::move(call));
}

enum class Drained { End, Wait, Failed };

// Takes what the stream holds now without waiting: a body the web view already has in
// memory is read whole here, with no trip through the main loop per chunk.
Drained drain(PendingCall& call) {
    GInputStream* stream = call.stream.get();
    // Streams that cannot be polled fall back to the asynchronous reads in read_more.
    if (!G_IS_POLLABLE_INPUT_STREAM(stream) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)))
        return Drained::Wait;
    auto* pollable = G_POLLABLE_INPUT_STREAM(stream);
    for (;;) {
        // Grows the buffer by the read size, reads into its tail, then shrinks it back to what
        // actually arrived; a failed read counts as zero bytes, which restores the old size.
        const gsize want = next_body_read(call.body.size(), call.cap);
        const std::size_t at = call.body.size();
        call.body.resize(at + want);
        ErrorPtr error;
        const gssize got = g_pollable_input_stream_read_nonblocking(pollable, call.body.data() + at, want,
                                                                    nullptr, error.out());
        call.body.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
        if (got == 0) return Drained::End;
        if (got < 0) {
            // WOULD_BLOCK only means nothing more is buffered yet; any other error fails the call
            // with 400.
            return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK) ? Drained::Wait
                                                                                    : Drained::Failed;
        }
        if (call.body.size() > call.cap) return Drained::Wait;  // read_more refuses it
    }
}

void read_more(PendingPtr call) {
    // The cap is checked on entry and again after draining, because drain can take the body past
    // the cap within a single pass.
    if (refuse_too_large(*call, call->body.size())) return;
    switch (drain(*call)) {
        case Drained::End:
            return body_read(std::move(call));
        case Drained::Failed:
            return answer_json(call->answer, 400, "the call's arguments could not be read");
        case Drained::Wait:
            break;
    }
    if (refuse_too_large(*call, call->body.size())) return;
    GInputStream* stream = call->stream.get();
    // The call is released into the read; on_body_chunk takes ownership back when the read
    // completes.
    g_input_stream_read_bytes_async(stream, next_body_read(call->body.size(), call->cap), G_PRIORITY_DEFAULT,
                                    nullptr, on_body_chunk, call.release());
}

}  // namespace

AppWindow* caller(const PendingCall& call) {
    // A scheme request is judged by the request itself; a user message must come from an app page
    // and carry the run's bridge token.
    if (call.request) return trusted_caller(*call.app, call.request.get(), true);
    AppWindow* window = app_page_window(*call.app, call.view.get());
    if (window == nullptr || call.app->bridge_token() != call.token) return nullptr;
    return window;
}

bool refuse_too_large(const PendingCall& call, std::uint64_t size) {
    // Logs the refusal and answers with the status and message from check_body_size; the caller
    // must stop handling the call once this returns true.
    auto fits = check_body_size(size, call.cap);
    if (fits) return false;
    log()->warn("refused a bridge call {} whose body is larger than {} bytes", call.head.name, call.cap);
    answer_json(call.answer, fits.error().status, fits.error().message);
    return true;
}

void body_read(PendingPtr call) {
    // Drops the stream now that the body has been read in full.
    call->stream = {};
    // A bytes payload is not parsed; the raw body goes to route_call and the payload stays empty.
    if (call->head.bytes_payload) return dispatch(std::move(call));
    // Bodies up to kInlineParse are parsed right here; larger ones are parsed on a worker thread
    // so the main loop keeps running.
    if (call->body.size() <= kInlineParse) {
        call->payload = parse_call_args(call->body);
        return dispatch(std::move(call));
    }
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // The task always completes, so the call is owned here.
            dispatch(PendingPtr(static_cast<PendingCall*>(g_task_get_task_data(G_TASK(result)))));
        },
        nullptr);
    // The task data has no destroy function, so the completion callback above is the only thing
    // that frees the call.
    g_task_set_task_data(task, call.release(), nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* pending = static_cast<PendingCall*>(data);
        pending->payload = parse_call_args(pending->body);
        // Swapping with an empty string frees the body's memory, which clear() would keep, once
        // the payload has been parsed.
        std::string().swap(pending->body);
        g_task_return_boolean(t, TRUE);
    });
    // Drops this function's reference; g_task_run_in_thread keeps the task alive until it
    // completes.
    g_object_unref(task);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The caller is looked at only for a POST; the path and the headers only for a trusted one
    // (which has headers).
    const bool trusted = std::strcmp(method, "POST") == 0 && trusted_caller(app, request, true) != nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [&](const char* name) {
        return trusted ? soup_message_headers_get_one(headers, name) : nullptr;
    };
    auto head = read_call_request({
        .method = method,
        .trusted = trusted,
        .url_path = trusted ? local_path(webkit_uri_scheme_request_get_uri(request)) : std::nullopt,
        .kind = header(std::string(kKindHeader).c_str()),
        .content_type = header("Content-Type"),
    });
    if (!head) {
        if (head.error().status == 403) log()->warn("refused a bridge call from outside the app page");
        // No PendingCall exists yet, so the refusal is answered on the request directly.
        return respond_json(request, head.error().status, head.error().message);
    }
    auto call = std::make_unique<PendingCall>();
    call->app = &app;
    call->request = Request::ref(request);
    // The answer holds its own reference to the request, so the request stays alive until it is
    // answered, even after an async read or thread hop.
    call->answer = [held = call->request](int status, const char* content_type, std::string body) {
        respond(held.get(), status, content_type, std::move(body));
    };
    call->head = std::move(*head);
    call->cap = app.context().config.max_call_body;
    // A declared length above the cap is refused before a byte is read.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        refuse_too_large(*call,
                         static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)))) {
        return;
    }
    call->stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    // A request without a body goes straight to parsing and dispatch with an empty body.
    if (!call->stream) return body_read(std::move(call));
    read_more(std::move(call));
}

}  // namespace shell::gtk
