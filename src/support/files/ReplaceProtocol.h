#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/files/Files.h"

// The replace protocol: how a file is replaced where several writers may meet it (other
// commands, other computers on a shared folder, another program saving it), and how what
// a killed writer left is told from what a live one holds. The files of support/files
// build it; a layer above that makes files of its own beside others' (a store's private
// copies, a publish's partials) names and judges them with ReplaceNames and the rules
// below. The services are those of Files.h.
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
//   temp         <file>.<16 hex>.<writer>.tmp, or <prefix><16 hex>.<writer>.tmp
//   claim        <file>.claim-<16 hex of the version's bytes>.tmp, holding "<writer>"
//   claim copy   <file>.claim.<16 hex of the version's bytes>.<writer>.tmp: the claim
//                under its writer's name, before it is linked into place
//   kept save    <file>.another-programs-save-<16 hex>: another program's save, never swept
// and, made after a prefix of the caller's instead of a file's name:
//   partial      <prefix><8 hex>.<writer>.partial: a file a publish writes whole in the
//                folder it publishes to before renaming it over its published file, the
//                8 hex digits its caller's (store/shared/PublishPartial.h)
// where the writer is "<host tag>-<pid>-<start tag>": the host tag (8 hex digits of the
// host name, the machine's id and the pid namespace) tells computers apart, also when a
// per-user folder was copied from one to another, and a container's processes from the
// host's, as each counts process ids of its own; the pid and the start tag (8 hex digits
// of the boot's id and the process's start in clock ticks since that boot, as the kernel
// counts them) tell the writing process from any other that is given its id later. Read,
// but no longer made: a writer without a start tag ("<host tag>-<pid>", earlier builds, or
// a system that does not tell a process's start), <file>.<16 hex>.tmp (a version that
// named no writer), <prefix><8 hex>.partial (a partial that named none) and <file>.tmp
// (the fixed name of earlier rewrites, which only the checked rewrite sweeps). An earlier
// build's host tag held no pid namespace, so its leftovers on this computer count as
// another computer's. Where "<file>" and the longest addition (56 bytes) would pass the
// folder's name limit (NAME_MAX, from pathconf), "<file>" is cut to fit and ends "~<8 hex
// of its whole name>", so that every writer and every sweep of the file make the same
// names.
//
// Leftovers (Abandonment). Before each write, the names of the file that a killed writer
// left are removed, by one table of rules read from the top: never anything but a regular
// file, nor a kept save, nor a name whose lock is held; the fixed name once no one holds
// its lock; anything older than the age bound; this computer's once its process is gone
// or its process id names a process that started after the file was written (an id given
// again after a reboot or a wrap: the start tag the name holds is not the one of the
// process that has the id now); nothing else. No rule compares this computer's clock with
// a file's time: on a share the server stamps the files, by a clock that may run behind
// or ahead of this computer's. A writer's own process is told by what the kernel counts
// (its id, its boot and its start in ticks), and a leftover's age is measured on the
// folder's own clock, against the time stamp of a file this writer has just written there
// (its temp, made before the sweep and left out of it; LeftoverClock). The age bound is
// 10 minutes: a temp is renamed within moments of its last write and a claim lives from
// just before a rename to just after it, while a lock may not reach across computers,
// and a live writer elsewhere cannot be told from a dead one by anything but time. A
// stamp later than the folder's clock (a clock ahead elsewhere) counts as made now; a
// writer that finds such a claim on the version it read stamps it with the folder's now,
// so that the bound runs from that sighting, not from a time still to come; where it may
// not (another user's claim), the bound runs from the claim's own stamp. A claim the rules
// keep refuses the rewrite (VersionClaimedError): the refusal names the claim, its writer
// and age, and when it counts as left behind.
namespace vesperline::files {

// The writer a name or a claim names: a computer's host tag, a process id and the start
// tag of that process (empty where the name carries none).
struct Writer {
  std::string host;
  std::int64_t pid = 0;
  std::string start;
  friend bool operator==(const Writer&, const Writer&) = default;
};

enum class NameKind { TEMP, UNNAMED_TEMP, FIXED_TEMP, CLAIM, CLAIM_COPY, KEPT_SAVE, PARTIAL };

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
  static constexpr std::size_t LONGEST_ADDITION = 56;

