#pragma once

#include <string>

namespace vorin::testing {

// Names each case of a table after its `name` field.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace vorin::testing
