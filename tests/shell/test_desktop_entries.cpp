// The Linux side of start at login and of the URL-scheme registration: the entries written
// through GLib's key files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/bridge/service_registry.hpp"
#include "shell/gtk/desktop_entries.hpp"
#include "tests/support/temp_dir.hpp"

using nlohmann::json;
using tevrasol::testing::TempDir;
namespace fs = std::filesystem;
namespace gtk = shell::gtk;

namespace {

// Unwraps the read result with value() and no check, so it is only used on files that the step
// just before must have written.
std::string slurp(const fs::path& p) { return shell::file_io::read_file(p).value(); }

// The executable path holds a space, so every Exec line built from this app must quote it, as the
// expected texts below show.
const shell::DesktopApp kApp{"com.example.tevrasol", "Tevrasol", "/opt/Tevrasol Games/bin/tevrasol"};

}  // namespace

// Each case pairs a raw argument with the exact text that must follow "Exec=". Plain arguments
// stay bare. A space, a quote, $, `, a backslash or a non-ASCII letter puts the whole argument in
// double quotes, and % is doubled. For "/a\"b" the quote gets a backslash, and the key-file layer
// doubles that backslash, so the file holds two backslashes before the quote.
TEST(DesktopEntry, ExecArgumentsSurviveReservedCharacters) {
    struct Case {
        std::string arg;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"--minimized", "--minimized"},
        {"/usr/bin/tevrasol", "/usr/bin/tevrasol"},
        {"/opt/My Games/t", "\"/opt/My Games/t\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/t", "\"/100%%/t\""},
        {"/ö/t", "\"/ö/t\""},
    };
    for (const auto& c : cases) {
        // The app is built from the case's argument as its executable, with no extra arguments.
        // value() assumes that every listed case is accepted.
        const auto entry = gtk::desktop_entry({"x", "X", c.arg}, {}, {}).value();
        // Wrapping the expected value in newlines makes it match a whole line, so a longer Exec
        // value that only starts with the same text does not pass.
        EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << c.arg << "\n" << entry;
    }
    // A newline cannot sit inside a key-file value, and 0xff cannot start a UTF-8 sequence, so
    // both arguments are refused rather than escaped.
    EXPECT_FALSE(gtk::desktop_exec_arg("/a\nb"));
    EXPECT_FALSE(gtk::desktop_exec_arg("/a\xff"));
}

TEST(DeepLink, RegistrationWritesHandlerAndDefault) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto config = dir.path() / "config";
    fs::create_directories(config);
    // The existing file has an older default for the scheme between unrelated groups and keys.
    // Registration must replace only that one key and keep the rest in place.
    std::ofstream(config / "mimeapps.list") << "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                                               "[Default Applications]\nx-scheme-handler/tevrasol=old.desktop\n"
                                               "text/html=firefox.desktop\n";
    // Writes a hidden handler entry named after the app id plus "-handler.desktop" under
    // data/applications and points the scheme's default at it.
    ASSERT_TRUE(gtk::register_url_schemes(kApp, {"tevrasol"}, data, config));
    const std::string entry = slurp(data / "applications" / "com.example.tevrasol-handler.desktop");
    // %u is the desktop-entry field code that the launcher replaces with the clicked URL; it
    // follows the quoted path.
    EXPECT_NE(entry.find("\nExec=\"/opt/Tevrasol Games/bin/tevrasol\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tevrasol;\n"), std::string::npos);
    // The comparison is byte for byte: group order, the blank line between groups and text/html
    // after the scheme key must all survive.
    EXPECT_EQ(slurp(config / "mimeapps.list"),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/tevrasol=com.example.tevrasol-handler.desktop\ntext/html=firefox.desktop\n");
    // Registering again changes nothing.
    ASSERT_TRUE(gtk::register_url_schemes(kApp, {"tevrasol"}, data, config));
    // The second run finds its own entry already the default, and the old value must not come
    // back.
    EXPECT_EQ(slurp(config / "mimeapps.list").find("old.desktop"), std::string::npos);

    // From an empty text, set_default_handler creates the group with just the one key.
    EXPECT_EQ(gtk::set_default_handler("", "x-scheme-handler/t", "a.desktop").value(),
              "[Default Applications]\nx-scheme-handler/t=a.desktop\n");
    // GLib's key file keeps comments and separates groups by an empty line.
    EXPECT_EQ(gtk::set_default_handler("# mine\n[Default Applications]\n[Other]\nx-scheme-handler/t=b\n",
                                       "x-scheme-handler/t", "a.desktop")
                  .value(),
              "# mine\n\n[Default Applications]\nx-scheme-handler/t=a.desktop\n\n[Other]\nx-scheme-handler/t=b\n");
    // A file that is not a key file is not rewritten.
    std::ofstream(config / "mimeapps.list", std::ios::trunc) << "not a key file\n";
    // Unparsable content makes registration fail, and the next check proves the file keeps its
    // bytes.
    EXPECT_FALSE(gtk::register_url_schemes(kApp, {"tevrasol"}, data, config));
    EXPECT_EQ(slurp(config / "mimeapps.list"), "not a key file\n");
}

