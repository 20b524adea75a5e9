#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/config/Refusal.h"
#include "app/config/SessionConfig.h"
#include "support/files/Files.h"

// Editing the session config in place: one rewrite that decodes the file, lets a
// mutation decide on the config as the file holds it, and replaces the file through a
// temporary file and a move, carrying over every key this version does not know.
//
// Rewrites of one config are serialised across processes by an advisory lock on the
// config file itself, held from the read to the rename. A rename puts a new file under
// the name, so a writer that waited on the old file takes the lock again on the one that
// replaced it (files::FileLock); no lock file is made. The lock is only the first
// defence: a shared folder may refuse locks or keep them per computer, and another
// program saves without one. So the new text replaces the config only while the path
// still names the file that was read, byte for byte (files::replaceUnchanged); where it
// changed, the rewrite fails and the other writer's file stays. Another writer's claim on
// the version read refuses the rewrite, naming the claim, its writer and age and the way
// out; a save of another program that the final swap displaced and could not put back is
// kept under a name of its own, and the refusal says what each name holds. Where the
// folder keeps no locks, the command says so once.
namespace vesperline::configedit {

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
  using Failed = Refusal;
  using Result = ::vesperline::Result<Written>;

  using MutationFunction = std::function<Mutation(const SessionConfig&)>;

  // How long a rewrite waits while another command rewrites the same config before it
  // refuses; tests shorten it.
  static constexpr std::int64_t LOCK_WAIT_MS = 10'000;
  static std::atomic<std::int64_t> lockWaitMs;

  // Takes the rewrite lock of the config at `path` (the path text as the user gave it),
  // waiting up to `lockWaitMs`; none when another command held it all that time. Throws
  // files::NoSuchFileError when nothing stands at the path, files::FileError when the
  // file cannot be opened for reading.
  static std::optional<files::FileLock> lock(const std::string& path);
  // The refusal when the lock stayed busy: names the config, says nothing was written.
  static std::string busyMessage(const std::string& path);

  // Under the config's lock: reads and decodes the config at `path`, refuses a config
  // that declares schema features outside `knownFeatures` or repeats a key (the rewrite
  // would keep only one of them), runs the mutation once and, on Write, replaces the file
  // with the merged new text through a temp file beside it, unless another writer changed
  // it since it was read (files::replaceUnchanged). Every ordinary failure is a Failed,
  // with the file as it was or as the other writer left it; a failure thrown by the
  // mutation passes to the caller. Round-trip warnings, and the one line that says the
  // folder keeps no locks, go to `warnings`.
  static Result rewrite(const std::string& path, const std::set<std::string>& knownFeatures,
                        const MutationFunction& mutation, std::ostream& warnings);
  // The same with the lock already held by the caller (from its own first read on), for
  // a decision and its commit under one lock. Another program may have renamed a new
  // file over the config meanwhile: the lock follows it first.
  static Result rewrite(files::FileLock& held, const std::set<std::string>& knownFeatures,
                        const MutationFunction& mutation, std::ostream& warnings);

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
using Failed = Refusal;
using EditOutcome = Result<Applied>;

// A command's `run`: its pure `apply` as the rewrite's mutation, and the rewrite's
// result turned back into the command's outcome; the round-trip warnings go to `warnings`
// (the command's error stream).
EditOutcome runEdit(const std::string& path, const std::function<EditOutcome(const SessionConfig&)>& apply,
                    std::ostream& warnings);

std::string textOf(const EditOutcome& o);

}  // namespace vesperline::configedit
