// Feeds arbitrary bytes as a JSON cache file to the local store's mirror: the import,
// the merge into stored rows, a write back and a second read must never crash, and a
// failure may only be the file's own (unreadable or unparseable).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "store/JsonMirror.h"
#include "support/files/Files.h"
#include "support/json/Json.h"

namespace {

using vesperline::json::Value;
namespace store = vesperline::store;

// A cache document: {"entries": {<key>: <value>, ...}, ...}; the rest is the header.
store::MirrorDoc toDoc(const Value& doc) {
  store::MirrorDoc out;
  Value header = Value::object();
  if (doc.isObject()) {
    for (const auto& [key, value] : doc.members()) {
      if (key == "entries" && value.isObject()) {
        for (const auto& [k, v] : value.members()) out.rows.push_back({k, vesperline::json::writeCompact(v), 0, {}});
      } else {
        header.set(key, value);
      }
    }
  }
  out.header = vesperline::json::writeCompact(header);
  return out;
}

std::optional<Value> fromDoc(const store::MirrorDoc& doc) {
  Value out = vesperline::json::parse(doc.header);
  Value entries = Value::object();
  for (const auto& row : doc.rows) entries.set(row.key, vesperline::json::parse(row.valueJson));
  out.set("entries", entries);
  return out;
}

Value merge(const Value& stored, const Value& imported) {
  using Entries = std::vector<std::pair<std::string, Value>>;
  auto entriesOf = [](const Value& v) {
    const Value* e = v.isObject() ? v.find("entries") : nullptr;
    return e && e->isObject() ? Entries(e->members().begin(), e->members().end()) : Entries{};
  };
  const auto merged = store::mirror::newerEntries<Value>(entriesOf(stored), entriesOf(imported),
                                                         [](const Value&) { return std::optional<std::int64_t>(); });
  Value out = imported.isObject() ? imported : Value::object();
  out.set("entries", Value::object(std::vector<vesperline::json::Member>(merged.begin(), merged.end())));
  return out;
}

// The store's database and the cache file live in memory: each input opens the store
// several times, and on a disk its syncs held the target to a few dozen inputs a second.
struct Folder : FuzzFolder {
  Folder() : FuzzFolder("vesperline-mirror-fuzz", inMemory()) {
    store::LocalStore::replaceWarningSink([](const std::string&) {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto file = folder.path / "cache.json";
  vesperline::files::writeFileDurably(file, bytes);
  store::JsonMirror<Value> mirror(
      store::LocalStore(folder.path), file, store::MirrorTable::Cache("fuzz"),
      [](const Value& v) { return vesperline::json::writeCompact(v); }, toDoc, fromDoc, merge);
  const auto parse = [](const std::string& text) { return vesperline::json::parse(text); };
  try {
    if (auto doc = mirror.read(parse)) {
      mirror.write(*doc, [] {});
      (void)mirror.read(parse);
    }
  } catch (const vesperline::json::ParseError&) {
  } catch (const vesperline::files::FileError&) {
  }
  return 0;
}
