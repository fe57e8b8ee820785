#include "src/lib/command.hpp"

namespace tevrasol::lib {

std::vector<CommandSpec> download_commands() { return {}; }

}  // namespace tevrasol::lib
