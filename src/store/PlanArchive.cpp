/*
 * Archives exported plans as compressed rows in a shared store, each under the SHA-256 of its
 * uncompressed bytes. readBack() supplies the bytes or the kind of failure, and record() looks up
 * the store for the plan's config, computes the id and writes the row in one store write.
 * rowMatchesItsId() goes the other way, unpacking a row and hashing it again. In record(),
 * problems handled by its fallback become a line for the caller and an empty result instead of an
 * exception.
 */
#include "store/PlanArchive.h"

#include <zlib.h>

#include <exception>
#include <stdexcept>

#include "store/Fallback.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/time/Clock.h"

namespace vesperline::store {

std::string storeWriteLine(const std::string& what, const std::string& why) {
  return "Shared store: " + what + " not kept \u2014 " + why + " (see vesperline-err.log).";
}

PlanArchive::PlanBytes PlanArchive::readBack(const std::filesystem::path& planFile) {
  return orFallBack(
      [&]() -> PlanBytes {
        return files::readFile(planFile);
      },
      [&](const std::exception_ptr& failure) -> PlanBytes {
        return Unreadable{failures::failureKind(failure)};
      });
}

std::string PlanArchive::gzip(std::string_view bytes) {
  z_stream z{};
  // Window bits 15 + 16 ask for the gzip wrapper; its header carries time 0 and no name.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("could not start compressing");
  }
  std::string out;
  // deflateBound gives the worst-case size for this stream's settings, so it is asked after
  // deflateInit2. With that much room a single deflate call with Z_FINISH can complete, and no
  // output loop is needed.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  // Read before deflateEnd: the buffer was sized for the worst case and is cut to this length
  // below.
  const std::size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("could not compress the plan");
  out.resize(written);
  return out;
}

std::optional<std::string> PlanArchive::gunzip(std::string_view packed, std::size_t maxBytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;  // 15 + 16: a gzip wrapper
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    // Checked after each chunk, so a small input that expands enormously is stopped at most one
    // chunk of 65536 bytes past the limit. Exactly maxBytes is still accepted.
    if (out.size() > maxBytes) status = Z_BUF_ERROR;
    // Input is used up while the output chunk still has room, so inflate is waiting for bytes that
    // will not come. A full chunk may mean more output is pending, and then the loop goes round
    // again.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) status = Z_DATA_ERROR;  // cut short
  }
  inflateEnd(&z);
  // Bytes left after the gzip trailer also refuse the input, including a second gzip member
  // appended to the first.
  if (status != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

bool PlanArchive::rowMatchesItsId(const std::string& id, const shared::Row& values) {
  const shared::ColumnValue* deleted = shared::findValue(values, "deleted");
  // A row marked deleted passes without a look at its plan, even when it has none.
  if (deleted != nullptr && shared::isNonZeroNumber(*deleted)) return true;
  const shared::ColumnValue* packed = shared::findValue(values, "plan_gz");
  const auto* blob = packed == nullptr ? nullptr : std::get_if<shared::Blob>(packed);
  // Reached both when the column is absent and when it holds something other than a blob.
  if (blob == nullptr) return false;
  const auto plan = gunzip(std::string_view(reinterpret_cast<const char*>(blob->bytes.data()), blob->bytes.size()),
                           MAX_PLAN_BYTES);
  return plan && hash::sha256Hex(*plan) == id;
}

std::optional<std::string> PlanArchive::record(const Export& plan, const LineSink& lines) {
  return record(SharedStores::instance(), plan, lines);
}

std::optional<std::string> PlanArchive::record(SharedStores& registry, const Export& plan, const LineSink& lines) {
  const std::string subject = "the plan archive copy of " + plan.fileName;
  const auto tell = [&](const std::string& why) {
    // The sink may be empty, in which case the reason is dropped and the caller sees just the
    // empty result.
    if (lines) lines(storeWriteLine(subject, why));
  };
  return orFallBack(
      [&]() -> std::optional<std::string> {
        const auto store = registry.forConfig(plan.configFile, "plans");
        if (!store) {
          tell("this config has no shared store");
          return std::nullopt;
        }
        // A plan that could not be read back is not archived as if it were empty.
        if (const auto* unreadable = std::get_if<Unreadable>(&plan.bytes)) {
          tell("the write failed: " + unreadable->kind);
          return std::nullopt;
        }
        const std::string& bytes = std::get<std::string>(plan.bytes);
        // The hash covers the plan itself and not the packed form, so a change in compression does
        // not change the id.
        const std::string id = hash::sha256Hex(bytes);
        const text::Instant now = clock().now();
        // Seconds and nanoseconds are joined into milliseconds: 1700000000 s and 250000000 ns give
        // 1700000000250.
        const std::int64_t exported = plan.exportedEpochMs.value_or(now.epochSecond * 1000 + now.nano / 1'000'000);
        store->write(false, std::nullopt, [&](shared::SharedStore::Tx& tx) {
          // The same bytes exported again keep the first row with its file name and time, and
          // record() still answers the id. Packing comes after this check, so a repeat costs no
          // compression.
          if (tx.hasOwn(TABLE, id)) return;
          const auto orNull = [](const std::optional<std::string>& v) -> shared::ColumnValue {
            if (v) return *v;
            return std::monostate{};
          };
          const std::string packed = gzip(bytes);
          shared::Row row{
              {"kind", plan.kind},
              {"night_date", plan.nightDate ? shared::ColumnValue(plan.nightDate->text()) : std::monostate{}},
              {"exported_utc", exported},
              {"file_name", plan.fileName},
              {"planner", orNull(plan.planner)},
              {"variant_id", orNull(plan.variantId)},
              {"size_bytes", static_cast<std::int64_t>(bytes.size())},
              {"plan_gz", shared::Blob{std::vector<unsigned char>(packed.begin(), packed.end())}},
          };
          tx.put(TABLE, id, std::move(row));
        });
        return id;
      },
      [&](const std::exception_ptr& failure) -> std::optional<std::string> {
        // Read-only is an expected state: the caller gets a line, but nothing goes to the warning
        // sink. Other failures are reported twice, by kind to the caller and with their full text
        // to the sink.
        if (failureIs<ReadOnlyStore>(failure)) {
          tell("the shared store is read-only");
          return std::nullopt;
        }
        tell("the write failed: " + failures::failureKind(failure));
        LocalStore::warn("shared store: could not archive " + plan.fileName + " for " +
                         plan.configFile.filename().string() + ": " + failures::failureText(failure));
        return std::nullopt;
      });
}

}  // namespace vesperline::store
