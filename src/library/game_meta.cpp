#include "src/library/game_meta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace {

namespace jr = shell::json_read;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::array<jr::Field<Category>, 2> kCategoryFields{{
    {"slug", true, [](Category& c, const json& v) { return jr::assign(c.slug, jr::string(v)); }},
    {"name", true, [](Category& c, const json& v) { return jr::assign(c.name, jr::string(v)); }},
}};

constexpr std::array<jr::Field<GameMeta>, 13> kMetaFields{{
    {"id", true, [](GameMeta& m, const json& v) { return jr::assign(m.id, jr::string(v)); }},
    {"source", true, [](GameMeta& m, const json& v) { return jr::assign(m.source, jr::string(v)); }},
    {"title", true, [](GameMeta& m, const json& v) { return jr::assign(m.title, jr::string(v)); }},
    {"slug", false, [](GameMeta& m, const json& v) { return jr::assign(m.slug, jr::optional_string(v)); }},
    {"description", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.description, jr::optional_string(v)); }},
    {"category", false, [](GameMeta& m, const json& v) { return jr::assign(m.category, read_optional_category(v)); }},
    {"players", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.players, jr::integer<std::uint8_t>(v, "u8")); }},
    {"cover", false, [](GameMeta& m, const json& v) { return jr::assign(m.cover, jr::optional_string(v)); }},
    {"thumbnailUrl", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.thumbnail_url, jr::optional_string(v)); }},
    {"fileUrl", false, [](GameMeta& m, const json& v) { return jr::assign(m.file_url, jr::optional_string(v)); }},
    {"favorite", false, [](GameMeta& m, const json& v) { return jr::assign(m.favorite, jr::boolean(v)); }},
    {"size", false, [](GameMeta& m, const json& v) { return jr::assign(m.size, jr::integer<std::uint64_t>(v, "u64")); }},
    {"addedAt", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.added_at, jr::integer<std::uint64_t>(v, "u64")); }},
}};

bool is_meta_key(std::string_view key) {
    for (const auto& f : kMetaFields) {
        if (f.key == key) return true;
    }
    return false;
}

// Builds the parsed value like nlohmann's DOM parser and notes a key of the record (or of
// its category) that appears twice in one object; repeats inside skipped values don't count.
class StrictSax {
public:
    explicit StrictSax(json& root) : dom_(root, false) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string& s) { return value() && dom_.number_float(v, s); }
    bool string(std::string& v) { return value() && dom_.string(v); }
    bool binary(json::binary_t& v) { return value() && dom_.binary(v); }
    bool start_object(std::size_t n) {
        const Role role = child_role();
        value();
        frames_.push_back(Frame{true, role, {}, 0, {}});
        return dom_.start_object(n);
    }
    bool key(std::string& k) {
        Frame& f = frames_.back();
        f.key = k;
        const bool known = (f.role == Role::Record && is_meta_key(k)) ||
                           (f.role == Role::Category && (k == "slug" || k == "name"));
        if (known && !f.seen.insert(k).second) duplicate_ = "duplicate field `" + k + "`";
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        const Role role = child_role();
        value();
        frames_.push_back(Frame{false, role, {}, 0, {}});
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return dom_.parse_error(pos, token, ex);
    }

    const std::string& duplicate() const { return duplicate_; }
    const std::string& error() const { return error_; }

private:
    enum class Role { Other, Record, Category };
    struct Frame {
        bool object;
        Role role;
        std::string key;
        std::size_t next_index;
        std::set<std::string, std::less<>> seen;
    };

    // The role of a container that starts now, from where it stands in its parent.
    Role child_role() const {
        if (frames_.empty()) return Role::Record;
        const Frame& parent = frames_.back();
        if (parent.role != Role::Record) return Role::Other;
        if (parent.object) return parent.key == "category" ? Role::Category : Role::Other;
        return parent.next_index == 5 ? Role::Category : Role::Other;
    }
    // Counts array elements.
    bool value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().next_index;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::vector<Frame> frames_;
    std::string duplicate_;
    std::string error_;
};

ojson category_json(const std::optional<Category>& c) {
    if (!c) return nullptr;
    ojson o = ojson::object();
    o["slug"] = c->slug;
    o["name"] = c->name;
    return o;
}

