#include "app/cli/MainSettings.h"

#include "model/Reservation.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"

namespace vesperline::cli {

std::string timeFmt(std::int64_t epochSec) {
  return text::LocalDate::ofEpochDay(text::epochDayOf(epochSec)).text() + " " + ReservationWalls::hhmm(epochSec);
}

void makeMainSettings() { log::setLevel(LOGGER, log::Level::Error); }

}  // namespace vesperline::cli
