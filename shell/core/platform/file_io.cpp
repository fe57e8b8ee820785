/*
 * Reads and writes files with error values instead of exceptions; each Error carries the code, the
 * action and the path. Writes go through Writer. begin creates a uniquely named temporary file
 * beside the target, or opens the target itself when replacing it would cut hard links, lose its
 * owner or be refused. reserve and write fill the file, then commit flushes, closes and renames it
 * over the target, falling back to copying into the target. A Writer dropped before commit removes
 * its temporary file. Temporary names embed the process id, so remove_stale_temps can clear those
 * left by processes that no longer run.
 */
#include "shell/core/platform/file_io.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <utility>

#include "shell/core/base/utf8.hpp"
#include "shell/core/platform/file_io_platform.hpp"
#include "shell/core/platform/process.hpp"

namespace shell::file_io {
namespace fs = std::filesystem;

namespace {

// Supplies the error messages for this module's Errc values; any other value reads as unknown.
class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "file_io"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::not_regular_file:
                return "not a regular file";
            case Errc::too_large:
                return "larger than the allowed size";
        }
        return "unknown file error";
    }
};

using utf8::path_bytes;
using utf8::to_path;

// The folder of `path` for listing and creating names beside it.
fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    // A bare file name has an empty parent, and "." keeps listing and temporary names in the
    // current folder.
    return parent.empty() ? fs::path(".") : parent;
}

Error fail(std::error_code code, std::string_view what, fs::path path) {
    return Error{code, std::string(what), std::move(path)};
}

// Refusals that writing in place gets around: the folder takes no new file, or the name
// beside the target would be too long.
bool rename_refused(std::error_code code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code == std::errc::filename_too_long;
}

constexpr std::string_view kTempMark = ".tevrasol-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempRandomDigits = 8;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

const std::error_category& file_io_category() {
    static const Category category;
    return category;
}

std::error_code make_error_code(Errc e) {
    return {static_cast<int>(e), file_io_category()};
}

// Joins the parts that are present. For example, what "cannot open", path "a.txt" and a code give
// "cannot open a.txt: " followed by the code's message. With neither what nor path, only the
// message is left.
std::string Error::text() const {
    std::string text = what;
    if (!path.empty()) {
        if (!text.empty()) text += ' ';
        text += path_bytes(path);
    }
    if (text.empty()) return code.message();
    text += ": ";
    text += code.message();
    return text;
}

// ---- listing folders ----------------------------------------------------------------------

namespace {

// The walk below `folder`; `stopped` tells that `visit` ended it.
Res<void> walk(const fs::path& folder, const std::function<bool(const FolderEntry&)>& visit, bool recursive,
               bool& stopped) {
    std::error_code ec;
    // Error codes are used instead of exceptions: a failure to open or to advance ends the loop
    // and is reported once below.
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        FolderEntry entry{it->path(), fs::file_type::none, {}};
        // symlink_status does not follow links, so a link to a folder is visited but never
        // descended into. When the type cannot be read, the entry keeps type none together with
        // its error.
        const auto type = it->symlink_status(entry.type_error).type();
        if (!entry.type_error) entry.type = type;
        if (!visit(entry)) {
            stopped = true;
            return {};
        }
        if (recursive && entry.type == fs::file_type::directory) {
            // The first inner failure, or a stop requested by visit, ends every level above
            // without listing further.
            if (auto inner = walk(entry.path, visit, true, stopped); !inner || stopped) return inner;
        }
    }
    if (ec) return unexpected(fail(ec, "cannot list", folder));
    return {};
}

}  // namespace

Res<void> walk_folder(const fs::path& folder, const std::function<bool(const FolderEntry&)>& visit,
                      bool recursive) {
    bool stopped = false;
    return walk(folder, visit, recursive, stopped);
}

// ---- temporary names ----------------------------------------------------------------------

