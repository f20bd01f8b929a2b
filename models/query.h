// Query: a query request, a list of time periods and the lines of the query program (the caller
// joins the lines into the program text).
#pragma once

#include <string>
#include <vector>

#include "models/timeinterval.h"

namespace zv::models {

struct Query {
  std::vector<TimeInterval> timeperiods;
  std::vector<std::string> query;

  friend bool operator==(const Query&, const Query&) = default;
};

}  // namespace zv::models
