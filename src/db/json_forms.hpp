// JSON forms of the inventory's records (projects, machines, credential summaries), keys in
// snake_case as the page has always read them. Pure; any thread.
#pragma once

#include "common/json_form.hpp"
#include "db/records.hpp"

namespace zorva::db {

using zorva::json_form;

Json json_form(const Project& p);
Json json_form(const Vm& vm);
Json json_form(const Credential& c);

}  // namespace zorva::db