std::string temp_name(std::string_view target_name) {
    // The generator is seeded once per thread, so threads neither share nor lock a single
    // generator.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 20> pid{};
    const auto pid_end = std::to_chars(pid.data(), pid.data() + pid.size(), current_process_id()).ptr;
    std::uint64_t bits = random();
    // Appended piece by piece: a chain of operator+ here makes GCC 12 at -O3 warn wrongly
    // about overlapping copies.
    std::string name;
    name.reserve(1 + target_name.size() + kTempMark.size() + pid.size() + 1 + kTempRandomDigits +
                 kTempEnd.size());
    // For target "notes.txt" in process 4242, the name is ".notes.txt.tevrasol-4242-" followed by
    // eight hex digits and ".tmp". An empty target gives the short form, which starts with
    // "..tevrasol-".
    name.push_back('.');
    name.append(target_name);
    name.append(kTempMark);
    name.append(pid.data(), pid_end);
    name.push_back('-');
    // The low four bits go first, so the eight digits use 32 of the 64 random bits.
    for (std::size_t i = 0; i < kTempRandomDigits; ++i, bits >>= 4) name.push_back(kHex[bits & 0xF]);
    name.append(kTempEnd);
    return name;
}

std::optional<TempName> parse_temp_name(std::string_view name) {
    // The name is parsed from the end inward, undoing temp_name: first the ".tmp" ending, then
    // eight lower-case hex digits, a dash, the decimal process id and finally the mark.
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(kTempEnd)) return std::nullopt;
    std::string_view rest = name.substr(1, name.size() - 1 - kTempEnd.size());
    if (rest.size() < kTempRandomDigits + 1) return std::nullopt;
    const std::string_view random = rest.substr(rest.size() - kTempRandomDigits);
    if (!std::all_of(random.begin(), random.end(), is_lower_hex)) return std::nullopt;
    rest.remove_suffix(kTempRandomDigits);
    if (!rest.ends_with('-')) return std::nullopt;
    rest.remove_suffix(1);
    // rfind takes the last mark, so a target whose own name contains the mark still parses.
    const std::size_t mark = rest.rfind(kTempMark);
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(mark + kTempMark.size());
    // The decimal form this program writes: no sign, no leading zero, no zero process.
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    TempName parsed{rest.substr(0, mark), 0};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed.pid);
    // from_chars must consume every digit and fit the pid type, which also refuses values too
    // large for it.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return parsed;
}

bool is_stale_temp(std::string_view name) {
    const auto parsed = parse_temp_name(name);
    // This process's own temporaries are never stale; another process's count only once
    // platform::process_running reports that process gone.
    return parsed && parsed->pid != current_process_id() && !platform::process_running(parsed->pid);
}

namespace {

std::size_t remove_stale(const fs::path& folder, const std::optional<std::string>& target_name) {
    std::size_t removed = 0;
    // Best effort: what cannot be listed is left for the next write or sweep.
    (void)walk_folder(folder, [&](const FolderEntry& entry) {
        const std::string name = path_bytes(entry.path.filename());
        const auto parsed = parse_temp_name(name);
        // The short form ("..tevrasol-…") may belong to any file of the folder.
        if (!parsed || (target_name && !parsed->target.empty() && parsed->target != *target_name) ||
            !is_stale_temp(name))
            return true;
        // Folders and entries whose type could not be read are left alone. A failed removal is
        // neither counted nor reported.
        if (entry.type == fs::file_type::directory || entry.type_error) return true;
        std::error_code remove_ec;
        if (fs::remove(entry.path, remove_ec)) ++removed;
        return true;
    });
    return removed;
}

}  // namespace

std::size_t remove_stale_temps(const fs::path& target) {
    const fs::path name = target.filename();
    // A target ending in a separator has no file name, so there is nothing to match.
    if (name.empty()) return 0;
    return remove_stale(folder_of(target), path_bytes(name));
}

std::size_t remove_stale_temps_in(const fs::path& folder) {
    return remove_stale(folder, std::nullopt);
}

// ---- reading ------------------------------------------------------------------------------

Reader::Reader(Handle file, fs::path path, std::uint64_t size)
    : file_(std::move(file)), path_(std::move(path)), size_(size) {}

Reader::Reader(Reader&& other) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept = default;
Reader::~Reader() = default;

Res<Reader> Reader::open(const fs::path& file) {
    Handle native;
    std::uint64_t size = 0;
    if (auto ec = platform::open_read(file, native, size)) return unexpected(fail(ec, "cannot open", file));
    return Reader(std::move(native), file, size);
}

