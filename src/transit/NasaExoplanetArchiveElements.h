#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http/Http.h"
#include "transit/PlanetElements.h"

// The NASA Exoplanet Archive as a source of transit elements: the query of its
// composite planet table, the request, and its JSON reply read into planet elements.
// Mid-times on UTC-based scales are moved to TT; depths go from percent to mmag.
namespace vesperline::transit::nasaArchive {

inline constexpr const char* QUERY =
    "select pl_name,hostname,ra,dec,sy_vmag,pl_orbper,pl_orbpererr1,pl_orbpererr2,pl_tranmid,"
    "pl_tranmiderr1,pl_tranmiderr2,pl_trandur,pl_trandep,pl_tranmid_systemref,sy_pmra,sy_pmdec,"
    "ra_reflink from pscomppars where tran_flag=1";

// The epoch of positions taken from the TESS Input Catalog version 8.
inline constexpr double TIC_V8_POSITION_EPOCH_YEAR = 2015.5;

// GET <base>/TAP/sync?query=<the query, percent-encoded>&format=json.
http::Request request(const std::string& baseUrl);

// The planets of a reply in row order, and the rows left out by reason. Throws
// json::ParseError for text that is not JSON, and std::invalid_argument("the NASA
// Exoplanet Archive response is not a JSON array of planets") for any other root.
ParsedElements parse(std::string_view body);

// The larger magnitude of two one-sided errors (a missing one counts as 0); none when
// both are missing.
std::optional<double> errorBar(std::optional<double> a, std::optional<double> b);
// -2500 log10(1 - d/100) for 0 < d < 100 percent; none otherwise, and none for a depth so
// small that the result is not above zero.
std::optional<double> percentToMmag(std::optional<double> percent);
// 2015.5 when the reference link names TICv8 (any case); none otherwise.
std::optional<double> positionEpochOf(const std::optional<std::string>& raReflink);
// A mid-time as published under a time-system label, on BJD_TDB: labels of BJD_TDB
// (BJD-TDB, BJD-TT, HJD-TDB, BJD) keep it; UTC labels (BJD-UTC, HJD-UTC, HJD) add
// TT - UTC at that instant; none for any other label (letter case ignored).
std::optional<double> toBjdTdb(double midTime, std::string_view label);

}  // namespace vesperline::transit::nasaArchive
