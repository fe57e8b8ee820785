#pragma once
// A small toolkit for strict JSON readers of records. A record reads from an object (keys
// matched exactly, unknown keys ignored) or from an array of its field values in declaration
// order. Error texts follow one style: "invalid type: string \"x\", expected a boolean",
// "missing field `title`", "invalid length 1, expected struct RecentGame with 2 elements".
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/core/base/result.hpp"

namespace shell::json_read {

using json = nlohmann::json;

template <class T>
using R = Result<T, std::string>;

// How a value is named in an error: `string "x"`, `integer `5``, `boolean `true``, `map`, ...
std::string describe(const json& value);
std::string invalid_type(const json& value, std::string_view expected);

R<std::string> string(const json& value);
R<bool> boolean(const json& value);
R<std::optional<std::string>> optional_string(const json& value);

// An integer of type Int; `name` is how the type is named in errors ("u8", "u64", "i64").
template <class Int>
R<Int> integer(const json& value, std::string_view name) {
    static_assert(std::is_integral_v<Int>);
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                              std::string(name));
        }
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) >
                          static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
            return unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                              std::string(name));
        }
        return static_cast<Int>(v);
    }
    return unexpected(invalid_type(value, name));
}

// One field of a record: its key, whether it must be present, and how to read it into the
// record (an empty text means success, anything else is the error).
template <class T>
struct Field {
    std::string_view key;
    bool required;
    std::string (*read)(T& record, const json& value);
};

// Reads a record named `name` ("GameMeta" is reported as "struct GameMeta"). An array must
// hold between `min_array` and all fields' values.
template <class T, std::size_t N>
R<T> record(const json& value, std::string_view name, const std::array<Field<T>, N>& fields,
            std::size_t min_array = N, T init = T{}) {
    T out = std::move(init);
    const std::string struct_name = "struct " + std::string(name);
    if (value.is_object()) {
        for (const auto& f : fields) {
            auto it = value.find(f.key);
            if (it == value.end()) {
                if (f.required) return unexpected("missing field `" + std::string(f.key) + "`");
                continue;
            }
            if (std::string err = f.read(out, *it); !err.empty()) return unexpected(err);
        }
        return out;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        if (n < min_array) {
            return unexpected("invalid length " + std::to_string(n) + ", expected " + struct_name +
                              " with " + std::to_string(N) + " elements");
        }
        if (n > N) {
            return unexpected("invalid length " + std::to_string(n) +
                              ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::string err = fields[i].read(out, value[i]); !err.empty()) return unexpected(err);
        }
        return out;
    }
    return unexpected(invalid_type(value, struct_name));
}

// Helpers for Field::read lambdas: store the read value or return the error text.
template <class V>
std::string assign(V& target, R<V> result) {
    if (!result) return std::move(result.error());
    target = std::move(*result);
    return {};
}

}  // namespace shell::json_read
