#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace vorin::test {

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.name);
  }
};

// Prints a case of a table as its name in failure messages, in place of its bytes. A test file
// takes it into the namespace of its cases (`using test::PrintTo;`), where the printer of
// the test library looks for it.
template <class Case>
requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace vorin::test
