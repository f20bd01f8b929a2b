// The last step of an orderly end: the event store's final commit, waited for within a bound.
#pragma once

#include "datastore/datastore.h"

namespace zv::desktop {

void close_store(const zv::datastore::Datastore& datastore);

}  // namespace zv::desktop
