/*
 * Reads, checks and writes the game record `game.json`, and writes the JSON that listings answer
 * for a game. Reading goes from read_game_record (size, UTF-8) to parse_game_meta, whose StrictSax
 * builds the same value nlohmann's parser would while catching repeated keys, to read_game_meta,
 * which maps keys through the kMetaFields table. The file is written by put_meta on an
 * ordered_json (indented), while listings use a hand-written compact appender that stops short of
 * nlohmann and falls back to writer_error for the error text. is_game_folder and load_game decide
 * which folders count as games and expose their files to the shell.
 */
#include "src/library/game_meta.hpp"

#include <array>
#include <system_error>

#include "shell/core/platform/file_io.hpp"
#include "shell/core/base/utf8.hpp"
#include "src/library/ids.hpp"

namespace tevrasol::library {
namespace {

namespace jr = shell::json_read;
namespace utf8 = shell::utf8;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Both keys are required; 2 is the fewest values of the array form.
constexpr std::array<jr::Field<Category>, 2> kCategoryFields{{
    {"slug", true, [](Category& c, const json& v) { return jr::assign(c.slug, jr::string(v)); }},
    {"name", true, [](Category& c, const json& v) { return jr::assign(c.name, jr::string(v)); }},
}};

// The index of each entry is its position in the array form and its bit in key_bit; "category"
// must stay at index 5, which child_role relies on. Only the first three keys are required; an
// absent key keeps the GameMeta default.
constexpr std::array<jr::Field<GameMeta>, 13> kMetaFields{{
    {"id", true, [](GameMeta& m, const json& v) { return jr::assign(m.id, jr::string(v)); }},
    {"source", true, [](GameMeta& m, const json& v) { return jr::assign(m.source, jr::string(v)); }},
    {"title", true, [](GameMeta& m, const json& v) { return jr::assign(m.title, jr::string(v)); }},
    {"slug", false, [](GameMeta& m, const json& v) { return jr::assign(m.slug, jr::optional_string(v)); }},
    {"description", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.description, jr::optional_string(v)); }},
    {"category", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.category, read_optional_category(v)); }},
    {"players", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.players, jr::integer<std::uint8_t>(v, "u8")); }},
    {"cover", false, [](GameMeta& m, const json& v) { return jr::assign(m.cover, jr::optional_string(v)); }},
    {"thumbnailUrl", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.thumbnail_url, jr::optional_string(v)); }},
    {"fileUrl", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.file_url, jr::optional_string(v)); }},
    {"favorite", false, [](GameMeta& m, const json& v) { return jr::assign(m.favorite, jr::boolean(v)); }},
    {"size", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.size, jr::integer<std::uint64_t>(v, "u64")); }},
    {"addedAt", false,
     [](GameMeta& m, const json& v) { return jr::assign(m.added_at, jr::integer<std::uint64_t>(v, "u64")); }},
}};

// The bit of a key of the record (or of its category), 0 for other keys.
std::uint32_t key_bit(std::string_view key, bool category) {
    // For the record, a key's bit is its index in kMetaFields, e.g. "title" at index 2 gives 4;
    // all 13 fit in 32 bits. Unknown keys give 0 and so can never be flagged as repeated.
    if (category) return key == "slug" ? 1u : key == "name" ? 2u : 0u;
    for (std::size_t i = 0; i < kMetaFields.size(); ++i) {
        if (kMetaFields[i].key == key) return 1u << i;
    }
    return 0;
}

// Builds the parsed value like nlohmann's DOM parser and notes a key of the record (or of
// its category) that appears twice in one object; repeats inside skipped values don't count.
class StrictSax {
public:
    // false turns off the DOM parser's exceptions, so a syntax error comes back through
    // parse_error and a false result instead of a throw.
    explicit StrictSax(json& root) : dom_(root, false) {}

