// The last step of an orderly end: the event store's final commit, waited for within a bound.
#pragma once

#include "datastore/datastore.h"

namespace zv::desktop {

// Closes the store and waits, within a bound, for its final commit; false when the commit failed
// or did not finish in time (its writes are then lost, and the program says so by its exit code).
bool close_store(const zv::datastore::Datastore& datastore);

}  // namespace zv::desktop