// An installed launcher entry of this executable handles the links itself: the program then
// writes no hidden handler of its own (and removes one an earlier run from a build folder
// left), and makes the installed entry the default.
TEST(DeepLink, InstalledEntryOfThisExecutableIsTheOneHandler) {
    // A fake prefix: usr/bin holds the installed program and build holds a second copy that PATH
    // never reaches.
    TempDir dir;
    const auto bin = dir.path() / "usr" / "bin";
    fs::create_directories(bin);
    const auto installed = bin / "tevrasol";
    std::ofstream(installed) << "#!/bin/sh\n";
    // Only the installed copy is made executable, so a PATH search for a bare "tevrasol" in an
    // Exec line resolves to it.
    fs::permissions(installed, fs::perms::owner_all);
    const auto built = dir.path() / "build" / "tevrasol";
    fs::create_directories(built.parent_path());
    std::ofstream(built) << "#!/bin/sh\n";
    // PATH is saved so the test can restore it at the end; the new value puts the fake usr/bin
    // first.
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path != nullptr ? old_path : "";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    const auto user = dir.path() / "data";
    const auto system = dir.path() / "share";
    const std::string handles =
        "[Desktop Entry]\nType=Application\nName=Tevrasol\nMimeType=x-scheme-handler/tevrasol;\n";
    // Writes an entry under the launcher's own name (the app id plus ".desktop", without
    // "-handler"), replacing any earlier one.
    auto put = [](const fs::path& data, const std::string& text) {
        fs::create_directories(data / "applications");
        std::ofstream(data / "applications" / "com.example.tevrasol.desktop", std::ios::trunc) << text;
    };
    // exe is the path the running app reports as itself; installed says whether installed_handler
    // must return the launcher entry's name for that case.
    struct Case {
        const char* what;
        std::string system_entry, user_entry;  // empty: none
        fs::path exe;
        bool installed;
    } cases[] = {
        {"system entry, program found in PATH", handles + "Exec=tevrasol %u\n", "", installed, true},
        {"absolute Exec", handles + "Exec=" + installed.string() + " %u\n", "", installed, true},
        {"a build folder's program", handles + "Exec=tevrasol %u\n", "", built, false},
        {"entry without the scheme", "[Desktop Entry]\nName=T\nExec=tevrasol %u\n", "", installed, false},
        {"no entry", "", "", installed, false},
        {"user entry of a per-user install", "", handles + "Exec=" + built.string() + " %u\n", built, true},
        {"a user's entry of that name shadows the system one", handles + "Exec=tevrasol %u\n",
         "[Desktop Entry]\nName=T\nExec=tevrasol\n", installed, false},
    };
    // Both applications folders are cleared for each case so an entry from the previous case
    // cannot decide this one.
    for (const auto& c : cases) {
        fs::remove_all(user / "applications");
        fs::remove_all(system / "applications");
        if (!c.system_entry.empty()) put(system, c.system_entry);
        if (!c.user_entry.empty()) put(user, c.user_entry);
        const shell::DesktopApp app{"com.example.tevrasol", "Tevrasol", c.exe};
        // The user folder comes first in the search list. In the last case the user's entry
        // shadows the system one although only the system one names the scheme.
        const auto found = gtk::installed_handler(app, {"tevrasol"}, {user, system});
        EXPECT_EQ(found, c.installed ? std::optional<std::string>("com.example.tevrasol.desktop") : std::nullopt)
            << c.what;
    }

    // A run from a build folder registered its own hidden handler; the installed program then
    // takes the links over through its launcher entry.
    fs::remove_all(user / "applications");
    // With only the system entry in place, a run from the build folder cannot match it (its Exec
    // resolves through PATH to the installed copy), so the app writes its hidden handler.
    put(system, handles + "Exec=tevrasol %u\n");
    const auto config = dir.path() / "config";
    ASSERT_TRUE(gtk::register_url_schemes({"com.example.tevrasol", "Tevrasol", built}, {"tevrasol"}, user, config,
                                          {system}));
    EXPECT_TRUE(fs::exists(user / "applications" / "com.example.tevrasol-handler.desktop"));
    // The installed program matches the system entry, removes the hidden handler left by the build
    // run and makes the launcher entry the scheme's default.
    ASSERT_TRUE(gtk::register_url_schemes({"com.example.tevrasol", "Tevrasol", installed}, {"tevrasol"}, user, config,
                                          {system}));
    EXPECT_FALSE(fs::exists(user / "applications" / "com.example.tevrasol-handler.desktop"));
    // config held no mimeapps.list before these runs, so the file has just the one group and key.
    EXPECT_EQ(slurp(config / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/tevrasol=com.example.tevrasol.desktop\n");
    ::setenv("PATH", saved_path.c_str(), 1);
}

// Drives the autostart operations through the service registry under their "autostart.*" names,
// the way the page reaches them.
TEST(Autostart, EnableQueryDisable) {
    TempDir dir;
    gtk::DesktopAutostart autostart(dir.path(), kApp, {"--minimized"});
    shell::ServiceRegistry reg;
    shell::register_autostart_service(reg, autostart);
    // Runs one operation with an empty object. out.value() requires the operation to answer before
    // find's callback returns.
    auto call = [&](const char* op) {
        std::optional<shell::Result<json>> out;
        (*reg.find(op))(json::object(), [&](shell::Result<json> r) { out = r; });
        return out.value();
    };
    EXPECT_EQ(call("autostart.isEnabled").value(), false);
    // Disabling with no entry on disk answers null, a success, not an error.
    EXPECT_EQ(call("autostart.disable").value(), nullptr);  // nothing to remove is fine
    ASSERT_TRUE(call("autostart.enable"));
    EXPECT_EQ(call("autostart.isEnabled").value(), true);
    // The entry lands in an "autostart" folder under the directory given to the constructor, named
    // by the app id.
    const std::string entry = slurp(dir.path() / "autostart" / "com.example.tevrasol.desktop");
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tevrasol\n"
              "Exec=\"/opt/Tevrasol Games/bin/tevrasol\" --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(call("autostart.disable"));
    EXPECT_EQ(call("autostart.isEnabled").value(), false);

    // A newline in the executable path cannot be written to an Exec line, so enable fails before
    // creating any file.
    gtk::DesktopAutostart bad(dir.path(), {"x", "X", "/bad\npath"}, {"--minimized"});
    EXPECT_FALSE(bad.enable());
    EXPECT_FALSE(fs::exists(bad.entry_path()));
}
