#pragma once
// One result type for the whole program: a value or an error value.
#include <expected>
#include <string>

namespace shell {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

using std::unexpected;

}  // namespace shell