    // Each value handler first lets value() count the element in an enclosing array, then forwards
    // to the DOM parser.
    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string& s) {
        return value() && dom_.number_float(v, s);
    }
    bool string(std::string& v) { return value() && dom_.string(v); }
    bool binary(json::binary_t& v) { return value() && dom_.binary(v); }
    bool start_object(std::size_t n) {
        // The role is taken before value() counts this container, so next_index is still its own
        // index in a parent array.
        const Role role = child_role();
        value();
        frames_.push_back(Frame{true, role, {}, 0, 0});
        return dom_.start_object(n);
    }
    bool key(std::string& k) {
        Frame& f = frames_.back();
        f.key = k;
        if (f.role != Role::Other) {
            const std::uint32_t bit = key_bit(k, f.role == Role::Category);
            // Parsing goes on after a repeat; each repeat overwrites the text, so the last one
            // seen is named.
            if ((f.seen & bit) != 0) duplicate_ = "duplicate field `" + k + "`";
            f.seen |= bit;
        }
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        const Role role = child_role();
        value();
        frames_.push_back(Frame{false, role, {}, 0, 0});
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
    // Only the root container is a Record, and only its "category" value (or element 5 of an array
    // root) is a Category; everything deeper is Other and goes unchecked.
    enum class Role { Other, Record, Category };
    struct Frame {
        bool object;
        Role role;
        std::string key;
        // Elements of an array counted so far; unused for objects, where `key` holds the last key
        // seen instead.
        std::size_t next_index;
        // Bits from key_bit of the keys this object has had.
        std::uint32_t seen;
    };

    // The role of a container that starts now, from where it stands in its parent.
    Role child_role() const {
        // The root container is the record, whether it is an object or an array.
        if (frames_.empty()) return Role::Record;
        const Frame& parent = frames_.back();
        if (parent.role != Role::Record) return Role::Other;
        if (parent.object) return parent.key == "category" ? Role::Category : Role::Other;
        return parent.next_index == 5 ? Role::Category : Role::Other;
    }
    // Counts array elements.
    bool value() {
        // A value directly at the root has no frame and counts nothing.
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

ojson opt(const std::optional<std::string>& s) {
    return s ? ojson(*s) : ojson(nullptr);
}

// Insertion order is output order with ordered_json, matching kMetaFields; absent optionals are
// written as null, so all 13 keys are always present.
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

// A regular file, not a link.
bool names_file(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a regular file is refused.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

// A cover is a file directly inside the game folder: one plain name, without the separators
// and drive colon of any platform.
bool is_plain_file_name(std::string_view name) {
    // The length 4 keeps the NUL byte in the set, which a plain literal would end at. "." and ".."
    // are refused because they name the folder itself or its parent; "covers/a.png" and "C:a.png"
    // are refused too.
    constexpr std::string_view kRefused("/\\:\0", 4);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kRefused) == std::string_view::npos;
}

jr::R<Category> read_category(const json& value) {
    return jr::record(value, "Category", kCategoryFields, 2);
}

jr::R<std::optional<Category>> read_optional_category(const json& value) {
    if (value.is_null()) return std::optional<Category>{};
    auto c = read_category(value);
    if (!c) return shell::unexpected(std::move(c.error()));
    return std::optional<Category>{std::move(*c)};
}

jr::R<GameMeta> read_game_meta(const json& value) {
    return jr::record(value, "GameMeta", kMetaFields, 3);
}

jr::R<GameMeta> parse_game_meta(std::string_view text) {
    // A leading UTF-8 byte-order mark is refused with a message in the parser's own form for the
    // first position.
    if (text.starts_with("\xEF\xBB\xBF"))
        return shell::unexpected(std::string("expected value at line 1 column 1"));
    json root;
    StrictSax sax(root);
    // strict = true makes trailing non-space text an error; false leaves comments unaccepted.
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
    if (!ok) return shell::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    // A parse error is reported ahead of a repeated key; a repeat is only reported for text that
    // parses.
    if (!sax.duplicate().empty()) return shell::unexpected(sax.duplicate());
    return read_game_meta(root);
}

shell::Result<std::string, std::string> game_json_bytes(const GameMeta& meta) {
    ojson o = ojson::object();
    put_meta(o, meta);
    try {
        // dump throws on a string that is not valid UTF-8; that is the only failure caught here.
        return o.dump(2);
    } catch (const ojson::exception& e) {
        return shell::unexpected(std::string(e.what()));
    }
}

shell::Result<void, std::string> write_meta(const std::filesystem::path& folder, const GameMeta& meta) {
    auto bytes = game_json_bytes(meta);
    if (!bytes) return shell::unexpected(std::move(bytes.error()));
    if (auto written = shell::file_io::replace_file(folder / "game.json", *bytes); !written) {
        // Only the system's message is returned, without the file's path.
        return shell::unexpected(written.error().code.message());
    }
    return {};
}

shell::Result<GameMeta, std::string> read_game_record(const std::filesystem::path& folder) {
    auto text = shell::file_io::read_file_in(folder, "game.json", kMaxGameJsonBytes);
    if (!text) return shell::unexpected(text.error().text());
    const std::string where = utf8::path_bytes(folder / "game.json");
    // UTF-8 is checked before parsing so such a file fails with this message naming the file.
    if (!shell::utf8::valid(*text)) return shell::unexpected(where + ": not UTF-8 text");
    auto meta = parse_game_meta(*text);
    if (!meta) return shell::unexpected(where + ": " + meta.error());
    return std::move(*meta);
}

bool is_game_folder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
    // The name must be the folder's own spelling, not one a case-insensitive file system
    // resolves to another folder.
    const fs::path name = folder.filename();
    bool listed = false;
    (void)shell::file_io::walk_folder(folder.parent_path().empty() ? fs::path(".") : folder.parent_path(),
                                      [&](const shell::file_io::FolderEntry& entry) {
                                          // Paths compare by their exact spelling; the walk stops
                                          // at the first match.
                                          listed = entry.path.filename() == name;
                                          return !listed;
                                      });
    return listed && read_game_record(folder).has_value();
}

std::optional<LibraryEntry> load_game(shell::AppHandle& app, const std::filesystem::path& folder) {
    auto meta = read_game_record(folder);
    if (!meta) return std::nullopt;
    auto swf = folder / "game.swf";
    if (!names_file(swf)) return std::nullopt;
    auto name = folder.filename();
    // A folder written with a trailing separator, "games/tetris/", has an empty filename, so its
    // parent's "tetris" is used.
    if (name.empty()) name = folder.parent_path().filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // The id stored in the file is ignored; the folder name always wins.
    meta->id = lossy_utf8(utf8::path_bytes(name));

    LibraryEntry entry{std::move(*meta), std::move(swf), std::nullopt};
    if (entry.meta.cover && is_plain_file_name(*entry.meta.cover)) {
        auto cover = folder / *entry.meta.cover;
        // A cover that is not a plain name or not a regular file leaves cover_path empty while
        // meta.cover keeps its text.
        if (names_file(cover)) entry.cover_path = std::move(cover);
    }
    // Reached only once every check has passed, so only loadable game folders are allowed.
    app.allow_directory(folder);
    return entry;
}

nlohmann::ordered_json entry_to_json(const LibraryEntry& entry) {
    ojson o = ojson::object();
    put_meta(o, entry.meta);
    o["swfPath"] = utf8::path_bytes(entry.swf_path);
    o["coverPath"] = entry.cover_path ? ojson(utf8::path_bytes(*entry.cover_path)) : ojson(nullptr);
    return o;
}

bool append_json_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Unchanged bytes are copied in runs, flushed only before a byte that needs escaping.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const auto d = utf8::decode(s, i);
            if (!d.valid) return false;
            i += d.len;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(s.substr(run, i - run));
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        run = ++i;
    }
    out.append(s.substr(run));
    return true;
}

