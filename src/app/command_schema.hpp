// The command table as data: what the headless core prints for the page's schema check. One
// JSON object per command: {"name","runs":"ui"|"task","states":[keys],"app":bool,
// "args":[{"key","kind","optional"}],"answer":kind}, arguments in the body's order.
#pragma once

#include "app/command_row.hpp"
#include "common/json.hpp"

namespace zorva::app {

Json command_schema(const CommandRow& row);

}  // namespace zorva::app
