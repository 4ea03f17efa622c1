// What the gates' tests compare: each finding's code and message, in report order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ostel/errors/handler.h"

namespace vorn::quality::testing {

struct Finding {
  int code = 0;
  std::string text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Finding& finding) {
  return out << finding.code << " \"" << finding.text << "\"";
}

// The handler's diagnostics from the position on.
inline std::vector<Finding> FindingsOf(const ostel::errors::ErrorHandler& handler, std::size_t from = 0) {
  std::vector<Finding> out;
  const auto entries = handler.Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  for (std::size_t i = from; i < entries.size(); ++i) out.push_back({entries[i]->Code(), entries[i]->Message()});
  return out;
}

}  // namespace vorn::quality::testing
