#pragma once

#include "store/db/StoreDatabase.h"
#include "store/local/db/LocalStoreQueries.h"
#include "store/local/db/LocalStoreSchema.h"

namespace vesperline::store::local {

using LocalStoreDatabase = db::StoreDatabase<LocalStoreQueries>;

}  // namespace vesperline::store::local
