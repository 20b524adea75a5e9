#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/JsonMirror.h"
#include "store/LocalStore.h"
#include "support/codec/Codec.h"
#include "support/text/Iso8601.h"
#include "transit/PlanetElements.h"

// The per-user cache of transit elements: one section per catalogue with the planets
// last fetched from it, kept in transit-elements.json (or a file named on the command
// line) and, while the local store serves the file's folder, mirrored into that store.
namespace vesperline::transit {

// One catalogue's planets as last fetched.
struct TransitElementsSection {
  std::string source;        // "ExoClock", "NASA Exoplanet Archive"
  std::string fetchedAtUtc;  // kept as text, never checked
  std::vector<PlanetElements> planets;
  SkipCounts skipped;

  friend bool operator==(const TransitElementsSection& a, const TransitElementsSection& b) { return codec().equal(a, b); }
  std::string text() const { return codec().text(*this); }
  static const codec::RecordCodec<TransitElementsSection>& codec();
};

// The cache's document.
struct TransitElementsFile {
  std::int32_t formatVersion = 1;  // a read document keeps its own number
  std::vector<TransitElementsSection> sections;

  // The first section of that source (letter case counts), or nullptr.
  const TransitElementsSection* section(std::string_view source) const;

  friend bool operator==(const TransitElementsFile& a, const TransitElementsFile& b) { return codec().equal(a, b); }
  std::string text() const { return codec().text(*this); }
  static const codec::RecordCodec<TransitElementsFile>& codec();
};

// What a read of the cache found: the document, none, or why it could not be read.
struct Found {
  TransitElementsFile file;
};
struct Missing {
  std::string text() const { return "Missing"; }
};
struct Unreadable {
  std::string message;
};
using ReadResult = std::variant<Found, Missing, Unreadable>;

class TransitElementsStore {
 public:
  // Replaces a file with its content (the test seam for a failing replace); the default
  // is files::replaceFile, which writes a temporary file beside it and moves it over.
  using Replacer = std::function<void(const std::filesystem::path& file, std::string_view content)>;

  static constexpr const char* FILE_NAME = "transit-elements.json";

  // The store of a file, mirrored into the local store given (none: the file alone is
  // the document).
  TransitElementsStore(std::filesystem::path path, std::optional<store::LocalStore> local, Replacer replacer = {});

  // The per-user folder's transit-elements.json.
  static std::filesystem::path defaultPath();
  // The store of defaultPath, mirrored into the per-user folder's local store.
  static TransitElementsStore defaultStore();
  // The store of a file named with --elements: mirrored only when it lies in the
  // per-user folder; elsewhere read as every file a user names is (a pipe or a device
  // too, within the input bounds, a stream read once).
  static TransitElementsStore forNamedFile(const std::filesystem::path& file);
  // The instant cut to whole seconds, ISO-8601 UTC with Z.
  static std::string stamp(const text::Instant& instant);

  const std::filesystem::path& path() const { return path_; }

  // Found, Missing or Unreadable; never raises for a bad cache.
  ReadResult read() const;
  // The document found, else an empty document of version 1.
  TransitElementsFile readOrEmpty() const;
  // Under the process-wide lock: readOrEmpty, the change, write. Raises what write raises.
  void update(const std::function<TransitElementsFile(TransitElementsFile)>& change) const;
  // Under the process-wide lock: hands the document to the mirror, which writes the
  // file (temporary file, then an atomic move) when it has to. Raises only when the
  // file must be written and cannot be; the old file is then as it was.
  void write(const TransitElementsFile& document) const;

  // The document without the sections of the new section's source, the new one appended.
  static TransitElementsFile withSection(const TransitElementsFile& document, TransitElementsSection section);
  // Strict JSON to a document; raises the reader's failure.
  static TransitElementsFile parse(std::string_view text);
  // Compact JSON: keys in table order, formatVersion and skipped always, no nulls.
  static std::string toJson(const TransitElementsFile& document);

 private:
  void writeFile(const TransitElementsFile& document) const;

  std::filesystem::path path_;
  store::mirror::NamedBy namedBy_ = store::mirror::NamedBy::PROGRAM;  // USER: read as an input, never mirrored
  // Shared by copies of the store; holds no state of its own.
  std::shared_ptr<const store::JsonMirror<TransitElementsFile>> mirror_;
  Replacer replacer_;
};

// The mirror's merge of its stored document with the document of a file changed behind
// its back: another formatVersion takes the file whole; otherwise sections match by
// source, a file's section replaces the stored one in place unless both instants read
// and the file's is strictly earlier, new sources are appended, and two sections of one
// source in one document count as one (the later content in the earlier place).
TransitElementsFile mergeStoredWithFile(const TransitElementsFile& stored, const TransitElementsFile& file);

// The fetch instant of a section in milliseconds, or none when the text is no instant.
std::optional<std::int64_t> fetchedMillisOf(const TransitElementsSection& section);

}  // namespace vesperline::transit
