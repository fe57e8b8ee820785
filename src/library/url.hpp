#pragma once
// Absolute http and https URLs, parsed by the rules of the WHATWG URL Standard: leading and
// trailing C0 controls and spaces are dropped, tabs and newlines removed, the scheme and the
// host lower-cased (international hosts go through UTS #46 to ASCII), IPv4 and IPv6 hosts
// normalised, default ports dropped, dot segments resolved and the components
// percent-encoded as a browser does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/base/result.hpp"

namespace tevrasol::library {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string username;
    std::string password;
    std::string host;                   // serialised: a domain, dotted IPv4, or "[...]" IPv6
    std::optional<std::uint16_t> port;  // absent when default
    std::string path;                   // serialised, always starts with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The serialised URL.
    std::string href() const;
    bool operator==(const Url&) const = default;
};

// Parses `text` as an absolute URL with the scheme http or https; any failure (not a URL,
// a relative reference, an http URL without a host, another scheme) is "invalid-url".
shell::Result<Url, std::string> check_url(std::string_view text);

}  // namespace tevrasol::library
