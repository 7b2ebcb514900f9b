#include "json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vorin::json {

namespace {

constexpr int kIndent = 2;

// The shortest digits that read back exactly: plain notation from 1e-5 up to 1e16, outside it
// a bare exponent ("1e21", "1e-7") so very large and small values stay short.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  // Below 1e16 the shortest form in plain notation is the wanted text already (with ".0" when
  // it has no point); only values that need an exponent are laid out below.
  if (std::fabs(value) < 1e16) {
    auto [plain_end, plain_error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view plain(buffer, static_cast<std::size_t>(plain_end - buffer));
    if (plain_error == std::errc() && plain.find('e') == std::string_view::npos) {
      out += plain;
      if (plain.find('.') == std::string_view::npos) out += ".0";
      return;
    }
  }
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digit_buffer[32];
  std::size_t digit_count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// nlohmann's escapes are the wanted ones: short forms, \u00xx in lower case, "/" as is, and
// each invalid UTF-8 sequence replaced by U+FFFD. Its dump builds a writer per call, so ASCII
// texts, which most events carry, are escaped here the same way; others go through it.
void append_string(std::string& out, std::string_view text) {
  // What each byte adds to its own length when written: 0 as it is, 1 for a short escape, 5
  // for \u00xx; kOther marks a byte beyond ASCII, left to the general writer.
  static constexpr unsigned char kOther = 0xFF;
  static constexpr auto kExtra = [] {
    std::array<unsigned char, 256> extra{};
    for (std::size_t c = 0; c < 0x20; ++c) extra[c] = 5;
    for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
      extra[static_cast<unsigned char>(c)] = 1;
    for (std::size_t c = 0x80; c < 0x100; ++c) extra[c] = kOther;
    return extra;
  }();
  std::size_t added = 0;
  for (char c : text) {
    unsigned char extra = kExtra[static_cast<unsigned char>(c)];
    if (extra == kOther) {
      out += nlohmann::json(std::string(text))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    added += extra;
  }
  if (added == 0) {
    out.append(1, '"').append(text).append(1, '"');
    return;
  }
  // One growth of the buffer, then the bytes are placed.
  const std::size_t at = out.size();
  out.resize(at + text.size() + added + 2);
  char* put = out.data() + at;
  *put++ = '"';
  {
    static constexpr std::string_view kHex = "0123456789abcdef";
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (kExtra[byte] == 0) {
        *put++ = c;
        continue;
      }
      *put++ = '\\';
      switch (c) {
        case '"':
        case '\\':
          *put++ = c;
          break;
        case '\b':
          *put++ = 'b';
          break;
        case '\f':
          *put++ = 'f';
          break;
        case '\n':
          *put++ = 'n';
          break;
        case '\r':
          *put++ = 'r';
          break;
        case '\t':
          *put++ = 't';
          break;
        default:
          *put++ = 'u';
          *put++ = '0';
          *put++ = '0';
          *put++ = kHex[byte >> 4];
          *put++ = kHex[byte & 0xF];
      }
    }
  }
  *put = '"';
}

template <class Json>
void append_scalar(std::string& out, const Json& value) {
  if (value.is_number_float()) {
    append_number(out, value.template get<double>());
  } else if (value.is_string()) {
    append_string(out, value.template get_ref<const std::string&>());
  } else {
    out += value.dump();
  }
}

template <class Json>
void append_key(std::string& out, const std::string& key) {
  append_string(out, key);
}

template <class Json>
void append_value(std::string& out, const Json& value, bool pretty, int level) {
  const bool object = value.is_object();
  if (!object && !value.is_array()) {
    append_scalar(out, value);
    return;
  }
  if (value.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    if (pretty) {
      out += '\n';
      out.append(static_cast<std::size_t>((level + 1) * kIndent), ' ');
    }
    if (object) {
      append_key<Json>(out, it.key());
      out += pretty ? ": " : ":";
    }
    append_value(out, *it, pretty, level + 1);
  }
  if (pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(level * kIndent), ' ');
  }
  out += object ? '}' : ']';
}

template <class Json>
std::string write(const Json& value, bool pretty) {
  std::string out;
  append_value(out, value, pretty, 0);
  return out;
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return write(value, false); }
std::string write_compact(const nlohmann::json& value) { return write(value, false); }
std::string write_pretty(const nlohmann::ordered_json& value) { return write(value, true); }
std::string write_pretty(const nlohmann::json& value) { return write(value, true); }

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

CompactObject& CompactObject::text(std::string_view key, std::string_view value) {
  begin_member(key);
  append_string(out_, value);
  return *this;
}

CompactObject& CompactObject::text_or_null(std::string_view key,
                                           const std::optional<std::string>& value) {
  if (!value) return null(key);
  return text(key, *value);
}

CompactObject& CompactObject::number_or_null(std::string_view key,
                                             const std::optional<double>& value) {
  begin_member(key);
  if (value)
    append_number(out_, *value);
  else
    out_ += "null";
  return *this;
}

CompactObject& CompactObject::null(std::string_view key) {
  begin_member(key);
  out_ += "null";
  return *this;
}

std::string CompactObject::finish() {
  if (out_.empty()) out_ += '{';
  out_ += '}';
  return std::move(out_);
}

void CompactObject::begin_member(std::string_view key) {
  // Keys are the code's own plain names and need no escapes.
  out_.append(out_.empty() ? std::string_view("{\"") : std::string_view(",\""))
      .append(key)
      .append(std::string_view("\":"));
}

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

}  // namespace vorin::json
