/*
 * Walks a parsed JSON document depth first and collects each departure from the expected structure
 * as a line of text, instead of stopping at the first. The keys an object holds decide which
 * checks it gets, and the checks share one set of ids that fills as the walk proceeds, so a
 * reference matches only an id already met. A GoogleTest wrapper turns the collected lines into
 * one assertion result.
 */
#include "testing/NinaStructure.h"

#include <algorithm>
#include <unordered_set>

namespace vesperline::testing {

namespace {

using json::Value;

// Leading zeros are refused: "0" and "10" pass, while "007" and the empty string do not.
bool isDecimal(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (s.size() == 1 || s[0] != '0');
}

std::vector<std::string> keysOf(const Value& o) {
  std::vector<std::string> keys;
  for (const auto& m : o.members()) keys.push_back(m.first);
  return keys;
}

class Checker {
 public:
  std::vector<std::string> problems;

  void walk(const Value& v, const std::string& path) {
    if (v.isArray()) {
      for (std::size_t i = 0; i < v.items().size(); ++i) walk(v.items()[i], path + "[" + std::to_string(i) + "]");
      return;
    }
    if (!v.isObject()) return;
    const Value* ref = v.find("$ref");
    // A reference is a leaf: it gets no identity check and its members are not walked.
    if (ref) {
      checkRef(v, *ref, path);
      return;
    }
    // The id is recorded before the children are walked, so a child's "Parent" can refer back to
    // the object around it.
    checkIdentity(v, path);
    if (v.find("$values")) checkCollection(v, path);
    if (v.find("Strategy")) checkContainer(v, path);
    for (const auto& [key, child] : v.members()) walk(child, path + "." + key);
  }

 private:
  std::unordered_set<std::string> ids_;

  void problem(const std::string& path, const std::string& what) { problems.push_back(path + ": " + what); }

  void checkRef(const Value& v, const Value& ref, const std::string& path) {
    if (v.members().size() != 1) problem(path, "a reference holds keys beside \"$ref\"");
    if (!ref.isString()) {
      problem(path, "\"$ref\" is not a string");
    } else if (!ids_.contains(ref.text())) {
      problem(path, "\"$ref\" " + ref.text() + " names no earlier \"$id\"");
    }
  }

  void checkIdentity(const Value& v, const std::string& path) {
    const Value* id = v.find("$id");
    const auto& members = v.members();
    // An object without "$id" passes here; checkCollection and checkContainer demand one where it
    // is required. Past this line the object has at least one member, so front() is valid.
    if (!id) return;
    if (members.front().first != "$id") problem(path, "\"$id\" is not the first key");
    if (members.size() < 2 || members[1].first != "$type") problem(path, "\"$type\" is not the second key");
    if (!id->isString() || !isDecimal(id->text())) {
      problem(path, "\"$id\" is not a decimal string");
      return;
    }
    if (!ids_.insert(id->text()).second) problem(path, "\"$id\" " + id->text() + " is not unique");
  }

  void checkCollection(const Value& v, const std::string& path) {
    // Comparing whole vectors catches a missing, extra or reordered key with a single problem.
    if (keysOf(v) != std::vector<std::string>{"$id", "$type", "$values"}) {
      problem(path, "a collection's keys are not exactly \"$id\", \"$type\", \"$values\"");
    }
    // Not null, because walk calls this only after finding "$values".
    const Value* values = v.find("$values");
    if (!values->isArray()) problem(path, "\"$values\" is not an array");
  }

  void checkContainer(const Value& c, const std::string& path) {
    const Value* strategy = c.find("Strategy");
    if (!strategy->isObject() || !strategy->find("$type")) problem(path, "\"Strategy\" has no \"$type\"");
    const Value* id = c.find("$id");
    if (!id) problem(path, "a container has no \"$id\"");
    for (const char* key : {"Conditions", "Items", "Triggers"}) {
      const Value* collection = c.find(key);
      if (!collection || !collection->isObject() || !collection->find("$values")) {
        problem(path, std::string("a container has no \"") + key + "\" collection");
        continue;
      }
      const Value& values = *collection->find("$values");
      // Without an id there is nothing to compare a member's "Parent" with, and the missing id is
      // already reported.
      if (!values.isArray() || !id) continue;
      for (std::size_t i = 0; i < values.items().size(); ++i) {
        const Value& member = values.items()[i];
        const std::string at = path + "." + key + ".$values[" + std::to_string(i) + "]";
        checkMember(member, id->text(), key, at);
      }
    }
  }

  void checkMember(const Value& member, const std::string& containerId, const std::string& kind,
                   const std::string& path) {
    if (!member.isObject()) {
      problem(path, "a member is not an object");
      return;
    }
    const Value* parent = member.find("Parent");
    // Stays null when "Parent" is missing, is not an object or has no "$ref", so a parent written
    // out in full is reported like an absent one.
    const Value* parentRef = parent && parent->isObject() ? parent->find("$ref") : nullptr;
    if (!parentRef || !parentRef->isString() || parentRef->text() != containerId) {
      problem(path, "\"Parent\" does not name the enclosing container " + containerId);
    }
    const std::vector<std::string> keys = keysOf(member);
    if (kind == "Items") {
      // The size test comes first because the subtraction is unsigned: with two keys, size() - 3
      // would wrap to a huge index. Triggers get no check of their last keys.
      if (keys.size() < 3 || keys[keys.size() - 3] != "Parent" || keys[keys.size() - 2] != "ErrorBehavior" ||
          keys.back() != "Attempts") {
        problem(path, "an item does not end with \"Parent\", \"ErrorBehavior\", \"Attempts\"");
      }
    } else if (kind == "Conditions") {
      if (keys.empty() || keys.back() != "Parent") problem(path, "a condition does not end with \"Parent\"");
    }
  }
};

}  // namespace

std::vector<std::string> ninaStructureProblems(const json::Value& document) {
  Checker checker;
  // The walk still runs after this problem, so faults deeper in the document are listed too.
  if (!document.isObject() || !document.find("Strategy")) checker.problems.push_back("$: the root is not a container");
  checker.walk(document, "$");
  return checker.problems;
}

::testing::AssertionResult isWellFormedNinaDocument(const json::Value& document) {
  const std::vector<std::string> problems = ninaStructureProblems(document);
  if (problems.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& p : problems) failure << p << "\n";
  return failure;
}

}  // namespace vesperline::testing
