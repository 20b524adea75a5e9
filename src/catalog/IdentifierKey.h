#pragma once

#include <string>
#include <string_view>

namespace vesperline::catalog {

// The identifier key: two catalogue identifiers name the same object when their keys are
// equal. Trimmed and upper-cased, MESSIER written M, blanks, tabs, line breaks, hyphens
// and underscores removed, and leading zeros of each number dropped (the last zero of an
// all-zero number stays): "Messier 031" -> "M31", "TOI-1000.01" -> "TOI1000.1".
// Stricter than the cache key of SimbadCache::normalize.
std::string normalizeIdentifier(std::string_view raw);

}  // namespace vesperline::catalog
