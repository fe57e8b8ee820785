#pragma once
// International domain names in URL hosts: UTS #46 ToASCII as browsers run it (CheckHyphens
// and VerifyDnsLength off, the bidi rule per label), with ACE ("xn--") labels checked by their
// Punycode as the reference URL parser checks them.
#include <optional>
#include <string>

namespace tevrasol::library {

// The ASCII form of a percent-decoded domain: lower-cased, international labels encoded;
// nothing when it is not a valid domain name.
std::optional<std::string> domain_to_ascii(const std::string& domain);

}  // namespace tevrasol::library
