/*
 * Reads the page bridge's dialog arguments into option structs, runs GTK's native file choosers
 * for opening and saving, and registers both as the "dialog.open" and "dialog.save" services. A
 * service call first validates its JSON through read_open_options or read_save_options.
 * FileDialogs::open or save then builds a GtkFileChooserNative with new_native, adds filters and a
 * start folder, and hands it to run, which shows it and calls `done` once from the "response"
 * signal. The parent window is asked of the stored callback on each call, so it follows whatever
 * window is current. The registered handlers hold `dialogs` by reference, so the FileDialogs must
 * outlive the registry's use of them.
 */
#include "shell/gtk/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "shell/core/base/path_text.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/core/services/window_state.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

using nlohmann::json;

namespace {

// A missing or null key gives an empty string, so an absent title and an empty title are treated
// alike; any other non-string is an error naming the key.
Result<std::string> optional_text(const json& args, const char* key) {
    if (!args.contains(key) || args.at(key).is_null()) return std::string();
    if (!args.at(key).is_string()) return unexpected("argument `" + std::string(key) + "` must be a string");
    return args.at(key).get<std::string>();
}

// An optional text argument that names a path.
Result<std::string> optional_path(const json& args, const char* key) {
    auto text = optional_text(args, key);
    if (!text) return text;
    // Only checks that path_from_text accepts the text; the caller gets back the original text,
    // not the converted path.
    if (auto path = path_from_text(*text); !path) return unexpected("argument `" + std::string(key) + "`: " + path.error());
    return text;
}

// A missing or null key means false.
Result<bool> optional_flag(const json& args, const char* key) {
    if (!args.contains(key) || args.at(key).is_null()) return false;
    if (!args.at(key).is_boolean()) return unexpected("argument `" + std::string(key) + "` must be a boolean");
    return args.at(key).get<bool>();
}

// Each entry needs a string name and an array of string extensions. One leading dot is stripped,
// so ".png" and "png" both become "png". An extension that is empty after that (such as "" or
// "."), or that holds '/', rejects the whole argument. Missing or null filters give an empty list.
Result<std::vector<FileFilter>> read_filters(const json& args) {
    std::vector<FileFilter> out;
    if (!args.contains("filters") || args.at("filters").is_null()) return out;
    const auto& filters = args.at("filters");
    // One message covers every malformed shape, including a single bad extension.
    const auto bad = [] { return unexpected(std::string("argument `filters` must be a list of {name, extensions}")); };
    if (!filters.is_array()) return bad();
    for (const auto& f : filters) {
        if (!f.is_object() || !f.contains("name") || !f.at("name").is_string() || !f.contains("extensions") ||
            !f.at("extensions").is_array()) {
            return bad();
        }
        FileFilter filter{f.at("name").get<std::string>(), {}};
        for (const auto& e : f.at("extensions")) {
            if (!e.is_string()) return bad();
            std::string ext = e.get<std::string>();
            if (ext.starts_with(".")) ext.erase(0, 1);
            if (ext.empty() || ext.find('/') != std::string::npos) return bad();
            filter.extensions.push_back(std::move(ext));
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// "swf" -> "*.[sS][wW][fF]": GTK's patterns tell letter case apart, file names on disk vary.
std::string pattern_for(const std::string& ext) {
    // A bare "*" matches every name, including names with no dot, which "*.*" would not.
    if (ext == "*") return "*";
    std::string p = "*.";
    for (char c : ext) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            p += '[';
            p += static_cast<char>(std::tolower(u));
            p += static_cast<char>(std::toupper(u));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            p += '[';
            p += c;
            p += ']';
        } else {
            p += c;
        }
    }
    return p;
}

// One GtkFileFilter per entry, in list order; an entry with an empty extension list gets a filter
// with no patterns.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Copies each filename GTK returns into a path, in GTK's order, freeing every string and then the
// list. The result is empty when nothing was chosen.
std::vector<std::filesystem::path> chosen(GtkFileChooser* chooser) {
    std::vector<std::filesystem::path> out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
        out.emplace_back(static_cast<char*>(n->data));
        g_free(n->data);
    }
    g_slist_free(names);
    return out;
}

// Where a chooser starts when the caller proposes no folder: the documents folder, or home.
std::filesystem::path proposed_folder() {
    std::error_code ec;
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // Passing `ec` makes is_directory report false instead of throwing.
    if (documents != nullptr && std::filesystem::is_directory(documents, ec)) return documents;
    return g_get_home_dir();
}

// The nearest folder at or above `path` that exists (a folder proposed for a library that is
// not made yet starts at its parent), or the proposed folder.
std::filesystem::path existing_folder(const std::filesystem::path& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    // Both a failed absolute() and an empty path fall back to the proposed folder.
    if (ec || path.empty()) return proposed_folder();
    // Walks upward, e.g. /home/u/lib/new with only /home/u existing gives /home/u. Reaching the
    // root, whose parent is itself, without finding a folder falls back to the proposed folder.
    for (;; p = p.parent_path()) {
        if (std::filesystem::is_directory(p, ec)) return p;
        if (p == p.parent_path()) return proposed_folder();
    }
}

// A native dialog's own GTK window: the chooser dialog among the toplevels that were not there
// before it was made (`before`). Where a portal shows the chooser this window stays hidden.
GtkWindow* chooser_window(GList* before) {
    GtkWindow* found = nullptr;
    // The windows in this list are not referenced, so only the list is freed.
    GList* now = gtk_window_list_toplevels();
    for (GList* l = now; l != nullptr; l = l->next) {
        // If several new choosers appear, the last one in the list wins.
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && g_list_find(before, l->data) == nullptr)
            found = GTK_WINDOW(l->data);
    }
    g_list_free(now);
    return found;
}

