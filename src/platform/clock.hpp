#pragma once

#include <chrono>
#include <string>

namespace vorin::platform {

std::chrono::system_clock::time_point system_time_now();
// Random UUID version 4 from the system random source, hyphenated lower case.
std::string new_uuid_v4();

}  // namespace vorin::platform
