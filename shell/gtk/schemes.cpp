/*
 * Serves the app and asset schemes and registers all three schemes on the application's web
 * context. on_app looks up an embedded page through the application's AssetSource on GIO's thread
 * pool and answers on the main thread. on_asset lets route_local_file decide whether a local file
 * may be read, then streams it through GIO with its size and content type. register_schemes marks
 * each scheme secure and CORS-enabled before it attaches on_app, on_asset and on_ipc, each with
 * the Application as user data.
 */
#include "shell/gtk/schemes.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "shell/core/base/logging.hpp"
#include "shell/core/bridge/bridge_script.hpp"
#include "shell/core/bridge/scheme_reply.hpp"
#include "shell/gtk/application.hpp"
#include "shell/gtk/bridge_call.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/scheme_response.hpp"

namespace shell::gtk {
namespace {

using Request = GObjectPtr<WebKitURISchemeRequest>;

auto log() { return logging::logger("shell::gtk::schemes"); }

// ---------- app: the embedded pages ----------
void on_app(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    auto raw = local_path(webkit_uri_scheme_request_get_uri(request));
    // A URI that does not parse or whose host is not "localhost" gets the not-found reply.
    if (!raw) return respond(request, not_found_reply());
    // Without an asset source there is nothing to serve, so every app request is not found.
    if (!app.context().assets) return respond(request, not_found_reply());
    // Decompressing a file (the engine's module takes tens of milliseconds) runs on GIO's
    // thread pool; the answer is given back on the main thread.
    struct Job {
        // The shared pointer keeps the source alive while the worker thread reads, even if the
        // context lets go of it meanwhile.
        std::shared_ptr<const AssetSource> assets;
        std::string path;
        std::optional<Asset> asset;
    };
    // The Job carries the lookup to the worker and its result back; the task owns it from the next
    // call on.
    auto* job = new Job{app.context().assets, asset_request_path(*raw), std::nullopt};
    // This callback runs on the main thread, the thread-default context when the task is made. It
    // adopts the request reference passed as callback data, so that reference is released after
    // the answer.
    GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
        auto held = Request::adopt(static_cast<WebKitURISchemeRequest*>(data));
        auto& done = *static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        respond(held.get(), asset_reply(std::move(done.asset)));
    }, g_object_ref(request));
    // The task frees the Job along with itself, after the callback has moved the asset out.
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto& work = *static_cast<Job*>(data);
        // Runs on a worker thread and touches only the Job; the asset goes back through the Job,
        // not through the task's return value.
        work.asset = work.assets->get(work.path);
        g_task_return_boolean(t, TRUE);
    });
    // g_task_run_in_thread keeps its own reference until the task completes, so this one can go
    // now.
    g_object_unref(task);
}

// ---------- asset: local files inside the allowed folders ----------
void on_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    // An untrusted caller still goes through route_local_file, with no path, which then picks the
    // refusal reply.
    const bool trusted = trusted_caller(app, request, false) != nullptr;
    auto raw = trusted ? local_path(webkit_uri_scheme_request_get_uri(request)) : std::nullopt;
    auto file = route_local_file(app.file_scope(), trusted, raw);
    if (!file) {
        if (file.error().reason) log()->warn("refused local file {}: {}", *raw, *file.error().reason);
        return respond(request, std::move(file.error().reply));
    }
    auto gfile = GObjectPtr<GFile>::adopt(g_file_new_for_path(file->c_str()));
    ErrorPtr error;
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(gfile.get(), nullptr, error.out()));
    // Any failure to open the file answers not found; the GError is not reported.
    if (!stream) return respond(request, not_found_reply());
    std::error_code ec;
    // If the size cannot be read, -1 is passed on, and the file is streamed without a
    // Content-Length.
    auto size = std::filesystem::file_size(*file, ec);
    const std::string type = content_type_for(*file);
    respond_stream(request, 200, type.c_str(), G_INPUT_STREAM(stream.get()), ec ? -1 : static_cast<gint64>(size));
}

}  // namespace

void register_schemes(Application& app) {
    WebKitWebContext* context = app.web_context();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto scheme : {kAppScheme, kAssetScheme, kIpcScheme}) {
        const std::string name(scheme);
        // Secure makes pages on these schemes count as secure contexts; CORS-enabled lets requests
        // cross between them.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // `&app` is passed with no destroy notify, so the Application must outlive the web context's
    // use of these handlers.
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc, &app, nullptr);
}

}  // namespace shell::gtk
