#pragma once

#include <utility>

#include "store/OneConnectionDriver.h"
#include "store/local/db/LocalStoreQueries.h"
#include "store/local/db/LocalStoreSchema.h"

namespace vesperline::store::local {

// The local store's database object over one driver: its query set and its
// transactions (which join a transaction the thread already holds on the driver).
class LocalStoreDatabase {
 public:
  explicit LocalStoreDatabase(OneConnectionDriver& driver) : driver_(driver), queries_(driver) {}

  LocalStoreQueries& queries() { return queries_; }
  OneConnectionDriver& driver() { return driver_; }

  template <class Body>
  auto transaction(Body&& body) {
    return driver_.transaction(std::forward<Body>(body));
  }

 private:
  OneConnectionDriver& driver_;
  LocalStoreQueries queries_;
};

}  // namespace vesperline::store::local
