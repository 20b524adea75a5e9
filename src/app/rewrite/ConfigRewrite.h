#pragma once

#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/config/SessionConfig.h"

// Editing the session config in place: one rewrite that decodes the file, lets a
// mutation decide on the config as the file holds it, and replaces the file through a
// temporary file and a move, carrying over every key this version does not know.
namespace vesperline::rewrite {

struct ConfigRewrite {
  // What a mutation answers: write this config (and tell the user the summary), or
  // refuse with a message, writing nothing.
  struct Write {
    SessionConfig config;
    std::string summary;
    friend bool operator==(const Write&, const Write&) = default;
  };
  struct Refuse {
    std::string message;
    friend bool operator==(const Refuse&, const Refuse&) = default;
  };
  using Mutation = std::variant<Write, Refuse>;

  // The outcome of a rewrite. `Written.config` is the mutation's config, not the stored
  // form that went into the file.
  struct Written {
    SessionConfig config;
    std::string summary;
    friend bool operator==(const Written&, const Written&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Result = std::variant<Written, Failed>;

  using MutationFunction = std::function<Mutation(const SessionConfig&)>;

  // Reads and decodes the config at `path` (the path text as the user gave it), refuses
  // a config that declares schema features outside `knownFeatures`, runs the mutation
  // once and, on Write, replaces the file with the merged new text (temporary file
  // `path` + ".tmp", removed on every path). Every ordinary failure is a Failed, with
  // the file unchanged; a failure thrown by the mutation passes to the caller. Round-trip
  // warnings go to `warnings`.
  static Result rewrite(const std::string& path, const std::set<std::string>& knownFeatures,
                        const MutationFunction& mutation, std::ostream& warnings);
  static Result rewrite(const std::string& path, const MutationFunction& mutation);

  // The caveats a command shows before it rewrites the config with this raw text: the
  // retired humidity and dew-point rules, and rules whose condition this version does
  // not know, both of which the rewrite drops.
  static std::vector<std::string> describeRewriteCaveats(const std::string& text);

  // Diagnostic text forms ("Write(config=..., summary=...)", "Refuse(message=...)", ...).
  static std::string textOf(const Mutation& m);
  static std::string textOf(const Result& r);
};

// What every target-editing command answers: the changed config with a one-line
// summary, or the reason nothing was changed.
struct Applied {
  SessionConfig config;
  std::string summary;
  friend bool operator==(const Applied&, const Applied&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using EditOutcome = std::variant<Applied, Failed>;

// A command's `run`: its pure `apply` as the rewrite's mutation, and the rewrite's
// result turned back into the command's outcome.
EditOutcome runEdit(const std::string& path, const std::function<EditOutcome(const SessionConfig&)>& apply);

std::string textOf(const EditOutcome& o);

}  // namespace vesperline::rewrite
