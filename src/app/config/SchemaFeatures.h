#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"

namespace vesperline {

// The schema features a config lists in `schemaFeatures`, and the refusal to edit a
// config that lists one this build does not know.
namespace SchemaFeatures {

// The features this build knows, in the order `stamped` tests and appends them.
const std::vector<std::string>& known();
const std::set<std::string>& knownSet();

// The config with `schemaFeatures` brought up to date: each known feature appended
// when used and missing, every entry of it removed when unused; other names stay in
// place. The config itself when nothing changes; an emptied list becomes absent.
SessionConfig stamped(const SessionConfig& config);
// The entries of `features` not in `known`, in order, each once.
std::vector<std::string> unknownIn(const std::optional<std::vector<std::string>>& features,
                                          const std::set<std::string>& known);
// "This config uses features from a newer Vesperline (x, y) — update Vesperline to
// edit it."
std::string readOnlyMessage(const std::vector<std::string>& features);
// readOnlyMessage, then " Nothing was written to <configPath>."
std::string cliRefusal(const std::vector<std::string>& features, const std::string& configPath);
// Some transit binning of 2 or more: the root's, the root dark set's, or a
// reservation's own or its dark set's.
bool statesBinning(const SessionConfig& config);
// Whether the config uses the known feature `name`.
bool uses(const SessionConfig& config, const std::string& name);

}  // namespace SchemaFeatures

}  // namespace vesperline
