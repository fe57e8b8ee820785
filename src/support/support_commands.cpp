#include "src/lib/command.hpp"

namespace tevrasol::lib {

std::vector<CommandSpec> support_commands() { return {}; }

}  // namespace tevrasol::lib
