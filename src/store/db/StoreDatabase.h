#pragma once

#include <utility>

#include "store/OneConnectionDriver.h"

namespace vesperline::store::db {

// A store's database object over one driver: its query set and its transactions (which
// join a transaction the thread already holds on the driver).
template <class Queries>
class StoreDatabase {
 public:
  explicit StoreDatabase(OneConnectionDriver& driver) : driver_(driver), queries_(driver) {}

  Queries& queries() { return queries_; }
  OneConnectionDriver& driver() { return driver_; }

  template <class Body>
  auto transaction(Body&& body) {
    return driver_.transaction(std::forward<Body>(body));
  }

 private:
  OneConnectionDriver& driver_;
  Queries queries_;
};

}  // namespace vesperline::store::db
