#pragma once
// The opener's page script: a primary-button click that the page has not handled, on a link
// with a target address whose target is "_blank" (or with Ctrl or Shift held) and whose
// scheme is http:, https:, mailto: or tel:, goes to "opener.openUrl" instead of navigating.
#include <string>

namespace shell {

std::string opener_link_script();

}  // namespace shell