// Keeps a chooser inside the work area of the monitor it opens on: GTK sizes it by the font
// (forty lines), which with large text is taller than a small screen.
void fit_to_screen(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // The monitor under the window once it has a GdkWindow, else the primary monitor.
    GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window)
                                                : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    WindowState size;
    gtk_window_get_size(window, &size.width, &size.height);
    const WindowState fitted = fit_to_area(size, WorkArea{r.x, r.y, r.width, r.height}, 1, 1);
    // When fit_to_area leaves the size unchanged the window is neither resized nor moved.
    if (fitted == size) return;
    gtk_window_resize(window, fitted.width, fitted.height);
    // Centred on the work area once it fits.
    gtk_window_move(window, r.x + (r.width - fitted.width) / 2, r.y + (r.height - fitted.height) / 2);
}

// Makes a native dialog; `chooser_dialog` answers GTK's own dialog behind it.
GtkFileChooserNative* new_native(const char* title, GtkWindow* parent, GtkFileChooserAction action,
                                 GtkWindow*& chooser_dialog) {
    // The snapshot taken before construction lets chooser_window pick out only the toplevels the
    // constructor adds; chooser_dialog stays nullptr when none appears.
    GList* before = gtk_window_list_toplevels();
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    chooser_dialog = chooser_window(before);
    g_list_free(before);
    return native;
}

// Shows the dialog and calls `done` with the response once; keeps the dialog alive till then.
void run(GtkFileChooserNative* native, GtkWindow* chooser_dialog,
         std::function<void(GtkFileChooser*, bool accepted)> done) {
    // `done` lives on the heap so the C callback can reach it. The destroy notify given to
    // g_signal_connect_data deletes it when the handler goes away with the dialog.
    struct Pending {
        std::function<void(GtkFileChooser*, bool)> done;
    };
    auto* pending = new Pending{std::move(done)};
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            // `done` is moved out and cleared first, so it runs at most once even if "response" is
            // emitted again.
            auto done = std::move(p->done);
            p->done = nullptr;
            if (done) done(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
            // `done` has already read the chosen files. The unref then drops the reference that
            // gtk_file_chooser_native_new returned.
            gtk_native_dialog_destroy(dialog);
            g_object_unref(dialog);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    // Only GTK's own visible dialog is refitted; a portal chooser leaves it hidden, and there is
    // nothing to fit.
    if (chooser_dialog != nullptr && gtk_widget_get_visible(GTK_WIDGET(chooser_dialog)))
        fit_to_screen(chooser_dialog);
}

}  // namespace

// Null arguments count as an empty object, so every option takes its default. All five arguments
// are parsed before any check, and the first failure is reported in this order: title, directory,
// multiple, defaultPath, filters.
Result<OpenDialogOptions> read_open_options(const json& args) {
    if (!args.is_null() && !args.is_object()) return unexpected(std::string("dialog arguments must be an object"));
    const json a = args.is_object() ? args : json::object();
    OpenDialogOptions o;
    auto title = optional_text(a, "title");
    auto directory = optional_flag(a, "directory");
    auto multiple = optional_flag(a, "multiple");
    auto path = optional_path(a, "defaultPath");
    auto filters = read_filters(a);
    for (const auto* err : {title ? nullptr : &title.error(), directory ? nullptr : &directory.error(),
                            multiple ? nullptr : &multiple.error(), path ? nullptr : &path.error(),
                            filters ? nullptr : &filters.error()}) {
        if (err != nullptr) return unexpected(*err);
    }
    o.title = *title;
    o.directory = *directory;
    o.multiple = *multiple;
    // An empty defaultPath leaves default_path unset.
    if (!path->empty()) o.default_path = *path;
    o.filters = std::move(*filters);
    return o;
}

