/*
 * Parses and orders Semantic Versioning versions. parse_semantic_version first splits off the
 * build part at the first '+', then the pre-release at the first '-' of what is left. It then
 * reads exactly three dot-separated numbers. identifiers validates each dotted list.
 * compare_precedence orders by the three numbers, then the pre-release identifiers through
 * compare_identifier, and never looks at build. text() writes the parsed parts back in the same
 * form.
 */
#include "services/update/self_update_version.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>

namespace vorin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

bool identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric(std::string_view text) {
  // Rejects empty text, non-digits and leading zeros such as "01", while "0" itself passes.
  // from_chars then rejects values above 2^64−1, e.g. "18446744073709551616".
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Each part between dots must be non-empty ASCII letters, digits or '-'. So "rc..1" or a trailing
// dot fails on the empty part.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> parts;
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!identifier_char(c)) return std::nullopt;
    // Numeric pre-release identifiers take part in ordering, so they are canonical.
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Pre-release numbers have no leading zeros, so a longer digit string is larger: "10" beats
    // "9" by length. Equal lengths compare as text, which matches numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Numeric identifiers rank below alphanumeric ones.
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Alphanumeric identifiers compare by ASCII byte order, so "alpha" < "beta" and "RC" < "rc".
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The '+' is split first, so a hyphen inside the build, as in "1.0.0+build-5", is not read as a
  // pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first '-' starts the pre-release. "1.0.0-rc-1" gives the single identifier "rc-1".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = numeric(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version with a pre-release ranks below the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty())
    return b.pre_release.size() == a.pre_release.size()
               ? std::strong_ordering::equal
               : (a.pre_release.empty() ? std::strong_ordering::greater
                                        : std::strong_ordering::less);
  std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0)
      return order;
  // When all shared identifiers are equal, the longer list ranks higher, so 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vorin
