#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/shared/ColumnValue.h"
#include "support/text/Iso8601.h"

namespace vesperline::store {

class SharedStores;

// "Shared store: " + what + " not kept — " + why + " (see vesperline-err.log).": the
// run-diagnostic line of a shared-store row that could not be kept.
std::string storeWriteLine(const std::string& what, const std::string& why);

// Keeps a gzip'ed copy of every exported plan file as one row of the "plan_export" table
// in the config's "plans" store, so every computer sharing the config's data folder sees
// the plans each exported. Archiving never stops or changes a run: when a plan cannot be
// kept, one line goes to the run's diagnostics (and, for an unexpected failure, one
// warning to the local store's warning sink).
class PlanArchive {
 public:
  static constexpr const char* TABLE = "plan_export";
  static constexpr const char* KIND_TARGETS_FOR_TONIGHT = "targets-for-tonight";
  static constexpr const char* KIND_VESPERLINE_PLAN = "vesperline-plan";
  static constexpr const char* KIND_REPLAN = "replan";
  static constexpr const char* KIND_COPIED = "copied";

  // A plan file that could not be read back after it was written: the kind of the read
  // failure ("FileError").
  struct Unreadable {
    std::string kind;
  };
  // The plan file's bytes as read back from disk, or why there are none.
  using PlanBytes = std::variant<std::string, Unreadable>;

  // One exported plan.
  struct Export {
    std::filesystem::path configFile;
    std::string kind;  // one of the KIND_ values
    std::optional<text::LocalDate> nightDate;
    std::string fileName;  // the plan file's name, without its folder
    PlanBytes bytes;
    std::optional<std::string> planner;
    std::optional<std::string> variantId;
    std::optional<std::int64_t> exportedEpochMs;  // none: now
  };

  // Where record's diagnostic line goes (the plan pipeline passes the run diagnostics).
  using LineSink = std::function<void(const std::string&)>;

  // Reads the written plan file back.
  static PlanBytes readBack(const std::filesystem::path& planFile);

  // Archives the plan in the config's "plans" store of the registry. Answers the archive
  // id (the SHA-256 hex of the bytes) when the write ran to its end, also when this
  // computer's copy held the row already; none when nothing was archived, after one line
  // to `lines`. Never throws.
  static std::optional<std::string> record(SharedStores& registry, const Export& plan, const LineSink& lines);
  // The same with the process-wide registry.
  static std::optional<std::string> record(const Export& plan, const LineSink& lines);

  // One gzip stream of the bytes (DEFLATE at the default level, header time 0, so equal
  // plans give equal bytes).
  static std::string gzip(std::string_view bytes);
  // The bytes of one gzip stream; none when it is not one or would give more than
  // maxBytes.
  static std::optional<std::string> gunzip(std::string_view packed, std::size_t maxBytes);
  // Whether a plan_export row of a file taken in is what its id says: a tombstone, or a
  // row whose plan_gz unpacks to bytes whose SHA-256 hex is the id. A bit flipped in
  // either makes a row nobody wrote.
  static bool rowMatchesItsId(const std::string& id, const shared::Row& values);
  // No archived plan comes near this size; a larger one is not unpacked.
  static constexpr std::size_t MAX_PLAN_BYTES = std::size_t{256} << 20;
};

}  // namespace vesperline::store
