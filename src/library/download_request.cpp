/*
 * Builds a DownloadRequest from JSON by handing jr::record a table of seven field readers, each of
 * which checks one value and assigns it to one member.
 */
#include <array>

#include "src/library/download.hpp"

namespace tevrasol::library {
namespace jr = shell::json_read;
using json = nlohmann::json;

namespace {

// Players must fit an 8-bit unsigned integer; 0 is accepted here, and download_game stores it as
// 1.
std::string read_players(DownloadRequest& r, const json& v) {
    return jr::assign(r.players, jr::integer<std::uint8_t>(v, "u8"));
}

// The flag is true for the four members that have no optional type (slug, title, players, fileUrl)
// and false for the three read with optional readers.
const std::array<jr::Field<DownloadRequest>, 7> kFields{{
    {"slug", true, [](DownloadRequest& r, const json& v) { return jr::assign(r.slug, jr::string(v)); }},
    {"title", true, [](DownloadRequest& r, const json& v) { return jr::assign(r.title, jr::string(v)); }},
    {"description", false,
     [](DownloadRequest& r, const json& v) { return jr::assign(r.description, jr::optional_string(v)); }},
    {"category", false,
     [](DownloadRequest& r, const json& v) { return jr::assign(r.category, read_optional_category(v)); }},
    {"players", true, read_players},
    {"fileUrl", true, [](DownloadRequest& r, const json& v) { return jr::assign(r.file_url, jr::string(v)); }},
    {"thumbnailUrl", false,
     [](DownloadRequest& r, const json& v) { return jr::assign(r.thumbnail_url, jr::optional_string(v)); }},
}};

}  // namespace

// Delegates to jr::record with the table above.
jr::R<DownloadRequest> read_download_request(const json& value) {
    return jr::record(value, "DownloadRequest", kFields);
}

}  // namespace tevrasol::library
