#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/files/FileHandles.h"
#include "support/files/Files.h"

// The replace protocol: how a file is replaced where several writers may meet it (other
// commands, other computers on a shared folder, another program saving it), and how what
// a killed writer left is told from what a live one holds. Only the files of
// support/files include this header; the services are those of Files.h.
//
// Replacing. A write goes to a temp beside the file, created exclusively and never
// through a link, locked by its writer until it is renamed or removed, flushed, then
// renamed over the file (replaceFile, and so createWhole and moveReplacing). A rewrite
// that must not lose another writer's save (replaceUnchanged) checks, just before the
// rename, that the name still holds the bytes and the file it read. Writers that check
// may all pass that check at one moment (their flushes end at one journal commit), so
// each first takes the claim on the version it read: one claim file per version, made by
// an exclusive link, lets one of them through. A claim is written under its writer's own
// name and then linked into place, so that it names its writer from its first moment (a
// file system without hard links creates it and then writes it), and its writer holds a
// lock on it until it removes it. Where the file system can swap two names in one step,
// the new file is swapped in and what it displaced is looked at: the file that was read
// is removed; a save another program made after the check is given its kept name and
// swapped back into place. Where that swap back fails, the kept save stays under its
// kept name, which no sweep takes, and the caller hears what each name holds. Elsewhere
// (network shares, most mounts of user space) a rename follows the check.
//
// Names (ReplaceNames makes and reads every one of them), beside "<file>":
//   temp         <file>.<16 hex>.<host tag>-<pid>.tmp, or <prefix><16 hex>.<host tag>-<pid>.tmp
//   claim        <file>.claim-<16 hex of the version's bytes>.tmp, holding "<host tag>-<pid>"
//   claim copy   <file>.claim.<16 hex of the version's bytes>.<host tag>-<pid>.tmp: the
//                claim under its writer's name, before it is linked into place
//   kept save    <file>.another-programs-save-<16 hex>: another program's save, never swept
// and, read but no longer made, <file>.<16 hex>.tmp (a version that named no writer) and
// <file>.tmp (the fixed name of earlier rewrites, which only the checked rewrite sweeps).
// The host tag (8 hex digits of the host name and the machine's id) tells computers apart,
// also when a per-user folder was copied from one to another; the pid is the writer's.
// Where "<file>" and the longest addition (47 bytes) would pass the folder's name limit
// (NAME_MAX, from pathconf), "<file>" is cut to fit and ends "~<8 hex of its whole name>",
// so that every writer and every sweep of the file make the same names.
//
// Leftovers (Abandonment). Before each write, the names of the file that a killed writer
// left are removed, by one table of rules read from the top: never anything but a regular
// file, nor a kept save, nor a name whose lock is held; the fixed name once no one holds
// its lock; anything older than the age bound; this computer's once its process is gone
// or its process id names a process that started after the file was written (an id given
// again after a reboot or a wrap); nothing else. The age bound is 10 minutes: a temp is
// renamed within moments of its last write and a claim lives from just before a rename to
// just after it, while a lock may not reach across computers, and a live writer elsewhere
// cannot be told from a dead one by anything but time. A stamp in this computer's future
// (a clock ahead elsewhere, or behind here) counts as made now; a writer that finds such a
// claim on the version it read stamps it now, so that the bound runs from that sighting,
// not from a time still to come. A claim the rules keep refuses the rewrite
// (VersionClaimedError): the refusal names the claim, its writer and age, and when it
// counts as left behind.
namespace vesperline::files {

// The writer a name or a claim names: a computer's host tag and a process id.
struct Writer {
  std::string host;
  std::int64_t pid = 0;
  friend bool operator==(const Writer&, const Writer&) = default;
};

enum class NameKind { TEMP, UNNAMED_TEMP, FIXED_TEMP, CLAIM, CLAIM_COPY, KEPT_SAVE };

// What a name of the protocol is, and the writer the name holds (a claim holds its
// writer in its content, not in its name).
struct NamedFile {
  NameKind kind = NameKind::TEMP;
  std::optional<Writer> writer;
  friend bool operator==(const NamedFile&, const NamedFile&) = default;
};

// Every name the protocol makes beside one file, and the reading of a name back.
class ReplaceNames {
 public:
  // The longest addition to the file's name: a claim copy with a 10-digit process id.
  static constexpr std::size_t LONGEST_ADDITION = 47;