Res<Reader> Reader::open_in(const fs::path& folder, std::string_view name) {
    Handle native;
    std::uint64_t size = 0;
    const fs::path file = folder / to_path(name);
    if (auto ec = platform::open_read_in(folder, name, native, size))
        return unexpected(fail(ec, "cannot open", file));
    return Reader(std::move(native), file, size);
}

NativeFile Reader::release() {
    return file_.release();
}

Res<std::size_t> Reader::read(std::span<char> buffer) {
    std::size_t got = 0;
    // A got of zero means end of file, and read_to_end relies on that to stop.
    if (auto ec = platform::read(file_.get(), buffer.data(), buffer.size(), got)) {
        return unexpected(fail(ec, "cannot read", path_));
    }
    return got;
}

Reader Reader::adopt(NativeFile file, fs::path path, std::uint64_t size) {
    return Reader(Handle(file), std::move(path), size);
}

Res<void> Reader::read_to_end(std::string& out, std::uint64_t max_bytes) {
    // One byte beyond the size seen at opening tells whether the file grew meanwhile.
    out.resize(static_cast<std::size_t>(std::min(size_, max_bytes)) + 1);
    std::size_t used = 0;
    // The buffer grows only when it is full: to twice its size or 4096 bytes, whichever is larger,
    // but never past max_bytes + 1. One byte beyond the limit is then enough to detect an
    // oversized file.
    for (;;) {
        if (used == out.size()) {
            // Example: a 10-byte file with no limit gets an 11-byte buffer, reads 10 bytes, then
            // 0, and ends with 10 bytes. With a limit of 5, the buffer is 6 bytes, and filling it
            // gives 6 > 5, so the result is too_large.
            if (used > max_bytes) return unexpected(fail(Errc::too_large, "cannot read", path_));
            const std::uint64_t grown = std::max<std::uint64_t>(out.size() * 2, 4096);
            // max_bytes + 1 would wrap at UINT64_MAX, hence the separate case.
            out.resize(
                static_cast<std::size_t>(std::min(grown, max_bytes == UINT64_MAX ? grown : max_bytes + 1)));
        }
        auto got = read(std::span<char>(out.data() + used, out.size() - used));
        if (!got) return unexpected(std::move(got.error()));
        if (*got == 0) break;
        used += *got;
    }
    if (used > max_bytes) return unexpected(fail(Errc::too_large, "cannot read", path_));
    out.resize(used);
    return {};
}

namespace {

Res<std::string> read_all(Reader& reader, std::uint64_t limit) {
    std::string out;
    if (auto done = reader.read_to_end(out, limit); !done) return unexpected(std::move(done.error()));
    return out;
}

}  // namespace

Res<std::string> read_file(const fs::path& file, std::optional<std::uint64_t> max_bytes) {
    // The size is checked before the file is opened, so an oversized file is refused unread.
    platform::Info info;
    if (auto ec = platform::inspect(file, info)) return unexpected(fail(ec, "cannot open", file));
    // Only regular files are refused by size here. Other kinds, and files that grow after this
    // check, are still held to the limit while reading.
    if (max_bytes && info.regular && info.size > *max_bytes) {
        return unexpected(fail(Errc::too_large, "cannot read", file));
    }
    auto reader = Reader::open(file);
    if (!reader) return unexpected(std::move(reader.error()));
    return read_all(*reader, max_bytes.value_or(UINT64_MAX));
}

Res<std::string> read_file_in(const fs::path& folder, std::string_view name,
                              std::optional<std::uint64_t> max_bytes) {
    auto reader = Reader::open_in(folder, name);
    if (!reader) return unexpected(std::move(reader.error()));
    const fs::path file = folder / to_path(name);
    // Opening reads nothing: an oversized file is refused unread.
    if (max_bytes && reader->size() > *max_bytes)
        return unexpected(fail(Errc::too_large, "cannot read", file));
    return read_all(*reader, max_bytes.value_or(UINT64_MAX));
}

// ---- writing ------------------------------------------------------------------------------

Writer::Writer(Writer&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      in_place_(other.in_place_),
      fallback_(other.fallback_),
      written_(other.written_) {
    // The moved-from Writer keeps no path, so its destructor removes nothing that now belongs to
    // this one.
    other.path_.clear();
}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        // The temporary file this Writer held is removed before it takes over the other's.
        abandon();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        other.path_.clear();
        in_place_ = other.in_place_;
        fallback_ = other.fallback_;
        written_ = other.written_;
    }
    return *this;
}

