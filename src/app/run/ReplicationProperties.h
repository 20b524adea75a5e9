#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "support/time/Clock.h"

// The four -D settings that make a planning run repeatable:
//   vesperline.replication.fixedGenerations  exactly this many generations, no time limit
//   vesperline.replication.population        their population (only with the former)
//   vesperline.replication.seed              the genetic search's random seed
//   vesperline.replication.nowEpochSec       the instant taken as the current time
// Every call reads the settings afresh. A bad value is never corrected or ignored: the
// reader throws SettingError (a std::invalid_argument) with the exact message, before the
// run writes anything; the front end prints it as an invalid value, where it arose and
// the message. An absent or blank setting is no setting.
namespace vesperline::run {

class ReplicationProperties {
 public:
  static constexpr const char* FIXED_GENERATIONS = "vesperline.replication.fixedGenerations";
  static constexpr const char* POPULATION = "vesperline.replication.population";
  static constexpr const char* SEED = "vesperline.replication.seed";
  static constexpr const char* NOW_EPOCH_SEC = "vesperline.replication.nowEpochSec";

  // A refused setting; its message names the setting and the value, for a person.
  class SettingError : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  // A setting's text by name, or none.
  using Lookup = std::function<std::optional<std::string>(const std::string&)>;
  // The process's -D settings map.
  static std::optional<std::string> systemLookup(const std::string& name);

  struct FixedGa {
    std::int32_t generations = 1;            // at least 1
    std::optional<std::int32_t> population;  // at least 1; none: the effort preset's
    friend bool operator==(const FixedGa&, const FixedGa&) = default;
  };

  // The text with white space trimmed at both ends; none when absent or blank.
  static std::optional<std::string> raw(const std::string& name, const Lookup& lookup = systemLookup);
  // An optional sign and decimal digits fitting 32 bits, at least 1. Fails with
  // "-D<name> must be a positive integer, was '<trimmed text>'".
  static std::optional<std::int32_t> positiveInt(const std::string& name, const Lookup& lookup = systemLookup);
  // An optional sign and decimal digits fitting 64 bits. Fails with
  // "-D<name> must be an integer, was '<trimmed text>'".
  static std::optional<std::int64_t> longValue(const std::string& name, const Lookup& lookup = systemLookup);

  // Both settings are checked before their combination is judged, so a bad population is
  // reported as such even without fixed generations. A population above the search's
  // MAX_POPULATION_SIZE fails with "-Dvesperline.replication.population must be at most
  // 10000, was '<trimmed text>'" (each individual holds a genome: the bound keeps a typo
  // from taking all memory). A population alone fails with
  // "-Dvesperline.replication.population is only meaningful together with
  // -Dvesperline.replication.fixedGenerations".
  static std::optional<FixedGa> fixedGa(const Lookup& lookup = systemLookup);
  static std::optional<std::int64_t> seed(const Lookup& lookup = systemLookup);
  // The genetic search's seed for one run: the stated seed, else one drawn now (the
  // generator's default seed cut to the low 32 bits, all that reach the generator), which
  // the run writes into its diagnostics so that it can be planned again.
  struct RunSeed {
    std::int64_t value = 0;
    bool drawn = false;  // no seed was stated
  };
  static RunSeed runSeed(const Lookup& lookup);
  // A fresh generator seeded with `seed` on every call (two calls, two identical
  // streams); null without a seed. Only the seed's low 32 bits reach the generator.
  static std::unique_ptr<dicewell::MersenneTwisterFast> rng(const Lookup& lookup = systemLookup);
  static std::optional<std::int64_t> statedNowEpochSec(const Lookup& lookup = systemLookup);
  // The stated instant, else `realClock`'s whole epoch seconds (rounded toward the past).
  // The command's front end asks once, with its own clock, and hands the value down.
  static std::int64_t nowEpochSec(const Lookup& lookup, const Clock& realClock);
};

}  // namespace vesperline::run
