// Union without overlap: every event of `a` whole and, of `b`, only the parts that no event of
// `a` covers. Both lists are expected in ascending timestamp order and are not sorted here. Cut
// parts of b events keep their data but lose their id.
#pragma once

#include <vector>

#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> union_no_overlap(std::vector<models::Event> a,
                                            std::vector<models::Event> b);

}  // namespace zv::transform
