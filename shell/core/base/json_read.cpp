/*
 * Reads JSON scalars strictly and words their errors. describe names a value by its type and, for
 * scalars, its text; invalid_type builds the one error sentence that string, boolean and
 * optional_string return when the value has another type.
 */
#include "shell/core/base/json_read.hpp"

namespace shell::json_read {

std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // error_handler_t::replace keeps a string holding ill-formed UTF-8 from throwing while it is
    // quoted for the message, so describe does not fail on a bad string.
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

R<std::string> string(const json& value) {
    if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

R<bool> boolean(const json& value) {
    if (!value.is_boolean()) return unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

R<std::optional<std::string>> optional_string(const json& value) {
    // Only null means no string; any other non-string fails, e.g. 5 gives "invalid type: integer
    // `5`, expected a string".
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>{value.get<std::string>()};
}

}  // namespace shell::json_read
