#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vorin::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the length of its maximal
// subpart (the bytes that one U+FFFD stands for). Ranges of the second byte rule out
// overlongs (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) {
      bad = i;
      return 0;
    }
    std::uint8_t next = byte(at + i);
    bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) {
      bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t valid = 0;  // start of the well-formed run not yet copied
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 0;
    std::size_t length = sequence_length(bytes, at, bad);
    if (length > 0) {
      at += length;
      continue;
    }
    text.append(bytes.substr(valid, at - valid));
    text.append(kReplacement);
    at += bad;
    valid = at;
  }
  text.append(bytes.substr(valid));
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t bad = 0;
    std::size_t length = sequence_length(bytes, at, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

namespace {

// The offset on the far side of the character beside `at` (the one from `at` on, or with
// `backward` the one ending at `at`) when it is blank; -1 when it is not. ASCII is told apart
// directly; only other bytes need the Unicode tables.
std::int32_t past_blank(const std::uint8_t* bytes, std::int32_t begin, std::int32_t end,
                        std::int32_t at, bool backward) {
  const std::uint8_t byte = backward ? bytes[at - 1] : bytes[at];
  if (byte < 0x80) {
    const bool blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
    return !blank ? -1 : backward ? at - 1 : at + 1;
  }
  UChar32 c = 0;
  if (backward) {
    U8_PREV(bytes, begin, at, c);
  } else {
    U8_NEXT(bytes, at, end, c);
  }
  return c >= 0 && u_isUWhiteSpace(c) ? at : -1;
}

}  // namespace

std::string_view trim_text_view(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  for (std::int32_t next = 0;
       begin < size && (next = past_blank(bytes, 0, size, begin, false)) >= 0;)
    begin = next;
  std::int32_t end = size;
  for (std::int32_t previous = 0;
       end > begin && (previous = past_blank(bytes, begin, size, end, true)) >= 0;)
    end = previous;
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trim_text(std::string_view text) { return std::string(trim_text_view(text)); }

std::string lowercase_text(std::string_view text) {
  // The root locale: the same result under any process locale (no Turkish dotless i).
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string lower;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto size = static_cast<std::int32_t>(text.size());
  auto word_char = [](UChar32 c) { return c >= 0 && u_isalnum(c); };
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    auto begin = static_cast<std::int32_t>(at);
    auto end = static_cast<std::int32_t>(at + word.size());
    UChar32 before = -1;
    UChar32 after = -1;
    if (begin > 0) U8_PREV(bytes, 0, begin, before);
    if (end < size) U8_NEXT(bytes, end, size, after);
    if (!word_char(before) && !word_char(after)) return true;
  }
  return false;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace vorin::platform
