// The SFTP tests wait on a condition for up to a minute.
#pragma once

#include <chrono>
#include <functional>

#include "common/eventually.hpp"

namespace zorva::sftp::testing {

inline bool eventually(const std::function<bool()>& done) {
    return zorva::testing::eventually(std::chrono::minutes(1), done);
}

}  // namespace zorva::sftp::testing
