#pragma once

#include <cstdint>
#include <string>

#include "support/log/Log.h"

// The logger the commands write to, and how they print an instant.
namespace vesperline::commandkit {

// The program's logger. Nothing configures the logging, so it shows error records only.
inline constexpr const char* LOGGER = log::PROGRAM_LOGGER;

// Times the front end prints: "yyyy-MM-dd HH:mm" (24-hour clock) in UTC.
std::string timeFmt(std::int64_t epochSec);

}  // namespace vesperline::commandkit
