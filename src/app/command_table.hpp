// The command table: every command the page can call, with where it runs and what it takes.
// Built once on first use; any thread may read it.
#pragma once

#include <string_view>
#include <vector>

#include "app/command_row.hpp"

namespace zorva::app {

const std::vector<CommandRow>& command_table();
// The row whose name equals name byte for byte; null for any other name.
const CommandRow* find_command(std::string_view name);

}  // namespace zorva::app