  // The names beside `target` (a path whose links are already followed), named after its
  // file name, or the temps after `tempPrefix` when one is given. The folder's name limit
  // is asked of the file system (`nameMax` for tests).
  explicit ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix = {});
  ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix, std::size_t nameMax);
  // The temps after `prefix` in `folder`, for files that are made there and replace none
  // (a store's private copies).
  static ReplaceNames tempsIn(const std::filesystem::path& folder, std::string_view prefix);
  // The partials after `prefix` in `folder` (a publish's, see above), and nothing else.
  static ReplaceNames partialsIn(const std::filesystem::path& folder, std::string_view prefix);

  // This writer's names; `unique` gives the 16 hex digits.
  std::filesystem::path temp(std::uint64_t unique) const;
  std::filesystem::path claimCopy(const FileSeen& version) const;
  std::filesystem::path keptSave(std::uint64_t unique) const;
  // The one claim on a version of the file.
  std::filesystem::path claim(const FileSeen& version) const;
  // This writer's partial; `tag` gives its 8 hex digits.
  std::filesystem::path partial(std::string_view tag) const;

  // What `name` (a file name in the folder) is; none for a name the protocol does not
  // make beside this file.
  std::optional<NamedFile> parse(std::string_view name) const;
  // A temp that names its writer, "<prefix><16 hex>.<writer>.tmp", whatever its prefix:
  // for a folder whose temps carry prefixes of many kinds. None for any other name.
  static std::optional<NamedFile> parseAnyTemp(std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }

  // The writer of this process (not kept: a forked child is another writer), and its
  // text as names and claims hold it.
  static Writer thisProcess();
  static std::string thisWriter();
  // The text of a writer, "<host tag>-<pid>-<start tag>" (without "-<start tag>" when it
  // has none), and the writer a text names; none for any other text.
  static std::string textOf(const Writer& writer);
  static std::optional<Writer> writerNamed(std::string_view text);
  // The start tag of the process that has id `pid` now; none when no process has it or
  // the system does not tell.
  static std::optional<std::string> startTagOf(std::int64_t pid);
  // 16 hex digits' worth that no other name of this process, nor likely of another, has.
  static std::uint64_t unique();

 private:
  std::filesystem::path in(const std::string& name) const;

  // Beside a file, every name; after a prefix, temps or partials alone.
  enum class Form { BESIDE_FILE, TEMPS, PARTIALS };
  ReplaceNames(const std::filesystem::path& target, std::string_view tempPrefix, std::size_t nameMax, Form form);

  std::filesystem::path folder_;
  std::string fileName_;  // as it is
  std::string stem_;      // cut to fit the name limit
  std::string tempStem_;  // stem_ + ".", or the prefix
  Form form_ = Form::BESIDE_FILE;
};

// Whose a leftover is, as its name or content says.
enum class Origin { THIS_COMPUTER, ANOTHER_COMPUTER, NO_WRITER };
// Its lock: held by a live writer, free, or not kept by the file system at all.
enum class LockState { HELD, FREE, NO_LOCKS };
// For this computer's: whether its process id names the process that wrote the file
// (which then was running when the file was written), one that started since (its start
// tag is not the one the name holds), none, or a process that cannot be told from the
// writer (the name holds no start tag, or the system does not tell one).
enum class ProcessState { RUNNING_SINCE_BEFORE, STARTED_SINCE, GONE, RUNNING_WRITER_UNKNOWN, NOT_ASKED };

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
// How much later than the folder's clock a stamp may be and still count as made at that
// moment rather than by a clock ahead: the clock is read off a file written a moment
// before, and file systems stamp to a tick.
inline constexpr std::chrono::seconds STAMP_SLACK{2};

// The rules, first match wins; the last one applies to every leftover.
std::span<const AbandonRule> rules();
const AbandonRule& ruleFor(const LeftoverFacts& facts);

}  // namespace Abandonment

