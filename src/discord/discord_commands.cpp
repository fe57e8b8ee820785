#include "src/lib/command.hpp"

namespace tevrasol::lib {

std::vector<CommandSpec> discord_commands() { return {}; }

}  // namespace tevrasol::lib
