#pragma once


// The process-wide settings the front end makes once, before any command runs.
namespace vesperline::cli {

// Makes the settings that need making: the program's logger (commandkit::LOGGER) at error
// level. Idempotent.
void makeMainSettings();

}  // namespace vesperline::cli
