/*
 * Changes a config file as one guarded step: lock it, read it through the lock, decode it, ask the
 * caller's mutation for a new config, and replace the file only if it is still the one that was
 * read. The overload taking a path gets the lock and passes it to the overload that does the work;
 * `runEdit` fits an edit function to that shape. Unreadable, unknown or ambiguous content is
 * refused before the mutation runs. Expected failures come back as messages for the user, most of
 * them worded by the helpers at the top.
 */
#include "app/configedit/ConfigRewrite.h"

#include <chrono>
#include <filesystem>
#include <ostream>
#include <new>

#include "app/config/ConfigJson.h"
#include "app/config/SchemaFeatures.h"
#include "app/config/SessionConfigReader.h"
#include "app/configedit/ConfigRoundTrip.h"
#include "app/configedit/EditText.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/Iso8601.h"

namespace vesperline::configedit {

namespace {

const char* const RETIRED_RULES_CAVEAT =
    "This config carries retired HUMIDITY/DEW_POINT_DEPRESSION preference rules (written by 1.11-1.13). They are "
    "dropped on rewrite, exactly as a desktop Save would drop them.";

// The condition texts of the raw rule lists that no current condition bears, other than
// the two retired ones the caveat already names: a newer version's conditions.
std::vector<std::string> unknownConditions(const std::string& text) {
  std::vector<std::string> found;
  json::Value tree;
  try {
    tree = config::readTree(text);
  } catch (const json::ParseError&) {
    // Text that does not parse gives an empty list, not an error, so the caller simply adds no
    // line for it.
    return found;
  }
  // This walks the raw tree, not a decoded config, so the kind of each value is checked before it
  // is used; a missing or mistyped `criteria` or list is passed over.
  const json::Value* criteria = tree.isObject() ? tree.find("criteria") : nullptr;
  if (criteria == nullptr || !criteria->isObject()) return found;
  const auto& current = codec::EnumNames<PreferenceCondition>::values();
  for (const char* list : {"filterPreferenceRules", "moonPreferenceRules"}) {
    const json::Value* rules = criteria->find(list);
    if (rules == nullptr || !rules->isArray()) continue;
    for (const json::Value& rule : rules->items()) {
      auto condition = ConfigRoundTrip::text(rule, "condition");
      if (!condition || *condition == "HUMIDITY" || *condition == "DEW_POINT_DEPRESSION") continue;
      bool known = false;
      for (const auto& c : current) known = known || c.second == *condition;
      // A condition is reported once, in the order first met, even when several rules or both
      // lists carry it.
      bool listed = false;
      for (const auto& f : found) listed = listed || f == *condition;
      if (!known && !listed) found.push_back(*condition);
    }
  }
  return found;
}

std::string repeatedKeyRefusal(const std::string& path, const json::RepeatedKey& repeated) {
  return path + " holds the key " + repeated.path + " twice in one object (again at line " +
         std::to_string(repeated.line) + ", column " + std::to_string(repeated.column) +
         "); a rewrite would keep only one of them. Nothing was written: remove the one you do not want, then run " +
         "this command again.";
}

std::string ageText(std::int64_t seconds) {
  // The unit changes only at two of the next one, so minutes and hours are at least 2 and need no
  // singular. Division drops the rest: 119 gives "119 seconds", 120 gives "2 minutes", 7199 gives
  // "119 minutes" and 7200 gives "2 hours".
  if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds / 3600) + " hours";
}

// The refusal when another writer's claim on the version read stands: the claim, whose
// it is and how old, and the way out.
std::string claimedRefusal(const std::string& path, const files::ClaimHolder& holder) {
  const std::string claim = holder.claim.string();
  std::string whose;
  // Process id 0 stands for a claim that names no writer; it is tested first because the other two
  // texts print the id.
  if (holder.processId == 0) {
    whose = "names no writer (" + holder.namesNoWriter + ")";
  } else if (holder.thisComputer) {
    whose = "names process " + std::to_string(holder.processId) + " on this computer";
  } else {
    whose = "names process " + std::to_string(holder.processId) + " on another computer (its tag " + holder.computer +
            ")";
  }
  // Its age is the folder's: from its stamp to that of a file this command just wrote there.
  // A stamp ahead of that is made the folder's now, unless the claim is another user's.
  std::string age = " and was made " + ageText(holder.ageSec) + " ago";
  // With the stamp corrected there is no useful age to print. When correcting it failed, the text
  // gives the lead and the cause, since the waiting time then runs from the later stamp.
  if (holder.stampedInFuture && holder.restampFailure.empty()) {
    age = " and is stamped later than a file this command has just written beside it, which counts as now";
  } else if (holder.stampedInFuture) {
    age = " and is stamped " + ageText(holder.aheadSec) +
          " later than a file this command has just written beside it; this command could not set that stamp to " +
          "the folder's now (" + holder.restampFailure + "), so its age counts from that stamp";
  }
  // Empty for a claim from another computer, so the message then offers only the time limit and
  // removal by hand.
  const std::string sooner = holder.thisComputer
                                 ? " (or as soon as process " + std::to_string(holder.processId) + " has ended)"
                                 : "";
  return "Could not write " + path + ": the version of it this command read is claimed by another writer, so " +
         "nothing was written. The claim, " + claim + ", " + whose + age + ". Run this command again once that " +
         "writer has finished; if it was stopped, its claim counts as left behind from " +
         text::formatInstant(holder.heldUntilEpochSec) + " on" + sooner + ", and you may remove " + claim +
         " before then once that writer is known to be gone.";
}

// The refusal when putting back a save another program made meanwhile did not leave the
// config as that program saved it: what each name holds now.
std::string keptSaveRefusal(const std::string& path, const files::SaveKeptError& e) {
  const std::string kept = e.kept().string();
  // A file kept under a temporary name would be deleted by a later edit of this config, so the
  // user is told to move it first; under another name it can stay where it is.
  const std::string leave = e.underTempName()
                                ? " Move " + kept + " away before the next command that edits " + path +
                                      ", which removes files of that name; then keep in " + path +
                                      " what you want of the two."
                                : " Keep in " + path + " what you want of the two; no command removes " + kept + ".";
  // Answered on its own because here nothing of this command's change was written; the cases below
  // are about a save that could not be put back.
  if (e.holds() == files::SaveKeptError::Holds::EARLIER_SAVE) {
    return "Could not write " + path + ": another program saved it twice while this command ran, so nothing of " +
           "this command's change was written. " + path + " holds the first of those saves, and the second is " +
           "kept as " + kept + "." + leave;
  }
  const std::string holds = e.holds() == files::SaveKeptError::Holds::NEW_CONTENT
                                ? path + " holds this command's change"
                                : path + " holds a save made after it";
  return "Could not leave " + path + " as another program saved it while this command ran: putting that save " +
         "back failed (" + e.putBackFailure() + "). " + holds + ", and the file the other program saved is kept as " +
         kept + "." + leave;
}

// Where the file system keeps no locks, the user hears it once per command: edits are
// then kept apart only by the check before the rename.
void warnNoLocks(const std::string& path, std::ostream& warnings) {
  static std::atomic<bool> said{false};
  // `exchange` returns the old value and sets the new one in a single step, so just one caller
  // gets past this line, even among threads. The flag belongs to the process and not to a path: a
  // second config in another such folder brings no second warning.
  if (said.exchange(true)) return;
  ConfigRoundTrip::warn(warnings, "the folder of " + path + " offers no file locks; other commands and computers " +
                                      "are not kept out while this one edits the config, so it is checked just " +
                                      "before it is replaced, and left as it is if another writer changed it " +
                                      "meanwhile");
}

}  // namespace