  // The names beside `target` (a path whose links are already followed), named after its
  // file name, or the temps after `tempPrefix` when one is given. The folder's name limit
  // is asked of the file system (`nameMax` for tests).
  explicit ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix = {});
  ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix, std::size_t nameMax);

  // This writer's names; `unique` gives the 16 hex digits.
  std::filesystem::path temp(std::uint64_t unique) const;
  std::filesystem::path claimCopy(const FileSeen& version) const;
  std::filesystem::path keptSave(std::uint64_t unique) const;
  // The one claim on a version of the file.
  std::filesystem::path claim(const FileSeen& version) const;

  // What `name` (a file name in the folder) is; none for a name the protocol does not
  // make beside this file.
  std::optional<NamedFile> parse(std::string_view name) const;

  const std::filesystem::path& folder() const { return folder_; }

  // "<host tag>-<process id>" of this process (not kept: a forked child is another writer).
  static std::string thisWriter();
  // The writer "<host tag>-<process id>" names; none for any other text.
  static std::optional<Writer> writerNamed(std::string_view text);

 private:
  std::filesystem::path in(const std::string& name) const;

  std::filesystem::path folder_;
  std::string fileName_;  // as it is
  std::string stem_;      // cut to fit the name limit
  std::string tempStem_;  // stem_ + ".", or the prefix
  bool prefixed_ = false;
};

// Whose a leftover is, as its name or content says.
enum class Origin { THIS_COMPUTER, ANOTHER_COMPUTER, NO_WRITER };
// Its lock: held by a live writer, free, or not kept by the file system at all.
enum class LockState { HELD, FREE, NO_LOCKS };
// For this computer's: whether its process id names a process that was running when
// the file was written, one that started since, or none.
enum class ProcessState { RUNNING_SINCE_BEFORE, STARTED_SINCE, GONE, NOT_ASKED };

// What the rules read of a leftover.
struct LeftoverFacts {
  NameKind kind = NameKind::TEMP;
  bool regularFile = true;
  Origin origin = Origin::NO_WRITER;
  LockState lock = LockState::FREE;
  bool pastAgeBound = false;
  ProcessState process = ProcessState::NOT_ASKED;
};

enum class Verdict { KEEP, ABANDONED };

// One rule: the facts it asks for (none: any) and its verdict, with the reason in words.
struct AbandonRule {
  std::optional<NameKind> kind;
  std::optional<bool> regularFile;
  std::optional<Origin> origin;
  std::optional<LockState> lock;
  std::optional<bool> pastAgeBound;
  std::optional<ProcessState> process;
  Verdict verdict = Verdict::KEEP;
  std::string_view reason;

  bool appliesTo(const LeftoverFacts& facts) const;
};

namespace Abandonment {

// No temp or claim of a live writer gets anywhere near this old (see above).
inline constexpr std::chrono::minutes AGE_BOUND{10};
// How far a process's start may seem to lie after a file it wrote: the system gives the
// start to a clock tick after a boot time it gives to the second.
inline constexpr std::chrono::seconds PROCESS_START_SLACK{2};

// The rules, first match wins; the last one applies to every leftover.
std::span<const AbandonRule> rules();
const AbandonRule& ruleFor(const LeftoverFacts& facts);

}  // namespace Abandonment

// A leftover as the sweep found it: the facts, and what a refusal tells of it.
struct Leftover {
  LeftoverFacts facts;
  std::optional<Writer> writer;
  std::string namesNoWriter;        // a claim that names none: why ("it is empty", ...)
  std::int64_t stampedEpochSec = 0;  // a stamp from this computer's future counts as now
  bool stampedInFuture = false;
  std::int64_t ageSec = 0;
  Verdict verdict = Verdict::KEEP;
};

// What the examination of a leftover does with a stamp from this computer's future.
enum class FutureStamp { LEAVE, MAKE_NOW };

// Looks at the open file `fd`, named as `named` says: takes its lock if it is free (the
// caller holds it while it removes the file), reads a claim's writer, and, as `future`
// says, stamps a time from this computer's future now.
Leftover examineLeftover(const Fd& fd, const NamedFile& named, FutureStamp future = FutureStamp::LEAVE);

// Removes, beside the file `names` speaks of, each name of ours whose writer is gone: the
// temps, and for a checked rewrite also the fixed name, the claims and the claim copies.
enum class SweepOf { TEMPS, CHECKED_REWRITE };
void sweepLeftovers(const ReplaceNames& names, SweepOf what);

// Removes the file at `path` when it is a leftover of that kind whose writer is gone;
// answers what was found there, none when nothing is.
std::optional<Leftover> removeIfAbandoned(const std::filesystem::path& path, const NamedFile& named,
                                          FutureStamp future = FutureStamp::LEAVE);

}  // namespace vesperline::files
