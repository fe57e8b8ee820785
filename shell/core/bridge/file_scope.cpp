#include "shell/core/bridge/file_scope.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <type_traits>
#include <system_error>
#include <utility>

#include "shell/core/base/hex.hpp"
#include "shell/core/base/path_text.hpp"
#include "shell/core/base/utf8.hpp"

namespace shell {
namespace fs = std::filesystem;

namespace {

// The folder as it is on disk (links resolved) when it exists, else its normal form.
fs::path normal_dir(const fs::path& dir) {
    std::error_code ec;
    auto canonical = fs::canonical(dir, ec);
    if (!ec) return canonical;
    return dir.lexically_normal();
}

// Appends a folder's name (UTF-8) to a native path text; false when it holds a separator.
template <class Native>
bool append_name(Native& out, const std::string& name) {
    if constexpr (std::is_same_v<Native, std::string>) {
        out += name;  // the name's bytes are the path's bytes
        return true;
    } else {
        const Native native = utf8::to_path(name).native();
        if (native.find(fs::path::preferred_separator) != Native::npos) return false;
        out += native;
        return true;
    }
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

void FileScope::allow_directory(const fs::path& dir) {
    if (!dir.is_absolute()) return;
    auto normal = normal_dir(dir);
    while (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    std::lock_guard lock(mutex_);
    allowed_.insert(normal.native());
}

void FileScope::allow_subfolders(const fs::path& parent, const std::vector<std::string>& names) {
    if (!parent.is_absolute() || names.empty()) return;
    auto normal = normal_dir(parent);
    while (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    // A real folder directly inside the resolved parent is already in its resolved form.
    using Native = fs::path::string_type;
    constexpr auto kSeparator = fs::path::preferred_separator;
    Native base = normal.native();
    if (base.empty() || base.back() != kSeparator) base.push_back(kSeparator);
    // A listing allows the same folders again and again: each path is built in one buffer
    // and copied only when it is new.
    Native dir;
    std::lock_guard lock(mutex_);
    for (const auto& name : names) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        dir.assign(base);
        if (append_name(dir, name) && !allowed_.contains(dir)) allowed_.insert(dir);
    }
}

bool FileScope::is_allowed_dir(const fs::path& canonical_dir) const {
    std::lock_guard lock(mutex_);
    return allowed_.contains(canonical_dir.native());
}

Result<fs::path> FileScope::resolve(std::string_view url_path) const {
    if (url_path.empty() || url_path.front() != '/') return unexpected(std::string("not an absolute path"));
    fs::path path("/");
    std::size_t start = 1;
    while (start <= url_path.size()) {
        std::size_t end = url_path.find('/', start);
        if (end == std::string_view::npos) end = url_path.size();
        auto segment = percent_decode(url_path.substr(start, end - start));
        if (!segment) return unexpected(std::string("malformed escape"));
        // An encoded separator is refused too: each segment is one name.
        auto name = file_name_from_text(*segment);
        if (!name || segment->find('\\') != std::string::npos) return unexpected(std::string("path not allowed"));
        path /= *name;
        start = end + 1;
    }
    std::error_code ec;
    // Both the folder named in the URL and the folder the file really lies in must be allowed:
    // a link inside an allowed folder cannot lead out of it, and a link elsewhere cannot
    // lead in.
    auto named_dir = fs::canonical(path.parent_path(), ec);
    if (ec || !is_allowed_dir(named_dir)) return unexpected(std::string("path not allowed"));
    auto target = fs::canonical(path, ec);
    if (ec) return unexpected(std::string("not found"));
    if (!is_allowed_dir(target.parent_path())) return unexpected(std::string("path not allowed"));
    if (!fs::is_regular_file(target, ec)) return unexpected(std::string("not found"));
    return target;
}

std::string content_type_for(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".png", "image/png"},         {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".webp", "image/webp"},      {".avif", "image/avif"},
        {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},     {".bmp", "image/bmp"},
        {".swf", "application/x-shockwave-flash"}, {".json", "application/json"}, {".txt", "text/plain"},
        {".html", "text/html"},        {".js", "text/javascript"},   {".css", "text/css"},
        {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},
    }};
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : types) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace shell
