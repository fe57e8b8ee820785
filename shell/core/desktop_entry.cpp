/*
 * Builds the text of a freedesktop launcher entry. desktop_entry quotes the executable path
 * through desktop_exec_arg, which first checks it with valid_utf8, then appends the caller's
 * arguments and extra lines as given. Any failure comes back as an error text, and no entry is
 * produced.
 */
#include "shell/core/desktop_entry.hpp"

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

// A strict UTF-8 check that rejects stray continuation bytes, lead bytes above 0xF7, sequences cut
// off by the end, overlong forms, surrogates and code points above 0x10FFFF. For example, C0 80
// decodes to 0 with n == 1, which is below 0x80, so it fails.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The n continuation bytes sit at i+1 through i+n, so i + n must still be a valid index.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

Result<std::string> desktop_exec_arg(std::string_view arg) {
    if (!valid_utf8(arg)) return unexpected(std::string("path is not valid UTF-8"));
    // An empty argument is not plain, so it comes out as a pair of quotes.
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./+:@,=").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(arg);
    std::string quoted = "\"";
    for (char c : arg) {
        // This is checked only on the quoted path, because a plain argument cannot hold such
        // bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return unexpected(std::string("path holds a control character"));
        }
        // Inside double quotes these four are escaped with a backslash; a percent sign is
        // doubled (field codes); then every backslash is doubled again for the string value.
        switch (c) {
        case '"': quoted += "\\\\\""; break;
        case '`': quoted += "\\\\`"; break;
        case '$': quoted += "\\\\$"; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> desktop_entry(const DesktopApp& app, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_lines) {
    auto exe = desktop_exec_arg(app.exe.string());
    if (!exe) return unexpected("cannot write a launcher for " + app.exe.string() + ": " + exe.error());
    // The name is screened only for bytes below 0x20, so a newline in it cannot start a new key.
    for (char c : app.name) {
        if (static_cast<unsigned char>(c) < 0x20) return unexpected(std::string("invalid application name"));
    }
    std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + app.name + "\nExec=" + *exe;
    // Arguments are joined with single spaces exactly as given, and each extra line gets its own
    // trailing newline.
    for (const auto& a : args) out += " " + a;
    out += "\nTerminal=false\n";
    for (const auto& line : extra_lines) out += line + "\n";
    return out;
}

}  // namespace shell
