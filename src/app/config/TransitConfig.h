#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "astronomy/SkyMotion.h"
#include "support/codec/Codec.h"

namespace vesperline {

// One stored comparison star of a transit. Every key is optional and written only when
// present.
struct ComparisonStarConfig {
  std::optional<std::string> designation;
  std::optional<double> raDeg;
  std::optional<double> decDeg;
  std::optional<double> vMag;
  std::optional<double> bMinusV;
  std::optional<std::string> source;

  // Usable for export: RA, Dec and V present and finite, Dec within -90..90 (RA is not
  // range-checked).
  bool complete() const;

  static const codec::RecordCodec<ComparisonStarConfig>& codec();
  friend bool operator==(const ComparisonStarConfig& a, const ComparisonStarConfig& b) {
    return codec().equal(a, b);
  }
};

// A proposed comparison field of a transit; carried and compared only.
struct ComparisonProposalConfig {
  std::optional<std::string> kind;
  std::optional<double> positionAngleDeg;
  std::optional<double> centerRaDeg;
  std::optional<double> centerDecDeg;
  std::optional<std::int32_t> inField;
  std::optional<std::int32_t> atHostRotationInField;
  std::optional<double> hostPositionAngleDeg;

  static const codec::RecordCodec<ComparisonProposalConfig>& codec();
  friend bool operator==(const ComparisonProposalConfig& a, const ComparisonProposalConfig& b) {
    return codec().equal(a, b);
  }
};

// The comparison stars stored with a transit reservation, with the host star's position
// (at `hostPositionEpochYear`, a Julian year), proper motion (mas/yr, the RA rate on the
// sky) and magnitudes. Every key is optional and written only when present; an absent
// and an empty `stars` differ.
struct TransitComparisonsConfig {
  std::optional<std::string> fetchedUtc;
  std::optional<std::string> source;
  std::optional<std::string> variablesSource;
  std::optional<double> hostRaDeg;
  std::optional<double> hostDecDeg;
  std::optional<double> hostPmRaMasYr;
  std::optional<double> hostPmDecMasYr;
  std::optional<double> hostPositionEpochYear;
  std::optional<double> hostVMag;
  std::optional<double> hostBMinusV;
  std::optional<std::vector<ComparisonStarConfig>> stars;
  std::optional<ComparisonProposalConfig> proposal;

  // The host's proper motion from `hostPmRaMasYr`, `hostPmDecMasYr` and
  // `hostPositionEpochYear`; absent unless all three are present and finite.
  std::optional<StellarMotion> hostMotion() const {
    return StellarMotion::of(hostPmRaMasYr, hostPmDecMasYr, hostPositionEpochYear);
  }

  static const codec::RecordCodec<TransitComparisonsConfig>& codec();
  friend bool operator==(const TransitComparisonsConfig& a, const TransitComparisonsConfig& b) {
    return codec().equal(a, b);
  }
};

// The dark-frame set transits are shot against. Stored exactly as the file holds it
// (duplicates, zeros, blank names); the transit settings interpret it. Whole numbers are
// strict 32-bit integers; an absent and an empty list differ. Every key is written only
// when present.
struct TransitDarkSetConfig {
  std::optional<std::int32_t> gain;
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> temperatureC;
  std::optional<std::vector<std::int32_t>> exposures;  // seconds
  std::optional<std::string> readoutModeName;
  std::optional<std::vector<std::string>> toType;   // settings the user is to type in
  std::optional<std::vector<std::string>> guessed;  // settings whose values are guesses
  std::optional<std::vector<std::string>> none;     // settings the camera lacks
  std::optional<std::int32_t> binning;

  static const codec::RecordCodec<TransitDarkSetConfig>& codec();
  friend bool operator==(const TransitDarkSetConfig& a, const TransitDarkSetConfig& b) {
    return codec().equal(a, b);
  }
};

}  // namespace vesperline
