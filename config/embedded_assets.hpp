#pragma once
// The web assets linked into the executable (generated at build time from the web UI's build
// output, or from the placeholder page when there is none).
#include "shell/core/bridge/asset_source.hpp"

namespace tevrasol::config {

shell::AssetTable embedded_asset_table();

}  // namespace tevrasol::config
