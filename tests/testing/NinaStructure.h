#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/Json.h"

// The structure a NINA sequence document needs for NINA to load it, checked on a whole
// document: every "$id" is the first key of its object (with "$type" second), a unique
// decimal string; every {"$ref"} names an id defined earlier in document order;
// containers carry "Strategy", "Conditions", "Items" and "Triggers"; collections are
// exactly "$id", "$type", "$values"; every member of a container's Items, Conditions
// or Triggers names that container as its "Parent"; items end with "Parent",
// "ErrorBehavior", "Attempts" and conditions with "Parent".
namespace vesperline::testing {

// One line per problem found, naming where ("$.Items.$values[0]...").
std::vector<std::string> ninaStructureProblems(const json::Value& document);

// For EXPECT_TRUE: success, or the problems one per line.
::testing::AssertionResult isWellFormedNinaDocument(const json::Value& document);

}  // namespace vesperline::testing
