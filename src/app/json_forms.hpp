// Every record's JSON form, for the command table and the tests: the frame (common/json_form.hpp)
// and each subsystem's writers, which live with their records. New forms go into their
// subsystem's json_forms file, not here.
#pragma once

#include "common/json_form.hpp"
#include "db/json_forms.hpp"
#include "dbops/json_forms.hpp"
#include "monitor/json_forms.hpp"
#include "sftp/json_forms.hpp"