Writer::~Writer() {
    abandon();
}

void Writer::abandon() {
    if (file_.is_open()) (void)file_.close();
    // When writing in place, path_ is the target itself, which must survive, so only a temporary
    // file is removed. Clearing path_ makes a second call do nothing.
    if (!in_place_ && !path_.empty()) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    path_.clear();
}

Res<Writer> Writer::begin(const fs::path& target, const WriteOptions& options) {
    fs::path file = target;
    std::error_code ec;
    // A symbolic link is resolved so that the file it points to is replaced and the link stays. If
    // resolving fails, the link path itself is used.
    if (options.follow_link && fs::is_symlink(file, ec)) {
        if (auto resolved = fs::canonical(file, ec); !ec) file = std::move(resolved);
    }
    const fs::path folder = folder_of(file);
    if (options.create_folders && file.has_parent_path()) {
        fs::create_directories(folder, ec);
        if (ec) return unexpected(fail(ec, "cannot create folder", folder));
    }
    // Leftover temporaries of this target from ended processes are cleared before a new one is
    // made.
    remove_stale_temps(file);

    platform::Info info;
    (void)platform::inspect(file, info);  // unknown: treated as a new file
    Writer w;
    w.target_ = file;
    w.fallback_ = options.in_place_fallback;
    auto in_place = [&]() -> Res<Writer> {
        w.in_place_ = true;
        w.path_ = file;
        // Not emptied: the old content stays until reserve() has made room for the new.
        if (auto open_ec = platform::open_in_place(file, w.file_, 0666, false))
            return unexpected(fail(open_ec, "cannot open", file));
        return std::move(w);
    };
    const bool existing = info.exists && info.regular;
    // A rename would cut the other links off the new content.
    if (w.fallback_ && existing && info.other_links) return in_place();

    std::optional<unsigned> mode = options.mode;
    // Without an explicit mode, the new file takes the existing file's mode. For a new target,
    // mode stays empty when passed to platform::create_new.
    if (!mode && existing) mode = info.mode;
    const std::string name = path_bytes(file.filename());
    // Starting from file_exists makes the loop run at least once.
    std::error_code create_ec = std::make_error_code(std::errc::file_exists);
    bool short_name = false;
    // Up to 16 names are tried. A clash draws fresh random digits, and filename_too_long switches
    // once to the short form. For example, a too-long name on attempt 0 leads to the short form on
    // attempt 1. A second too-long name, or any other error, ends the loop.
    for (int attempt = 0; attempt < 16 && (create_ec == std::errc::file_exists ||
                                           (create_ec == std::errc::filename_too_long && !short_name));
         ++attempt) {
        // A name too long for the temporary name beside it takes the short form.
        short_name = short_name || create_ec == std::errc::filename_too_long;
        w.path_ = folder / to_path(temp_name(short_name ? std::string_view() : std::string_view(name)));
        create_ec = platform::create_new(w.path_, mode, w.file_);
    }
    if (create_ec) {
        // path_ is cleared so abandon cannot remove a file this Writer did not create.
        w.path_.clear();
        if (w.fallback_ && rename_refused(create_ec)) return in_place();
        return unexpected(fail(create_ec, "cannot create temporary file in", folder));
    }
    // A file of another owner or group keeps them where the new file can be given them.
    if (w.fallback_ && existing && info.foreign_owner && !platform::adopt_owner(w.file_.get(), file)) {
        w.abandon();
        return in_place();
    }
    return w;
}

Res<void> Writer::reserve(std::uint64_t size) {
    // A temporary file starts empty, so only writing in place asks for room. replace_file asks
    // before writing any byte over the old content.
    if (!in_place_) return {};
    if (auto ec = platform::reserve(file_.get(), size)) return unexpected(fail(ec, "cannot write", path_));
    return {};
}

Res<void> Writer::write(std::string_view bytes) {
    if (auto ec = platform::write_all(file_.get(), bytes)) return unexpected(fail(ec, "cannot write", path_));
    // written_ becomes the new length, which commit uses to cut the old tail when writing in
    // place.
    written_ += bytes.size();
    return {};
}

