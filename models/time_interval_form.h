// The JSON form of a time interval, a string, as a field reader for the forms that hold one.
#pragma once

#include "models/record_reader.h"
#include "models/timeinterval.h"

namespace zv::models {

// A time interval text. A bad text logs the warning "ParseError" (target zv_models::timeinterval)
// and fails with an invalid value.
Step read_time_interval_field(const SaxEvent& ev, TimeInterval& out);

}  // namespace zv::models
