#pragma once
// Game ids and the texts they are made from.
#include <filesystem>
#include <string>
#include <string_view>

namespace tevrasol::library {

// 1 to 120 characters, each "-", "a" to "z" or "0" to "9".
bool is_valid_id(std::string_view text);

// Lower-cases `text` (UTF-8; full Unicode mappings, independent of the locale), folds
// ç ğ ı ö ş ü to c g i o s u, keeps ASCII letters and digits, turns each run of anything
// else into one "-", trims "-" at both ends and keeps the first 60 characters. May be empty.
std::string slugify(std::string_view text);

// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The last component of `path` (a folder entry's name) as text, converted lossily.
std::string lossy_name(const std::filesystem::path& path);

// Splits at Unicode white space, drops empty pieces and joins the rest with one space.
std::string collapse_whitespace(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_chars(std::string_view text);

}  // namespace tevrasol::library
