#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorin {

// A Semantic Versioning 2.0.0 version: ordered by precedence, the build part ignored.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // "1.2.3-rc.1+build.5"
  std::string text() const;
};

// The strict grammar: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vorin