ojson opt(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

void put_meta(ojson& o, const GameMeta& m) {
    o["id"] = m.id;
    o["source"] = m.source;
    o["title"] = m.title;
    o["slug"] = opt(m.slug);
    o["description"] = opt(m.description);
    o["category"] = category_json(m.category);
    o["players"] = m.players;
    o["cover"] = opt(m.cover);
    o["thumbnailUrl"] = opt(m.thumbnail_url);
    o["fileUrl"] = opt(m.file_url);
    o["favorite"] = m.favorite;
    o["size"] = m.size;
    o["addedAt"] = m.added_at;
}

std::string errno_text(int err) { return std::system_category().message(err); }

// Whole-file read; nothing on any failure.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Exists (links followed) and is not a folder.
bool names_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A cover is a file directly inside the game folder: one plain name.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

jr::R<Category> read_category(const json& value) { return jr::record(value, "Category", kCategoryFields, 2); }

jr::R<std::optional<Category>> read_optional_category(const json& value) {
    if (value.is_null()) return std::optional<Category>{};
    auto c = read_category(value);
    if (!c) return shell::unexpected(std::move(c.error()));
    return std::optional<Category>{std::move(*c)};
}

jr::R<GameMeta> read_game_meta(const json& value) { return jr::record(value, "GameMeta", kMetaFields, 3); }

jr::R<GameMeta> parse_game_meta(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return shell::unexpected(std::string("expected value at line 1 column 1"));
    json root;
    StrictSax sax(root);
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
    if (!ok) return shell::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    if (!sax.duplicate().empty()) return shell::unexpected(sax.duplicate());
    return read_game_meta(root);
}

shell::Result<std::string, std::string> game_json_bytes(const GameMeta& meta) {
    ojson o = ojson::object();
    put_meta(o, meta);
    try {
        return o.dump(2);
    } catch (const ojson::exception& e) {
        return shell::unexpected(std::string(e.what()));
    }
}

shell::Result<void, std::string> write_meta(const std::filesystem::path& folder, const GameMeta& meta) {
    auto bytes = game_json_bytes(meta);
    if (!bytes) return shell::unexpected(std::move(bytes.error()));

    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / (".game.json." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." +
                         std::to_string(stamp) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return shell::unexpected(errno_text(errno));
    }
    if (fd < 0) return shell::unexpected(errno_text(EEXIST));

    auto fail = [&](int err) -> shell::Result<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return shell::unexpected(errno_text(err));
    };
    const std::string& data = *bytes;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return shell::unexpected(errno_text(err));
    }
    if (::rename(temp.c_str(), (folder / "game.json").c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return shell::unexpected(errno_text(err));
    }
    return {};
}

std::optional<LibraryEntry> load_game(shell::AppHandle& app, const std::filesystem::path& folder) {
    auto text = read_file(folder / "game.json");
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto meta = parse_game_meta(*text);
    if (!meta) return std::nullopt;
    auto swf = folder / "game.swf";
    if (!names_file(swf)) return std::nullopt;
    auto name = folder.filename();
    if (name.empty()) name = folder.parent_path().filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    meta->id = lossy_utf8(name.native());

    LibraryEntry entry{std::move(*meta), std::move(swf), std::nullopt};
    if (entry.meta.cover && is_plain_file_name(*entry.meta.cover)) {
        auto cover = folder / *entry.meta.cover;
        if (names_file(cover)) entry.cover_path = std::move(cover);
    }
    app.allow_directory(folder);
    return entry;
}

nlohmann::ordered_json entry_to_json(const LibraryEntry& entry) {
    ojson o = ojson::object();
    put_meta(o, entry.meta);
    o["swfPath"] = entry.swf_path.string();
    o["coverPath"] = entry.cover_path ? ojson(entry.cover_path->string()) : ojson(nullptr);
    return o;
}

shell::Result<std::string, std::string> entry_json(const LibraryEntry& entry) {
    try {
        return entry_to_json(entry).dump();
    } catch (const ojson::exception& e) {
        return shell::unexpected("JSON error: " + std::string(e.what()));
    }
}

shell::Result<std::string, std::string> entries_json(const std::vector<LibraryEntry>& entries) {
    try {
        std::string out = "[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i != 0) out += ',';
            out += entry_to_json(entries[i]).dump();
        }
        out += ']';
        return out;
    } catch (const ojson::exception& e) {
        return shell::unexpected("JSON error: " + std::string(e.what()));
    }
}

}  // namespace tevrasol::library
