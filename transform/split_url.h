// URL splitting: an event whose data carries an address under "url" gets the parts of that
// address as four more data keys, so that later steps can work on each part alone:
//   "$protocol"  the scheme, lower case, without ":";
//   "$domain"    the host as the URL parser writes it, every leading "www." removed; the scheme
//                when the URL has no host;
//   "$path"      the path as the parser writes it (percent-encoded; "/" for a bare http host);
//   "$params"    the query without "?", empty when there is none.
// The address is parsed as an absolute URL without a base. An event without a string "url", or
// whose address does not parse, is left exactly as it was. Existing values under the four keys are
// replaced; nothing else changes.
#pragma once

#include <vector>

#include "models/event.h"

namespace zv::transform {

void split_url_events(models::Event& event);

// Splits every event of the list, in order.
void split_url_events(std::vector<models::Event>& events);

}  // namespace zv::transform