// Read afresh at each wait for the lock, so a changed value applies from the next wait on; being
// atomic, it may be set while another thread is editing.
std::atomic<std::int64_t> ConfigRewrite::lockWaitMs{ConfigRewrite::LOCK_WAIT_MS};

std::optional<files::FileLock> ConfigRewrite::lock(const std::string& path) {
  // An empty answer means the lock was not obtained in time; `rewrite` reports that as busy.
  return files::FileLock::lock(path, std::chrono::milliseconds(lockWaitMs.load()));
}

std::string ConfigRewrite::busyMessage(const std::string& path) {
  return "Another command kept " + path + " locked while it changed it; nothing was written. Run this command " +
         "again when that one has finished.";
}

ConfigRewrite::Result ConfigRewrite::rewrite(const std::string& path, const std::set<std::string>& knownFeatures,
                                             const MutationFunction& mutation, std::ostream& warnings) {
  std::error_code ec;
  // The error code keeps `exists` from throwing. Only a definite "not there" ends here; if the
  // check itself failed, the attempt to lock goes on and supplies the reason.
  if (!std::filesystem::exists(std::filesystem::path(path), ec) && !ec) return Failed{config::notFoundMessage(path)};
  std::optional<files::FileLock> held;
  try {
    held = lock(path);
  } catch (const files::NoSuchFileError&) {
    // Reached when the file disappears between the check above and the lock.
    return Failed{config::notFoundMessage(path)};
  } catch (const files::FileError& e) {
    return Failed{"Could not read " + path + ": " + failures::messageOrNull(e)};
  }
  if (!held) return Failed{busyMessage(path)};
  // `held` lives in this frame until the inner call returns, so reading, mutation and replacement
  // all happen under the same lock.
  return rewrite(*held, knownFeatures, mutation, warnings);
}

