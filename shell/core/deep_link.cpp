/*
 * Finds a deep-link URL in a process's arguments, keeps the latest one and emits it to the page.
 * It also registers the program as the desktop handler of its URL schemes. DeepLinks is built from
 * the start arguments, then fed later arguments through handle_args, and the deepLink.getCurrent
 * service reads it through current(). The mutex lets the service read the link while another
 * thread hands over new arguments.
 */
#include "shell/core/deep_link.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "shell/core/file_io.hpp"
#include "shell/core/service_registry.hpp"

namespace shell {
namespace {

// Compares two strings byte by byte, ignoring ASCII case; strings of different lengths are never
// equal.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Refuses a URL that holds any byte from NUL to space, or DEL. Such a URL would not reach the page
// as one plain string.
bool plain_url_text(std::string_view url) {
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    // Only UTF-8 can travel to the page as JSON.
    try {
        (void)nlohmann::json(std::string(url)).dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args,
                                             const std::vector<std::string>& schemes) {
    // Only the program name plus exactly one argument counts as a link. For "prog", "Foo:bar" with
    // scheme "foo", the scheme "Foo" matches regardless of case and the whole "Foo:bar" is
    // returned. A URL with no colon, or with the colon first, is refused.
    if (args.size() != 2) return std::nullopt;
    const std::string& url = args[1];
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string_view scheme(url.data(), colon);
    const bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return iequals(s, scheme); });
    if (!known || !plain_url_text(url)) return std::nullopt;
    return url;
}

DeepLinks::DeepLinks(std::vector<std::string> schemes, const std::vector<std::string>& start_args, Emit emit)
    : schemes_(std::move(schemes)), emit_(std::move(emit)) {
    // A link found in the start arguments is only stored; it is not emitted, because the page
    // reads it through deepLink.getCurrent.
    if (auto link = deep_link_in_args(start_args, schemes_)) current_ = std::vector<std::string>{*link};
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// Stores the link under the lock and emits it after the lock is released. The page receives a
// one-element array, and the link is accepted even when no emit function was given.
bool DeepLinks::handle_args(const std::vector<std::string>& args) {
    auto link = deep_link_in_args(args, schemes_);
    if (!link) return false;
    {
        std::lock_guard lock(mutex_);
        current_ = std::vector<std::string>{*link};
    }
    if (emit_) emit_(kDeepLinkEvent, nlohmann::json::array({*link}));
    return true;
}

// Rewrites mimeapps.list text so mime_type maps to desktop_id. For empty input the result is
// "[Default Applications]\nx=y.desktop\n". When the section is missing, it is appended after a
// blank line unless the text already ends in one. Every line of the result ends in a newline.
std::string set_default_handler(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id) {
    const std::string section = "[Default Applications]";
    const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
    std::vector<std::string> lines;
    std::istringstream in{std::string(mimeapps)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    auto is_section = [](const std::string& l) { return !l.empty() && l.front() == '['; };
    auto key_of = [](const std::string& l) {
        auto eq = l.find('=');
        std::string key = l.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        return key;
    };
    auto in_section = lines.end();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (*it == section) {
            in_section = it;
            break;
        }
    }
    if (in_section == lines.end()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(section);
        lines.push_back(entry);
    } else {
        auto it = in_section + 1;
        bool replaced = false;
        // Only keys inside the section are matched, with trailing spaces and tabs trimmed; lines
        // without '=' are skipped.
        for (; it != lines.end() && !is_section(*it); ++it) {
            if (it->find('=') != std::string::npos && key_of(*it) == mime_type) {
                *it = entry;
                replaced = true;
                break;
            }
        }
        // With no existing key, the entry goes directly under the section header.
        if (!replaced) lines.insert(in_section + 1, entry);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Writes a hidden desktop entry that handles every scheme, then makes it the default for each one.
// For schemes foo and bar the entry's line reads
// MimeType=x-scheme-handler/foo;x-scheme-handler/bar;. Files are written with mode 0600, and an
// empty scheme list writes nothing.
Result<void> register_url_schemes(const DesktopApp& app, const std::vector<std::string>& schemes,
                                  const std::filesystem::path& data_home, const std::filesystem::path& config_home) {
    if (schemes.empty()) return {};
    const std::string desktop_id = app.id + "-handler.desktop";
    std::string mime_line = "MimeType=";
    for (const auto& s : schemes) mime_line += "x-scheme-handler/" + s + ";";
    auto entry = desktop_entry(app, {"%u"}, {"NoDisplay=true", mime_line});
    if (!entry) return unexpected(entry.error());
    const file_io::WriteOptions options{.mode = 0600, .create_folders = true};
    if (auto written = file_io::replace_file(data_home / "applications" / desktop_id, *entry, options); !written) {
        return unexpected(written.error().text());
    }

    const auto mimeapps_path = config_home / "mimeapps.list";
    std::string mimeapps;
    std::error_code ec;
    // A mimeapps.list that cannot be checked is treated as absent, and the rewrite then starts
    // from empty text.
    if (std::filesystem::exists(mimeapps_path, ec)) {
        auto text = file_io::read_file(mimeapps_path);
        if (!text) return unexpected(text.error().text());
        mimeapps = std::move(*text);
    }
    for (const auto& s : schemes) mimeapps = set_default_handler(mimeapps, "x-scheme-handler/" + s, desktop_id);
    if (auto written = file_io::replace_file(mimeapps_path, mimeapps, options); !written) {
        return unexpected(written.error().text());
    }
    return {};
}

void register_deep_link_service(ServiceRegistry& registry, DeepLinks& links) {
    // The handler holds a reference to links, so the DeepLinks object must outlive the registry.
    // The handler answers null when there is no link.
    registry.add("deepLink.getCurrent", [&links](const nlohmann::json&, ServiceDone done) {
        auto current = links.current();
        done(current ? nlohmann::json(*current) : nlohmann::json(nullptr));
    });
}

}  // namespace shell