// The folder's own clock, as a sweep or a claim reads it: the time stamp the folder's file
// system gave a file this writer has just written there. On a share that is the server's
// clock, which stamps every file there alike, whatever this computer's clock says.
struct LeftoverClock {
  std::int64_t folderNowMs = 0;
  std::filesystem::path ownFile;  // the file it was read off, this writer's: never swept
  std::chrono::milliseconds ageBound = Abandonment::AGE_BOUND;

  // Read off the open file `fd`, which this writer has just written at `path`. Throws
  // FileError.
  static LeftoverClock of(int fd, const std::filesystem::path& path);
  // Read off a file this writer creates at `probe` (a name of the protocol's, so that a
  // sweep takes it should the writer be killed) and removes at once. Throws FileError.
  static LeftoverClock byWriting(const std::filesystem::path& probe);
};

// A leftover as the sweep found it: the facts, and what a refusal tells of it.
struct Leftover {
  LeftoverFacts facts;
  std::optional<Writer> writer;
  std::string namesNoWriter;         // a claim that names none: why ("it is empty", ...)
  std::int64_t stampedEpochSec = 0;  // on the folder's clock; a later stamp counts as its now
  bool stampedInFuture = false;      // stamped later than the folder's clock
  std::int64_t ageSec = 0;           // on the folder's clock
  // A stamp later than the folder's clock that could not be made its now (only a file's
  // owner may set its times): why, and how far ahead it stays, in whole seconds rounded up.
  std::string restampFailure;
  std::int64_t aheadSec = 0;
  Verdict verdict = Verdict::KEEP;
};

// What the examination of a leftover does with a stamp later than the folder's clock.
enum class FutureStamp { LEAVE, MAKE_NOW };

// Looks at the open file `fd` (a descriptor the caller keeps), named as `named` says:
// takes its lock if it is free (the caller holds it while it removes the file), reads a
// claim's writer, measures its age on `clock`, and, as `future` says, stamps a time later
// than the folder's clock with the folder's now; where that is refused, the stamp stays,
// and the leftover says why and how far ahead it is.
Leftover examineLeftover(int fd, const NamedFile& named, const LeftoverClock& clock,
                         FutureStamp future = FutureStamp::LEAVE);

// Removes the leftovers directly in `folder` whose writer is gone, as the table judges
// them: each file whose name `leftoverOf` reads as one of the protocol's (none for any
// other name, and for a name the caller keeps), its age measured on the clock `clockOf`
// gives. The clock is asked for once, when the first such name is found, so that a folder
// without leftovers is only listed; where it cannot be had (FileError: nothing can be
// written there) nothing goes. The file the clock was read off is left.
using LeftoverNames = std::function<std::optional<NamedFile>(const std::string& name)>;
void sweepFolder(const std::filesystem::path& folder, const LeftoverNames& leftoverOf,
                 const std::function<LeftoverClock()>& clockOf);

// Removes the protocol's temps directly in `folder` whose writer is gone, whatever file or
// prefix they were made for (a folder that many writers make files in, as the per-user
// folder), as the table judges them, their ages on the folder's clock (read off a probe
// written there once such a temp is found). This process's own temps are not opened.
void sweepTempsIn(const std::filesystem::path& folder);

// Removes, beside the file `names` speaks of, each name of ours whose writer is gone: the
// temps, and for a checked rewrite also the fixed name, the claims and the claim copies.
// Ages are measured on `clock`; the file it was read off is left.
enum class SweepOf { TEMPS, CHECKED_REWRITE };
void sweepLeftovers(const ReplaceNames& names, SweepOf what, const LeftoverClock& clock);

// Removes the file at `path` when it is a leftover of that kind whose writer is gone, its
// age measured on `clock`; answers what was found there, none when nothing is.
std::optional<Leftover> removeIfAbandoned(const std::filesystem::path& path, const NamedFile& named,
                                          const LeftoverClock& clock, FutureStamp future = FutureStamp::LEAVE);

}  // namespace vesperline::files
