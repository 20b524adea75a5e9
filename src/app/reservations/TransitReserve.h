#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/ReservationConfig.h"

namespace vesperline::reservations {

// The rules by which a picked transit is reserved at a host target of the config.
struct TransitReserve {
  // The `targetId` of every reservation whose kind is exactly "transit" or "visit";
  // entries without one are skipped, an absent list gives none.
  static std::set<std::string> hostIdsOf(const std::optional<std::vector<ReservationConfig>>& reservations);
};

}  // namespace vesperline::reservations