Res<void> Writer::commit() {
    // Every failure below calls abandon before returning the error. abandon removes the temporary
    // file and leaves an in-place target alone.
    auto give_up = [this](std::error_code ec, std::string_view what, fs::path path) -> Res<void> {
        abandon();
        return unexpected(fail(ec, what, std::move(path)));
    };
    if (in_place_) {
        // Example: old content of 100 bytes overwritten with 60 new bytes is truncated to 60,
        // dropping the last 40 old bytes.
        if (auto ec = platform::truncate(file_.get(), written_)) return give_up(ec, "cannot write", path_);
    }
    if (auto ec = platform::flush(file_.get())) return give_up(ec, "cannot flush", path_);
    if (auto ec = file_.close()) return give_up(ec, "cannot close", path_);
    if (in_place_) {
        path_.clear();
        return {};
    }
    const auto rename_ec = platform::rename_over(path_, target_);
    if (!rename_ec) {
        // path_ is cleared so the destructor does not remove the file that now carries the
        // target's name.
        path_.clear();
        return {};
    }
    if (!fallback_ || !rename_refused(rename_ec)) return give_up(rename_ec, "cannot replace", target_);

    // The folder let the file be made but not renamed over the target (another user's file
    // in a shared folder): copy the finished content into the target itself.
    auto source = Reader::open(path_);
    if (!source) return give_up(source.error().code, "cannot read", path_);
    Handle out;
    if (auto ec = platform::open_in_place(target_, out, 0666, false))
        return give_up(ec, "cannot open", target_);
    if (auto ec = platform::reserve(out.get(), source->size())) {
        (void)out.close();
        return give_up(ec, "cannot write", target_);
    }
    // The copy runs in 64 KiB pieces. The first error stops it and wins over later ones, and a
    // failed close counts only when nothing failed before.
    std::array<char, 65536> buffer{};
    std::error_code copy_ec;
    for (;;) {
        auto got = source->read(buffer);
        if (!got) {
            copy_ec = got.error().code;
            break;
        }
        if (*got == 0) break;
        if ((copy_ec = platform::write_all(out.get(), std::string_view(buffer.data(), *got)))) break;
    }
    // Truncating to the source size drops any longer old content of the target.
    if (!copy_ec) copy_ec = platform::truncate(out.get(), source->size());
    if (!copy_ec) copy_ec = platform::flush(out.get());
    const auto close_ec = out.close();
    if (!copy_ec) copy_ec = close_ec;
    if (copy_ec) return give_up(copy_ec, "cannot write", target_);
    // The copy succeeded, so only the temporary file is left to remove.
    abandon();
    return {};
}

// ---- Output -------------------------------------------------------------------------------

Res<Output> Output::create(const fs::path& file, unsigned create_mode) {
    Handle native;
    // Writes straight into the file, with no temporary beside it, so after a failure the file
    // holds whatever was written so far.
    if (auto ec = platform::open_in_place(file, native, create_mode)) return unexpected(fail(ec, "cannot open", file));
    return Output(std::move(native), file);
}

Output::Output(Output&& other) noexcept = default;
Output& Output::operator=(Output&& other) noexcept = default;
Output::~Output() = default;

Res<void> Output::write(std::string_view bytes) {
    if (auto ec = platform::write_all(file_.get(), bytes)) return unexpected(fail(ec, "cannot write", path_));
    return {};
}

Res<void> Output::finish() {
    // A closed Output has nothing to finish, so a second call succeeds.
    if (!file_.is_open()) return {};
    // Some file systems (and special files) cannot flush; what was written still stands.
    if (auto ec = platform::flush(file_.get()); ec && ec != std::errc::invalid_argument) {
        (void)file_.close();
        return unexpected(fail(ec, "cannot flush", path_));
    }
    if (auto ec = file_.close()) return unexpected(fail(ec, "cannot close", path_));
    return {};
}

Res<void> replace_file(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    // On an early return, the Writer's destructor removes its temporary file. A failed replacement
    // therefore leaves the target as it was, unless the writing went in place.
    auto writer = Writer::begin(target, options);
    if (!writer) return unexpected(std::move(writer.error()));
    if (auto room = writer->reserve(bytes.size()); !room) return room;
    if (auto written = writer->write(bytes); !written) return written;
    return writer->commit();
}

}  // namespace shell::file_io
