#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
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
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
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

template <class Json>
void append_scalar(std::string& out, const Json& value) {
  if (value.is_number_float()) {
    append_number(out, value.template get<double>());
  } else {
    // nlohmann's escapes are the wanted ones: short forms, \u00xx in lower case, "/" as is,
    // and each invalid UTF-8 sequence replaced by U+FFFD.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

template <class Json>
void append_key(std::string& out, const std::string& key) {
  out += Json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

}  // namespace vorin::json
