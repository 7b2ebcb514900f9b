#pragma once

#include <string>
#include <string_view>

namespace vorin::platform {

// UTF-8 with each invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string decode_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Unicode white space removed at both ends.
std::string trim_text(std::string_view text);
// Full Unicode lower-casing, independent of the locale.
std::string lowercase_text(std::string_view text);

}  // namespace vorin::platform
