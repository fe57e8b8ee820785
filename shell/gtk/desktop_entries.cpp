/*
 * Writes freedesktop launcher entries and the user's mimeapps.list through GLib key files.
 * desktop_exec_arg quotes one Exec argument, and desktop_entry builds an entry's text from the
 * quoted executable and its arguments. DesktopAutostart writes or removes an entry in the
 * autostart folder. register_url_schemes either reuses an installed launcher that already runs
 * this executable or writes its own hidden one. It then makes that launcher the default for each
 * scheme in mimeapps.list. Files are written with mode 0600, and missing folders are created.
 */
#include "shell/gtk/desktop_entries.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/utf8.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell {
namespace gtk {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaultsGroup = "Default Applications";

// Deleters for owning a GKeyFile and a NULL-terminated string vector through unique_ptr.
struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using Strv = std::unique_ptr<gchar*, StrvFree>;

Result<void> write_entry(const std::filesystem::path& file, std::string_view text) {
    // Replaces the file's contents, creating missing parent folders; a failure is turned into its
    // error text.
    auto written = file_io::replace_file(file, text, {.mode = 0600, .create_folders = true});
    if (!written) return unexpected(written.error().text());
    return {};
}

std::string to_data(GKeyFile* key_file) {
    gsize length = 0;
    // Uses the length that GLib reports rather than scanning for a terminator.
    GString_ data(g_key_file_to_data(key_file, &length, nullptr));
    return std::string(data.get(), length);
}

}  // namespace

Result<std::string> desktop_exec_arg(std::string_view arg) {
    if (!utf8::valid(arg)) return unexpected(std::string("path is not valid UTF-8"));
    // An empty argument is never plain, so it comes out quoted as "".
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./+:@,=").find(c) != std::string_view::npos;
    });
    // A plain argument such as /usr/bin/app is written unchanged.
    if (plain) return std::string(arg);
    // Quoting example: /opt/My $App/50% becomes "/opt/My \$App/50%%".
    std::string quoted = "\"";
    for (char c : arg) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return unexpected(std::string("path holds a control character"));
        }
        // Inside double quotes these four are escaped with a backslash; a percent sign is
        // doubled (field codes).
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '`': quoted += "\\`"; break;
        case '$': quoted += "\\$"; break;
        case '\\': quoted += "\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> desktop_entry(const DesktopApp& app, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& extra_keys) {
    // The executable must quote cleanly, or no entry is written.
    auto exe = desktop_exec_arg(app.exe.string());
    if (!exe) return unexpected("cannot write a launcher for " + app.exe.string() + ": " + exe.error());
    // A name holding a control byte below 0x20 is refused instead of being written into the key
    // file.
    for (char c : app.name) {
        if (static_cast<unsigned char>(c) < 0x20) return unexpected(std::string("invalid application name"));
    }
    std::string exec = *exe;
    // Arguments are appended exactly as given, so callers quote them first; field codes such as %u
    // stay as they are.
    for (const auto& a : args) exec += " " + a;
    KeyFile entry(g_key_file_new());
    g_key_file_set_string(entry.get(), kEntryGroup, "Type", "Application");
    g_key_file_set_string(entry.get(), kEntryGroup, "Version", "1.0");
    g_key_file_set_string(entry.get(), kEntryGroup, "Name", app.name.c_str());
    g_key_file_set_string(entry.get(), kEntryGroup, "Exec", exec.c_str());
    g_key_file_set_boolean(entry.get(), kEntryGroup, "Terminal", FALSE);
    // Extra keys are written after the fixed keys and go into the same Desktop Entry group.
    for (const auto& [key, value] : extra_keys) {
        g_key_file_set_string(entry.get(), kEntryGroup, key.c_str(), value.c_str());
    }
    return to_data(entry.get());
}

DesktopAutostart::DesktopAutostart(std::filesystem::path config_home, DesktopApp app, std::vector<std::string> args)
    : config_home_(std::move(config_home)), app_(std::move(app)), args_(std::move(args)) {}

std::filesystem::path DesktopAutostart::entry_path() const {
    // For an id of "demo", this is <config_home>/autostart/demo.desktop.
    return config_home_ / "autostart" / (app_.id + ".desktop");
}

Result<void> DesktopAutostart::enable() {
    std::vector<std::string> quoted;
    // Every argument is quoted before anything is written; the first one that fails aborts, and no
    // file is touched.
    for (const auto& a : args_) {
        auto q = desktop_exec_arg(a);
        if (!q) return unexpected("invalid autostart argument: " + q.error());
        quoted.push_back(*q);
    }
    auto entry = desktop_entry(app_, quoted, {{"X-GNOME-Autostart-enabled", "true"}});
    if (!entry) return unexpected(entry.error());
    return write_entry(entry_path(), *entry);
}

Result<void> DesktopAutostart::disable() {
    std::error_code ec;
    // A missing entry is not an error: remove only reports a real failure.
    std::filesystem::remove(entry_path(), ec);
    if (ec) return unexpected("cannot remove " + entry_path().string() + ": " + ec.message());
    return {};
}

