#include "src/lib/command.hpp"

namespace tevrasol::lib {

std::vector<CommandSpec> library_commands() { return {}; }

}  // namespace tevrasol::lib