namespace {

// Appends `s` as a JSON string; false when `s` is not UTF-8.
bool append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    if (!append_json_escaped(out, s)) return false;
    out.push_back('"');
    return true;
}

bool append_opt(std::string& out, const std::optional<std::string>& s) {
    if (!s) {
        out += "null";
        return true;
    }
    return append_string(out, *s);
}

}  // namespace

bool append_record_keys(std::string& out, const GameMeta& m) {
    // &= keeps writing after a failed text, so the output always has the full shape and the result
    // only reports whether it is valid.
    bool ok = true;
    out += "{\"id\":";
    ok &= append_string(out, m.id);
    out += ",\"source\":";
    ok &= append_string(out, m.source);
    out += ",\"title\":";
    ok &= append_string(out, m.title);
    out += ",\"slug\":";
    ok &= append_opt(out, m.slug);
    out += ",\"description\":";
    ok &= append_opt(out, m.description);
    out += ",\"category\":";
    if (m.category) {
        out += "{\"slug\":";
        ok &= append_string(out, m.category->slug);
        out += ",\"name\":";
        ok &= append_string(out, m.category->name);
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"players\":";
    // to_string takes players as an integer, so the number is written in digits rather than as a
    // character.
    out += std::to_string(m.players);
    out += ",\"cover\":";
    ok &= append_opt(out, m.cover);
    out += ",\"thumbnailUrl\":";
    ok &= append_opt(out, m.thumbnail_url);
    out += ",\"fileUrl\":";
    ok &= append_opt(out, m.file_url);
    out += m.favorite ? ",\"favorite\":true" : ",\"favorite\":false";
    out += ",\"size\":";
    out += std::to_string(m.size);
    out += ",\"addedAt\":";
    out += std::to_string(m.added_at);
    return ok;
}

namespace {

// The compact object of an entry; false when a text is not UTF-8.
bool append_entry(std::string& out, const LibraryEntry& e) {
    bool ok = append_record_keys(out, e.meta);
    out += ",\"swfPath\":";
    ok &= append_string(out, utf8::path_bytes(e.swf_path));
    out += ",\"coverPath\":";
    if (e.cover_path) {
        ok &= append_string(out, utf8::path_bytes(*e.cover_path));
    } else {
        out += "null";
    }
    out += "}";
    return ok;
}

}  // namespace

std::string writer_error(const LibraryEntry& entry) {
    try {
        (void)entry_to_json(entry).dump();
    } catch (const ojson::exception& e) {
        return "JSON error: " + std::string(e.what());
    }
    // The text used when nlohmann's writer accepts what the hand-written check refused.
    return "JSON error: invalid UTF-8";
}

shell::Result<std::string, std::string> entry_json(const LibraryEntry& entry) {
    std::string out;
    if (!append_entry(out, entry)) return shell::unexpected(writer_error(entry));
    return out;
}

shell::Result<std::string, std::string> entries_json(const std::vector<LibraryEntry>& entries) {
    std::string out;
    // The reservation is only a size hint; the first entry that fails ends the list and the
    // partial text is dropped.
    out.reserve(entries.size() * 512 + 2);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ',';
        if (!append_entry(out, entries[i])) return shell::unexpected(writer_error(entries[i]));
    }
    out += ']';
    return out;
}

}  // namespace tevrasol::library
