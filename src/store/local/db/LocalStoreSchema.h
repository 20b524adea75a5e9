#pragma once

#include <cstdint>

namespace vesperline::store {
class OneConnectionDriver;
}

// The schema of the per-user local store file: eleven tables, created at once for a new
// file or reached from an older file by one migration block per version.
namespace vesperline::store::local::Schema {

inline constexpr std::int64_t VERSION = 5;

// Gives an empty file the whole schema (thirteen statements). Opens no transaction.
void create(OneConnectionDriver& driver);

// Runs every block whose target version T satisfies oldVersion < T <= newVersion, in
// ascending order; nothing when newVersion <= oldVersion. Opens no transaction.
void migrate(OneConnectionDriver& driver, std::int64_t oldVersion, std::int64_t newVersion);

}  // namespace vesperline::store::local::Schema