ConfigRewrite::Result ConfigRewrite::rewrite(files::FileLock& held, const std::set<std::string>& knownFeatures,
                                             const MutationFunction& mutation, std::ostream& warnings) {
  const std::filesystem::path& file = held.path();
  const std::string path = file.string();
  files::FileSeen seen;
  try {
    // Has to precede the read, because the text and the later check for changes must belong to the
    // file that is locked. This wait has the same limit as the first one, and running out of it is
    // also reported as busy.
    if (!held.follow(std::chrono::milliseconds(lockWaitMs.load()))) return Failed{busyMessage(path)};
    // Read through the lock's own handle: the text is that of the file the lock is on.
    seen = held.readSeen();
  } catch (const files::NoSuchFileError&) {
    return Failed{config::notFoundMessage(path)};
  } catch (const files::FileError& e) {
    return Failed{"Could not read " + path + ": " + failures::messageOrNull(e)};
  }

  // Comes after the read, so a missing or unreadable file yields its error alone, without this
  // warning.
  if (!held.locked()) warnNoLocks(path, warnings);
  // A reference into `seen`, which is needed again for the replacement; `seen` must stay unchanged
  // until then.
  const std::string& text = seen.bytes;

  // Set by the decoder as a side result and judged only after the feature check, so a config with
  // unknown features is refused for that first.
  std::optional<json::RepeatedKey> repeated;
  // The leading :: is needed: inside this class the bare name Result means ConfigRewrite::Result.
  const ::vesperline::Result<SessionConfig> decoded = config::decodeSessionConfig(
      text, path, config::ConfigReadTexts::allAs([](const std::string& at, const std::exception& failure) {
        return "Could not parse " + at + ": " + failures::messageOrNull(failure);
      }),
      &repeated);
  if (const Refusal* refused = decoded.refusalIf()) return *refused;
  // Points into `decoded`, which therefore has to outlive the call of the mutation.
  const SessionConfig& config = *decoded.valueIf();

  const auto unknown = SchemaFeatures::unknownIn(config.schemaFeatures, knownFeatures);
  if (!unknown.empty()) return Failed{SchemaFeatures::cliRefusal(unknown, path)};

  // The reader keeps one value of a repeated key and the rewrite would drop the other
  // without a word, so the user decides which one stays.
  if (repeated) return Failed{repeatedKeyRefusal(path, *repeated)};

  // Runs while the lock is held, so the time it takes counts against the wait of other commands.
  // It sees the config as const and must answer with a complete new one.
  Mutation answer = mutation(config);
  if (auto* refuse = std::get_if<Refuse>(&answer)) return Failed{refuse->message};
  Write& write = std::get<Write>(answer);

  // The first function does the writing; an exception from it goes to the second, which words the
  // refusal. An empty result means the new file is in place.
  const auto refused = refusedWrite(
      [&] {
        // The original text is parsed again because the encoder works from the old tree as well as
        // the new config. It happens only once the mutation has chosen to write, so a refused edit
        // brings no warnings from this step.
        const auto original = ConfigRoundTrip::parseOriginal(text, warnings);
        const std::string newText = ConfigRoundTrip::encode(write.config, original);
        // A temporary file beside the config, flushed to the disk and moved over it; the
        // temporary file is removed on every path. The lock keeps out only the writers that
        // take it, where the file system keeps locks at all: the config must still be the
        // file that was read when the new one takes its name.
        files::replaceUnchanged(file, newText, seen);
      },
      [&](const std::exception& e) {
        // The handler receives a plain std::exception, so the casts recover its kind. The kinds
        // that say something particular about what is on disk come first, and the general text at
        // the end takes the rest.
        if (const auto* claimed = dynamic_cast<const files::VersionClaimedError*>(&e)) {
          return Failed{claimedRefusal(path, claimed->holder())};
        }
        if (const auto* kept = dynamic_cast<const files::SaveKeptError*>(&e)) return Failed{keptSaveRefusal(path, *kept)};
        if (dynamic_cast<const files::FileChangedError*>(&e) != nullptr) {
          return Failed{"Could not write " + path + ": " + e.what() +
                        "; nothing was written, and the file is left as the other writer saved it. Run this " +
                        "command again to make the change on the config as it now stands."};
        }
        return Failed{"Could not write " + path + ": " + failures::notWrittenReason(path, e)};
      });
  if (refused) return *refused;
  // Moved from only now, since the encoding above still needed the config.
  return Written{std::move(write.config), std::move(write.summary)};
}

