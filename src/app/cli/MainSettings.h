#pragma once

#include <cstdint>
#include <string>

#include "support/log/Log.h"

// The process-wide settings the front end makes once, before any command runs, and that
// the one-config mode and the planning commands share.
namespace vesperline::cli {

// The program's logger. Nothing configures the logging, so it shows error records only.
inline constexpr const char* LOGGER = log::PROGRAM_LOGGER;

// Times the front end prints: "yyyy-MM-dd HH:mm" (24-hour clock) in UTC.
std::string timeFmt(std::int64_t epochSec);

// Makes the settings above that need making: the logger at error level. Idempotent.
void makeMainSettings();

}  // namespace vesperline::cli