Result<bool> DesktopAutostart::is_enabled() const {
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(entry_path(), ec);
    // A missing entry reads as disabled; any other failure to inspect the path is an error. A path
    // that exists but is not a regular file also reads as disabled.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return unexpected("cannot inspect " + entry_path().string() + ": " + ec.message());
    }
    return exists;
}

Result<std::string> set_default_handler(std::string_view mimeapps, std::string_view mime_type,
                                        std::string_view desktop_id) {
    KeyFile list(g_key_file_new());
    ErrorPtr error;
    // Empty text starts a new list; existing text is loaded keeping its comments and translations,
    // and text that does not parse fails without changes.
    if (!mimeapps.empty() &&
        !g_key_file_load_from_data(list.get(), mimeapps.data(), mimeapps.size(),
                                   static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                   error.out())) {
        return unexpected(std::string("cannot read mimeapps.list: ") + error.message());
    }
    // Sets or replaces the one key for this MIME type and leaves the other entries untouched.
    g_key_file_set_string(list.get(), kDefaultsGroup, std::string(mime_type).c_str(), std::string(desktop_id).c_str());
    return to_data(list.get());
}

std::optional<std::string> installed_handler(const DesktopApp& app, const std::vector<std::string>& schemes,
                                             const std::vector<std::filesystem::path>& data_dirs) {
    const std::string desktop_id = app.id + ".desktop";
    for (const auto& dir : data_dirs) {
        const auto file = dir / "applications" / desktop_id;
        KeyFile entry(g_key_file_new());
        // A folder without a readable entry is skipped, so the first entry that loads is the one
        // that decides.
        if (!g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        // The first entry of that name is the one the desktop uses; it decides.
        gsize count = 0;
        // A missing MimeType key gives a count of zero, so any requested scheme then counts as not
        // handled.
        Strv types(g_key_file_get_string_list(entry.get(), kEntryGroup, "MimeType", &count, nullptr));
        for (const auto& s : schemes) {
            const std::string wanted = "x-scheme-handler/" + s;
            bool found = false;
            for (gsize i = 0; i < count; ++i) found = found || wanted == types.get()[i];
            if (!found) return std::nullopt;
        }
        GString_ exec(g_key_file_get_string(entry.get(), kEntryGroup, "Exec", nullptr));
        gchar** argv = nullptr;
        if (exec.get() == nullptr || !g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr)) return std::nullopt;
        Strv args(argv);
        // A relative program name is resolved through PATH before comparing; if it is not found,
        // the result is null.
        GString_ program(g_path_is_absolute(argv[0]) ? g_strdup(argv[0]) : g_find_program_in_path(argv[0]));
        std::error_code ec;
        // Compares by file identity, so a symlink to the same executable still matches; an error
        // comparing them counts as a mismatch.
        if (program.get() == nullptr || !std::filesystem::equivalent(program.get(), app.exe, ec)) return std::nullopt;
        return desktop_id;
    }
    return std::nullopt;
}

Result<void> register_url_schemes(const DesktopApp& app, const std::vector<std::string>& schemes,
                                  const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                                  const std::vector<std::filesystem::path>& data_dirs) {
    // With no schemes, nothing is written or removed.
    if (schemes.empty()) return {};
    const auto own_handler = data_home / "applications" / (app.id + "-handler.desktop");
    // The user's data folder is searched before the system folders, matching the desktop's own
    // lookup order.
    std::vector<std::filesystem::path> lookup{data_home};
    lookup.insert(lookup.end(), data_dirs.begin(), data_dirs.end());
    std::string desktop_id;
    if (auto installed = installed_handler(app, schemes, lookup)) {
        desktop_id = *installed;
        std::error_code ec;
        // The installed entry takes over, so this program's own hidden handler is removed; a
        // missing file is not an error.
        std::filesystem::remove(own_handler, ec);
        if (ec) return unexpected("cannot remove " + own_handler.string() + ": " + ec.message());
    } else {
        desktop_id = own_handler.filename().string();
        std::string mime_types;
        // For schemes a and b, this gives MimeType=x-scheme-handler/a;x-scheme-handler/b;.
        for (const auto& s : schemes) mime_types += "x-scheme-handler/" + s + ";";
        auto entry = desktop_entry(app, {"%u"}, {{"NoDisplay", "true"}, {"MimeType", mime_types}});
        if (!entry) return unexpected(entry.error());
        if (auto written = write_entry(own_handler, *entry); !written) return written;
    }

    const auto mimeapps_path = config_home / "mimeapps.list";
    std::string mimeapps;
    std::error_code ec;
    // When the list does not exist yet, it is started from empty text.
    if (std::filesystem::exists(mimeapps_path, ec)) {
        auto text = file_io::read_file(mimeapps_path);
        if (!text) return unexpected(text.error().text());
        mimeapps = std::move(*text);
    }
    // Each scheme is applied to the text produced by the one before it, and the file is written
    // once, at the end.
    for (const auto& s : schemes) {
        auto updated = set_default_handler(mimeapps, "x-scheme-handler/" + s, desktop_id);
        if (!updated) return unexpected(updated.error());
        mimeapps = std::move(*updated);
    }
    return write_entry(mimeapps_path, mimeapps);
}

}  // namespace gtk
}  // namespace shell