// Same argument rules as read_open_options, but it stops at the first bad argument.
Result<SaveDialogOptions> read_save_options(const json& args) {
    if (!args.is_null() && !args.is_object()) return unexpected(std::string("dialog arguments must be an object"));
    const json a = args.is_object() ? args : json::object();
    SaveDialogOptions o;
    auto title = optional_text(a, "title");
    if (!title) return unexpected(title.error());
    auto path = optional_path(a, "defaultPath");
    if (!path) return unexpected(path.error());
    auto filters = read_filters(a);
    if (!filters) return unexpected(filters.error());
    o.title = *title;
    if (!path->empty()) o.default_path = *path;
    o.filters = std::move(*filters);
    return o;
}

void FileDialogs::open(const OpenDialogOptions& options, std::function<void(std::optional<Paths>)> done) const {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* dialog = nullptr;
    GtkFileChooserNative* native = new_native(
        options.title.empty() ? (options.directory ? "Open Folder" : "Open File") : options.title.c_str(),
        parent_ ? parent_() : nullptr, action, dialog);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    // Local files only, so chosen() always reads filenames rather than URIs.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Folder choosers get no filters.
    if (!options.directory) add_filters(chooser, options.filters);
    // Always a folder to start in: without one GTK starts in "Recent".
    std::error_code ec;
    // Four cases. Unset starts in the documents folder or home. An existing folder starts there.
    // An existing file is preselected. Anything else starts at the nearest existing folder above
    // its parent: with only /data existing, /data/new/a.txt starts at /data.
    if (!options.default_path) {
        gtk_file_chooser_set_current_folder(chooser, proposed_folder().c_str());
    } else if (std::filesystem::is_directory(*options.default_path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    } else if (std::filesystem::exists(*options.default_path, ec)) {
        gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
    } else {
        gtk_file_chooser_set_current_folder(chooser,
                                            existing_folder(options.default_path->parent_path()).c_str());
    }
    run(native, dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        if (!accepted) return done(std::nullopt);
        auto paths = chosen(c);
        // An accepted response with no file is answered like a cancel.
        if (paths.empty()) return done(std::nullopt);
        done(std::move(paths));
    });
}

void FileDialogs::save(const SaveDialogOptions& options,
                       std::function<void(std::optional<std::filesystem::path>)> done) const {
    GtkWindow* dialog = nullptr;
    GtkFileChooserNative* native =
        new_native(options.title.empty() ? "Save File" : options.title.c_str(), parent_ ? parent_() : nullptr,
                   GTK_FILE_CHOOSER_ACTION_SAVE, dialog);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // GTK asks before replacing an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    // The proposed folder and name; a bare name goes to the documents folder (or home), never
    // to the program's working folder, where GTK would start.
    std::error_code ec;
    // E.g. "report.pdf" starts in the documents folder (or home) named report.pdf. With only /tmp
    // existing, "/tmp/x/report.pdf" starts in /tmp with that name. An existing folder starts there
    // with no name set.
    const auto p = options.default_path.value_or(std::filesystem::path());
    if (!p.empty() && std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
        const auto folder = p.has_parent_path() ? existing_folder(p.parent_path()) : proposed_folder();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (!p.empty()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    run(native, dialog, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        if (!accepted) return done(std::nullopt);
        auto paths = chosen(c);
        if (paths.empty()) return done(std::nullopt);
        // Only the first path is answered.
        done(paths.front());
    });
}

void register_dialog_service(ServiceRegistry& registry, const FileDialogs& dialogs) {
    registry.add("dialog.open", [&dialogs](const json& args, ServiceDone done) {
        auto options = read_open_options(args);
        if (!options) return done(unexpected(options.error()));
        // `multiple` is copied by value because `options` is a local that is gone by the time the
        // dialog answers.
        const bool multiple = options->multiple;
        dialogs.open(*options, [done = std::move(done), multiple](std::optional<FileDialogs::Paths> paths) {
            if (!paths) return done(json(nullptr));
            // front() is reached only with a non-empty list, since open answers nothing for an
            // empty choice.
            if (!multiple) return done(json(paths->front().string()));
            json list = json::array();
            for (const auto& p : *paths) list.push_back(p.string());
            done(std::move(list));
        });
    });
    registry.add("dialog.save", [&dialogs](const json& args, ServiceDone done) {
        auto options = read_save_options(args);
        if (!options) return done(unexpected(options.error()));
        dialogs.save(*options, [done = std::move(done)](std::optional<std::filesystem::path> path) {
            // A cancelled dialog answers JSON null.
            done(path ? json(path->string()) : json(nullptr));
        });
    });
}

}  // namespace shell::gtk