std::vector<std::string> ConfigRewrite::describeRewriteCaveats(const std::string& text) {
  std::vector<std::string> lines;
  // A plain search that works even on text that does not parse. The quotes are part of the
  // pattern, so a longer word such as "HUMIDITY_MAX" does not match.
  if (text.find("\"HUMIDITY\"") != std::string::npos || text.find("\"DEW_POINT_DEPRESSION\"") != std::string::npos) {
    lines.emplace_back(RETIRED_RULES_CAVEAT);
  }
  // Leaves out the two retired conditions, so none is named twice when both lines are given.
  const auto unknown = unknownConditions(text);
  if (!unknown.empty()) {
    lines.push_back("This config carries preference rules whose condition this version does not know (" +
                    join(unknown, ", ") + "). They are dropped on rewrite.");
  }
  return lines;
}

std::string ConfigRewrite::textOf(const Mutation& m) {
  if (const auto* w = std::get_if<Write>(&m)) {
    return "Write(config=" + codec::textOf(w->config) + ", summary=" + w->summary + ")";
  }
  // std::get throws if the variant holds something else, so a further kind of Mutation would need
  // its own branch here.
  return "Refuse(message=" + std::get<Refuse>(m).message + ")";
}

std::string ConfigRewrite::textOf(const Result& r) {
  if (const auto* w = std::get_if<Written>(&r)) {
    return "Written(config=" + codec::textOf(w->config) + ", summary=" + w->summary + ")";
  }
  return "Failed(message=" + std::get<Failed>(r).message + ")";
}

EditOutcome runEdit(const std::string& path, const std::function<EditOutcome(const SessionConfig&)>& apply,
                    std::ostream& warnings) {
  // The return type is spelled out because the two returns have different types, from which a
  // lambda cannot deduce one.
  const auto mutation = [&](const SessionConfig& config) -> ConfigRewrite::Mutation {
    EditOutcome o = apply(config);
    if (auto* a = std::get_if<Applied>(&o)) return ConfigRewrite::Write{std::move(a->config), std::move(a->summary)};
    return ConfigRewrite::Refuse{std::get<Failed>(o).message};
  };
  // Only features this program knows are let through; with others in the config, `apply` is not
  // called at all.
  auto result = ConfigRewrite::rewrite(path, SchemaFeatures::knownSet(), mutation, warnings);
  if (auto* w = std::get_if<ConfigRewrite::Written>(&result)) return Applied{std::move(w->config), std::move(w->summary)};
  // A refusal from `apply` and a failure to read or write arrive here alike, and the message is
  // passed on unchanged.
  return std::get<ConfigRewrite::Failed>(result);
}

std::string textOf(const EditOutcome& o) {
  // Same layout as the texts above, with Applied in the place of Written.
  if (const auto* a = std::get_if<Applied>(&o)) {
    return "Applied(config=" + codec::textOf(a->config) + ", summary=" + a->summary + ")";
  }
  return "Failed(message=" + std::get<Failed>(o).message + ")";
}

}  // namespace vesperline::configedit
