#include "src/library/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "shell/core/logging.hpp"
#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::system_category().message(err);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The last component of a path as Rust-like `file_stem` sees it: "." components are
// skipped, ".." and an empty path have no name; a name whose only dot is its first
// character keeps it.
std::string file_stem(const std::string& path) {
    std::string name;
    std::size_t end = path.size();
    for (;;) {
        while (end > 0 && path[end - 1] == '/') --end;
        if (end == 0) return {};
        const auto slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        name = path.substr(begin, end - begin);
        if (name != ".") break;
        end = begin;
    }
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

shell::Result<std::uint64_t, std::string> check_swf(const fs::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return shell::unexpected(errno_text(errno));
    unsigned char sig[3];
    std::size_t got = 0;
    while (got < 3) {
        const ssize_t n = ::read(file.fd, sig + got, 3 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return shell::unexpected(std::string("invalid-swf"));
        got += static_cast<std::size_t>(n);
    }
    if ((sig[0] != 'F' && sig[0] != 'C' && sig[0] != 'Z') || sig[1] != 'W' || sig[2] != 'S') {
        return shell::unexpected(std::string("invalid-swf"));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return shell::unexpected(errno_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxGameFileSize) return shell::unexpected(std::string("too-large"));
    return size;
}

std::string title_from_file_name(const std::string& path) {
    std::string stem = lossy_utf8(file_stem(path));
    for (char& c : stem) {
        if (c == '-' || c == '.' || c == '_') c = ' ';
    }
    std::string title = collapse_whitespace(stem);
    return title.empty() ? std::string("SWF") : title;
}

shell::Result<LibraryEntry, std::string> library_import(shell::AppHandle& app, const std::string& dir,
                                                        const std::string& path) {
    auto size = check_swf(fs::path(path));
    if (!size) return shell::unexpected(size.error());
    const std::string title = title_from_file_name(path);
    std::string slug = slugify(title);
    if (slug.empty()) slug = "swf";

    std::string id = "local-" + slug;
    auto taken = [&](const std::string& candidate) {
        std::error_code ec;
        return fs::exists(fs::path(dir) / candidate, ec);
    };
    for (std::uint32_t n = 2; taken(id); ++n) id = "local-" + slug + "-" + std::to_string(n);

    const fs::path folder = fs::path(dir) / id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return shell::unexpected(ec.message());
    auto discard = [&] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };

    fs::copy_file(fs::path(path), folder / "game.swf", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        discard();
        return shell::unexpected(ec.message());
    }

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    GameMeta meta{.id = id,
                  .source = "local",
                  .title = title,
                  .players = 1,
                  .size = *size,
                  .added_at = now.count() < 0
                                  ? 0
                                  : static_cast<std::uint64_t>(
                                        std::chrono::duration_cast<std::chrono::seconds>(now).count())};
    if (auto written = write_meta(folder, meta); !written) {
        discard();
        return shell::unexpected(written.error());
    }
    shell::logging::logger("tevrasol_lib::library")->info("imported {}", id);

    auto entry = load_game(app, folder);
    if (!entry) return shell::unexpected(std::string("invalid-swf"));
    return std::move(*entry);
}

}  // namespace tevrasol::library
