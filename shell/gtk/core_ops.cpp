/*
 * Builds the table of the shell's own operations, keyed by name, that Application::core_op looks
 * up. Each entry takes the calling window and the call's JSON arguments and returns a JSON value
 * or an error text. Argument checks fail with a message that names the missing or mistyped
 * argument. The event operations capture the application by reference, so the application must
 * outlive the table. The values from the configuration are copied when the table is built.
 */
#include "shell/gtk/core_ops.hpp"

#include <glib.h>

#include <filesystem>

#include "shell/core/base/json_read.hpp"
#include "shell/core/platform/paths.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/web_view.hpp"

namespace shell::gtk {
namespace {

using json = nlohmann::json;

Result<json> done(Result<void> r) {
    // A failed action passes its error on unchanged; a successful one answers JSON null.
    if (!r) return unexpected(r.error());
    return json(nullptr);
}

Result<std::string> text_arg(const json& args, const char* key) {
    // Fails when the key is absent or its value is not a string; for example, {"event": 3} fails
    // with "missing text argument event".
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return unexpected(std::string("missing text argument ") + key);
    return it->get<std::string>();
}

std::filesystem::path special_dir(GUserDirectory which, const char* fallback) {
    // GLib's configured user folder is used when it has one; otherwise the fallback name under the
    // home folder.
    const char* dir = g_get_user_special_dir(which);
    if (dir != nullptr) return dir;
    return paths::home_dir() / fallback;
}

}  // namespace

std::map<std::string, CoreOp, std::less<>> core_ops(Application& app) {
    // The std::less<> comparator allows lookups by string_view without building a std::string.
    std::map<std::string, CoreOp, std::less<>> ops;
    const AppConfig& config = app.context().config;
    // Each constant captures its value when the table is built, so later changes to the
    // configuration are not seen.
    auto constant = [](std::string value) {
        return [value](AppWindow&, const json&) -> Result<json> { return json(value); };
    };
    ops["app.version"] = constant(config.version);
    ops["app.name"] = constant(config.product_name);
    ops["app.identifier"] = constant(config.identifier);
    ops["app.shellVersion"] = constant(config.version);

    ops["window.minimize"] = [](AppWindow& w, const json&) { return done(w.minimize()); };
    ops["window.toggleMaximize"] = [](AppWindow& w, const json&) { return done(w.toggle_maximize()); };
    ops["window.close"] = [](AppWindow& w, const json&) { return done(w.request_close()); };
    ops["window.startDragging"] = [](AppWindow& w, const json&) { return done(w.start_dragging()); };
    ops["window.isMaximized"] = [](AppWindow& w, const json&) -> Result<json> { return json(w.is_maximized()); };
    ops["window.isFullscreen"] = [](AppWindow& w, const json&) -> Result<json> { return json(w.is_fullscreen()); };
    ops["window.isMinimized"] = [](AppWindow& w, const json&) -> Result<json> { return json(w.is_minimized()); };
    ops["window.isVisible"] = [](AppWindow& w, const json&) -> Result<json> { return json(w.is_visible()); };
    ops["window.isFocused"] = [](AppWindow& w, const json&) -> Result<json> { return json(w.is_focused()); };
    ops["window.setFullscreen"] = [](AppWindow& w, const json& args) -> Result<json> {
        auto it = args.find("fullscreen");
        // The argument must be a real JSON boolean: {"fullscreen": 1} is refused.
        if (it == args.end() || !it->is_boolean()) return unexpected(std::string("missing boolean argument fullscreen"));
        return done(w.set_fullscreen(it->get<bool>()));
    };
    ops["window.innerSize"] = [](AppWindow& w, const json&) -> Result<json> {
        // Answers the window's geometry as {"width": w, "height": h}.
        auto g = w.geometry();
        return json{{"width", g.width}, {"height", g.height}};
    };

    ops["event.listen"] = [&app](AppWindow& w, const json& args) -> Result<json> {
        auto event = text_arg(args, "event");
        if (!event) return unexpected(event.error());
        auto id = args.find("id");
        // Only a JSON integer is accepted: 3 passes, 3.0 and "3" are refused.
        if (id == args.end() || !id->is_number_integer()) return unexpected(std::string("missing integer argument id"));
        // Listeners are keyed by the caller's web view, the event name and the page's id, so
        // {"event":"ready","id":3} registers this page's listener 3 for "ready".
        app.listen(w.web_view().view(), *event, id->get<long long>());
        return json(nullptr);
    };
    ops["event.unlisten"] = [&app](AppWindow& w, const json& args) -> Result<json> {
        auto event = text_arg(args, "event");
        if (!event) return unexpected(event.error());
        auto id = args.find("id");
        if (id == args.end() || !id->is_number_integer()) return unexpected(std::string("missing integer argument id"));
        // Removes the listener registered under the same view, event and id.
        app.unlisten(w.web_view().view(), *event, id->get<long long>());
        return json(nullptr);
    };

    // The watch over the web process while the page runs something untrusted.
    ops["webview.watch"] = [](AppWindow& w, const json& args) -> Result<json> {
        auto label = text_arg(args, "label");
        if (!label) return unexpected(label.error());
        auto it = args.find("texts");
        if (it == args.end() || !it->is_object())
            return unexpected(std::string("missing object argument texts"));
        WatchTexts texts;
        // All four texts are required; the first one that is missing or not a string fails the
        // call before the watch starts.
        for (auto [key, field] : {std::pair{"title", &texts.title}, std::pair{"message", &texts.message},
                                  std::pair{"wait", &texts.wait}, std::pair{"leave", &texts.leave}}) {
            auto text = text_arg(*it, key);
            if (!text) return unexpected(text.error());
            *field = std::move(*text);
        }
        w.web_view().watch().start(std::move(*label), std::move(texts));
        return json(nullptr);
    };
    ops["webview.unwatch"] = [](AppWindow& w, const json&) -> Result<json> {
        w.web_view().watch().stop();
        return json(nullptr);
    };
    ops["webview.lastEnd"] = [](AppWindow& w, const json&) -> Result<json> {
        // Answers null when there is no recorded end, otherwise the recorded reason and label.
        auto end = w.web_view().watch().take_end();
        if (!end) return json(nullptr);
        return json{{"reason", end->reason}, {"label", end->label}};
    };

    // Copied so that the lambda below owns its own copy of the identifier.
    const std::string identifier = config.identifier;
    ops["path.baseDir"] = [identifier](AppWindow&, const json& args) -> Result<json> {
        auto dir = text_arg(args, "dir");
        if (!dir) return unexpected(dir.error());
        std::filesystem::path p;
        // Only the five names listed are known; any other name, such as "cache", fails with
        // "unknown base folder cache".
        if (*dir == "home") p = paths::home_dir();
        else if (*dir == "document") p = special_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
        else if (*dir == "download") p = special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
        else if (*dir == "appData") p = paths::app_data_dir(identifier);
        else if (*dir == "appLog") p = paths::app_log_dir(identifier);
        else return unexpected("unknown base folder " + *dir);
        return json(p.string());
    };
    ops["path.join"] = [](AppWindow&, const json& args) -> Result<json> {
        auto it = args.find("paths");
        if (it == args.end() || !it->is_array()) return unexpected(std::string("missing list argument paths"));
        std::filesystem::path joined;
        // Any element that is not a string fails the whole join.
        for (const auto& part : *it) {
            if (!part.is_string()) return unexpected(std::string("paths must be texts"));
            // With std::filesystem's /=, an absolute element replaces everything joined so far.
            joined /= part.get<std::string>();
        }
        // Normalized lexically, without touching the disk: ["/a", "b/../c"] gives "/a/c", and an
        // empty list gives "".
        return json(joined.lexically_normal().string());
    };
    return ops;
}

}  // namespace shell::gtk
