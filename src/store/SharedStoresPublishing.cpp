// Publishing the stores a run wrote: the dirty set, publishing it at the end of a run and
// at exit, and the failing state of a store. Not built yet: until it is, there is never a
// dirty store, the exit task publishes nothing and forgetting a store leaves no publishing
// state behind.
#include "store/SharedStores.h"

namespace vesperline::store {

void SharedStores::publishDirty() {}

void SharedStores::dropFromPublishing(shared::SharedStore&) {}

}  // namespace vesperline::store
