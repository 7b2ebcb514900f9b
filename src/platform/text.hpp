#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorin::platform {

// UTF-8 with each invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string decode_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Unicode white space removed at both ends.
std::string trim_text(std::string_view text);
// The same, as a piece of `text`.
std::string_view trim_text_view(std::string_view text);
// Locale-independent, so matching links and yt-dlp's messages gives the same result anywhere.
std::string lowercase_text(std::string_view text);
// True when `word` stands in `text` with no Unicode letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view word);

// Helpers for machine texts (header names, level directives, key files, checksums), where
// only ASCII letters and blanks count.
// Space, tab, carriage return and line feed removed at both ends.
std::string_view trim_ascii(std::string_view text);
// A to Z lowered; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// Takes "\r\n" endings as well as "\n", since tool output and key files may come from Windows;
// a final line feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace vorin::platform
