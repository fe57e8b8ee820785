#include "src/support/saves.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "shell/core/logging.hpp"

namespace tevrasol::support {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

auto log() { return shell::logging::logger("tevrasol_lib::support"); }

// The last component of a path, ignoring empty and "." components; empty when there is none.
std::string_view last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    return last;
}

bool is_json_extension(std::string_view name) {
    if (name.empty() || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "json"[i]) return false;
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the error of close, if any.
    int close() {
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all bytes, repeating interrupted and partial writes; 0 or the errno.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A new file beside `target`, created exclusively; the fd and its path, or the errno.
shell::Result<std::pair<int, fs::path>, int> create_temp_beside(const fs::path& target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const fs::path folder = target.parent_path();
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap on
    // `"." + std::string`.
    std::string base = target.filename().string();
    base.insert(0, 1, '.');
    base += ".tmp-";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = base;
        name += std::to_string(random() % 1'000'000'000);
        const fs::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{fd, candidate};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

}  // namespace

shell::Result<fs::path> ensure_json_path(std::string_view path) {
    if (!is_json_extension(last_component(path))) return shell::unexpected(std::string("invalid-path"));
    return fs::path(path);
}

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto fail = [&](std::size_t valid_up_to, std::optional<int> error_len) {
        if (error_len) {
            return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
                   std::to_string(valid_up_to);
        }
        return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        int width = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            width = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return fail(start, 1);
        }
        for (int k = 1; k < width; ++k) {
            if (start + static_cast<std::size_t>(k) >= n) return fail(start, std::nullopt);
            const unsigned char c = s[start + static_cast<std::size_t>(k)];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : cont(c);
            if (!ok) return fail(start, k);
        }
        i = start + static_cast<std::size_t>(width);
    }
    return std::nullopt;
}

shell::Result<void> saves_export(std::string_view path_text, std::string_view contents) {
    auto checked = ensure_json_path(path_text);
    if (!checked) return shell::unexpected(checked.error());
    fs::path target = *checked;

    // Write through a link to the file it names, as an in-place write would.
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        if (auto resolved = fs::canonical(target, ec); !ec) target = resolved;
    }
    struct stat existing {};
    const bool had_file = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    auto temp = create_temp_beside(target);
    if (!temp) return shell::unexpected(errno_text(temp.error()));
    Fd fd(temp->first);
    const fs::path& temp_path = temp->second;
    auto abandon = [&](int err) {
        ::unlink(temp_path.c_str());
        return shell::unexpected(errno_text(err));
    };
    if (int err = write_all(fd.get(), contents)) return abandon(err);
    if (had_file) (void)::fchmod(fd.get(), existing.st_mode & 07777);
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (int err = fd.close()) return abandon(err);
    if (::rename(temp_path.c_str(), target.c_str()) != 0) return abandon(errno);

    log()->info("saves exported to {}", path_text);
    return {};
}

shell::Result<std::string> saves_import(std::string_view path_text) {
    auto checked = ensure_json_path(path_text);
    if (!checked) return shell::unexpected(checked.error());
    const fs::path& path = *checked;

    struct stat meta {};
    if (::stat(path.c_str(), &meta) != 0) return shell::unexpected(errno_text(errno));
    if (static_cast<std::uintmax_t>(meta.st_size) > kMaxSavesBytes) return shell::unexpected(std::string("too-large"));

    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return shell::unexpected(errno_text(errno));
    // Read what is there now, but never more than the limit even if the file grew meanwhile.
    std::string text;
    text.reserve(static_cast<std::size_t>(meta.st_size) + 1);
    text.resize(static_cast<std::size_t>(meta.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > kMaxSavesBytes) return shell::unexpected(std::string("too-large"));
            text.resize(std::min<std::size_t>(std::max<std::size_t>(text.size() * 2, 4096), kMaxSavesBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::unexpected(errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxSavesBytes) return shell::unexpected(std::string("too-large"));
    text.resize(got);
    if (auto err = utf8_error(text)) return shell::unexpected(*err);

    log()->info("saves imported from {}", path_text);
    return text;
}

shell::Result<void> open_log_folder(shell::AppHandle& app) {
    const fs::path dir = app.app_log_dir();
    if (dir.empty()) return shell::unexpected(std::string("the log folder is unknown"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return shell::unexpected(ec.message());
    return app.open_path(dir);
}

}  // namespace tevrasol::support
