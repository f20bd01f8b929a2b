// The event form's readers that other forms nest: the lenient `events` list of a bucket.
#pragma once

#include "models/bucket.h"
#include "models/record_reader.h"

namespace zv::models {

// The `events` of a bucket: each element kept as Parsed, Unparsed or NotPresent. An element that
// is not valid JSON text is reported on the discarded-event stream (see json_forms.h).
class LenientEventListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override;
  Step child_done(ValueReader& child) override;
  bool is_lenient_list() const override { return true; }
  TryVec take() { return std::move(list_); }

 private:
  bool started_ = false;
  TryVec list_;
};

// The scalar `v` as the event the parser gives for it; a string is pointed to, not copied.
SaxEvent scalar_event(Json& v);

// An object or array element of a bucket's `events`: Parsed when it reads as an event, else
// Unparsed with its value.
void add_event_element(TryVec& list, Json value);

}  // namespace zv::models
