#pragma once

// Helpers shared by the platform tests.

#include <string>

namespace vorin::platform::test {

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace vorin::platform::test
