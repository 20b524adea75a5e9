/*
 * Keeps the fetched catalogue sections in a JSON file, with a mirror of the same document as rows
 * in a local store. Reading yields Found, Missing or Unreadable, and update turns the last two
 * into an empty document before it applies a change and writes. Both update and write hold one
 * process-wide lock. The mirror is given the functions that convert the document to and from its
 * rows, and mergeStoredWithFile to combine the stored document with the file, where the later
 * fetch of each source wins.
 */
#include "transit/TransitElementsStore.h"

#include <mutex>

#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/json/Json.h"

namespace vesperline::transit {

const codec::RecordCodec<TransitElementsSection>& TransitElementsSection::codec() {
  using S = TransitElementsSection;
  static const codec::RecordCodec<S> c = [] {
    codec::RecordCodec<S> r("TransitElementsSection");
    // Only the skip counts have a default; a section without a source, fetch time or planet list
    // is refused.
    r.required("source", &S::source)
        .required("fetchedAtUtc", &S::fetchedAtUtc)
        .required("planets", &S::planets)
        .withDefault("skipped", &S::skipped, codec::Rule::ALWAYS);
    return r;
  }();
  return c;
}

const codec::RecordCodec<TransitElementsFile>& TransitElementsFile::codec() {
  using F = TransitElementsFile;
  static const codec::RecordCodec<F> c = [] {
    codec::RecordCodec<F> r("TransitElementsFile");
    r.withDefault("formatVersion", &F::formatVersion, codec::Rule::ALWAYS)
        .withDefault("sections", &F::sections, codec::Rule::ALWAYS);
    return r;
  }();
  return c;
}

// Returns the first section of that source, or null. The pointer leads into this document's own
// vector, so it ends with the document or with a change to its sections.
const TransitElementsSection* TransitElementsFile::section(std::string_view source) const {
  for (const auto& s : sections) {
    if (s.source == source) return &s;
  }
  return nullptr;
}

namespace {

// One lock for every store of the process: update holds it across read, change and
// write, and the write inside takes it again.
std::recursive_mutex& storeLock() {
  static std::recursive_mutex m;
  return m;
}

// The per-user folder, absolute and normalized.
std::filesystem::path perUserFolder() { return std::filesystem::absolute(store::LocalStore::homeFolder()).lexically_normal(); }

// The header of the mirrored document: its format version alone.
std::string headerOf(const TransitElementsFile& document) {
  return json::writeCompact(json::Value::object({{"formatVersion", json::Value::integer(document.formatVersion)}}));
}

// One row per section, keyed by its source, timed by its fetch instant (0 when the
// text is no instant).
store::MirrorDoc toMirrorDoc(const TransitElementsFile& document) {
  store::MirrorDoc out{headerOf(document), {}};
  for (const auto& s : document.sections) {
    // The row's value holds the whole section as JSON. Reading back uses that value alone, so a
    // fetch time of 0 in the row loses nothing of the stored text.
    out.rows.push_back(store::CacheRow{s.source, json::writeCompact(codec::encode(s)), fetchedMillisOf(s).value_or(0),
                                       std::nullopt});
  }
  return out;
}

std::optional<TransitElementsFile> fromMirrorDoc(const store::MirrorDoc& doc) {
  const json::Value header = json::parse(doc.header);
  const json::Value* version = header.isObject() ? header.find("formatVersion") : nullptr;
  // Throws the same error type as a failed decode, so both look alike to the caller.
  if (version == nullptr) throw codec::DecodeError("", "the mirrored header has no formatVersion");
  TransitElementsFile out{.formatVersion = codec::decode<std::int32_t>(*version), .sections = {}};
  // The sections come back in the order of the rows.
  for (const auto& row : doc.rows) out.sections.push_back(codec::decode<TransitElementsSection>(json::parse(row.valueJson)));
  return out;
}

}  // namespace

// The mirror is built from path_, not from the parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so path_ must stay declared before
// mirror_.
TransitElementsStore::TransitElementsStore(std::filesystem::path path, std::optional<store::LocalStore> local,
                                           Replacer replacer)
    : path_(std::move(path)),
      // The mirror's record is named after the file's place, whatever form the path was given in.
      mirror_(std::make_shared<const store::JsonMirror<TransitElementsFile>>(
          std::move(local), std::filesystem::absolute(path_).lexically_normal(),
          store::MirrorTable::Cache("transit-elements"), &TransitElementsStore::toJson, &toMirrorDoc, &fromMirrorDoc,
          &mergeStoredWithFile)),
      replacer_(std::move(replacer)) {
  // An empty replacer means the normal file replacement; passing another one changes how the
  // content reaches the disk.
  if (!replacer_) {
    replacer_ = [](const std::filesystem::path& file, std::string_view content) { files::replaceFile(file, content); };
  }
}

std::filesystem::path TransitElementsStore::defaultPath() { return perUserFolder() / FILE_NAME; }

TransitElementsStore TransitElementsStore::defaultStore() {
  // The local store lives in the same folder as the file it mirrors.
  const std::filesystem::path path = defaultPath();
  return TransitElementsStore(path, store::LocalStore::at(path.parent_path()));
}

TransitElementsStore TransitElementsStore::forNamedFile(const std::filesystem::path& file) {
  const std::filesystem::path folder = std::filesystem::absolute(file).lexically_normal().parent_path();
  // A named file directly in the per-user folder gets the local store of that folder, as the
  // default store does. The path is made absolute first, so a relative name is recognised too.
  const bool inPerUserFolder = !folder.empty() && files::sameWindowsPath(folder.string(), perUserFolder().string());
  if (inPerUserFolder) return TransitElementsStore(file, store::LocalStore::at(folder));
  TransitElementsStore named(file, std::nullopt);
  // This mark makes read() go straight to the named file and not through the mirror.
  named.namedBy_ = store::mirror::NamedBy::USER;
  return named;
}

// Only whole seconds are passed on, so a fraction of the instant is dropped from the stamp.
std::string TransitElementsStore::stamp(const text::Instant& instant) { return text::formatInstant(instant.epochSecond); }

// The three error types caught here become an Unreadable with the path and the cause; other
// exceptions pass through to the caller.
ReadResult TransitElementsStore::read() const {
  const auto unreadable = [this](const std::exception& e) {
    return Unreadable{"the transit elements cache " + path_.string() + " could not be read (" + failures::messageOrNull(e) + ")"};
  };
  try {
    std::optional<TransitElementsFile> document;
    if (namedBy_ == store::mirror::NamedBy::USER) {
      // Nothing at the name (a link that leads nowhere included) is the one missing file.
      const auto text = files::present(path_) ? store::mirror::readText(path_, namedBy_) : std::nullopt;
      if (text) document = parse(*text);
    } else {
      document = mirror_->read([](const std::string& t) { return parse(t); });
    }
    // Reached with no document only when there was nothing to read; text that could not be parsed
    // has already thrown.
    if (!document) return Missing{};
    return Found{std::move(*document)};
  } catch (const files::FileError& e) {
    return unreadable(e);
  } catch (const json::ParseError& e) {
    return unreadable(e);
  } catch (const codec::DecodeError& e) {
    return unreadable(e);
  }
}

// Missing and unreadable look the same to the caller; use read() where the difference matters.
TransitElementsFile TransitElementsStore::readOrEmpty() const {
  ReadResult r = read();
  if (auto* found = std::get_if<Found>(&r)) return std::move(found->file);
  return TransitElementsFile{};
}

void TransitElementsStore::update(const std::function<TransitElementsFile(TransitElementsFile)>& change) const {
  // Held from the read to the end of the write, so two updates in this process cannot overwrite
  // each other's change. The change runs under the lock and must not wait for another thread that
  // needs it.
  std::lock_guard lock(storeLock());
  write(change(readOrEmpty()));
}

void TransitElementsStore::write(const TransitElementsFile& document) const {
  std::lock_guard lock(storeLock());
  // The mirror receives the file write as a callback and calls it as part of its own write, so an
  // error from writeFile arises inside that call.
  mirror_->write(document, [&] { writeFile(document); });
}

void TransitElementsStore::writeFile(const TransitElementsFile& document) const {
  // The text is made before the disk is touched, so a document that cannot be encoded leaves
  // folder and file as they were.
  const std::string content = toJson(document);
  const std::filesystem::path absolute = std::filesystem::absolute(path_);
  std::error_code ec;
  std::filesystem::create_directories(absolute.parent_path(), ec);
  // The error code form keeps create_directories from throwing its own type; callers such as the
  // refresh handle FileError. A folder that already exists is no error.
  if (ec) throw files::FileError(ec.message());
  replacer_(absolute, content);
}

// Drops every section of the same source and puts the new one at the end: sections A, B with a new
// A become B, A. The given document is not changed.
TransitElementsFile TransitElementsStore::withSection(const TransitElementsFile& document, TransitElementsSection section) {
  TransitElementsFile out{.formatVersion = document.formatVersion, .sections = {}};
  for (const auto& s : document.sections) {
    if (s.source != section.source) out.sections.push_back(s);
  }
  out.sections.push_back(std::move(section));
  return out;
}

TransitElementsFile TransitElementsStore::parse(std::string_view text) {
  return codec::decode<TransitElementsFile>(json::parse(text));
}

std::string TransitElementsStore::toJson(const TransitElementsFile& document) {
  return json::writeCompact(codec::encode(document));
}

std::optional<std::int64_t> fetchedMillisOf(const TransitElementsSection& section) {
  const auto instant = text::parseInstant(section.fetchedAtUtc);
  if (!instant) return std::nullopt;
  // Digits below a millisecond are cut off: 10 seconds and 250,900,000 nanoseconds give 10,250.
  return instant->epochSecond * 1000 + instant->nano / 1'000'000;
}

namespace {

// Puts a section in place of the first one of its source, or at the end.
void putSection(std::vector<TransitElementsSection>& sections, const TransitElementsSection& s, bool keepIfNewer) {
  for (auto& existing : sections) {
    if (existing.source != s.source) continue;
    if (keepIfNewer) {
      const auto kept = text::parseInstant(existing.fetchedAtUtc);
      const auto offered = text::parseInstant(s.fetchedAtUtc);
      // The existing section stays only when both times can be read and the offered one is
      // earlier. On equal times, or when either text is no instant, the offered section wins.
      if (kept && offered && *offered < *kept) return;
    }
    // Replaces in place, so the section keeps its position in the list.
    existing = s;
    return;
  }
  sections.push_back(s);
}

// The last section of a source wins but takes the place of the first: A1, B, A2 become A2, B.
// Fetch times are not compared here.
std::vector<TransitElementsSection> oneBySource(const std::vector<TransitElementsSection>& sections) {
  std::vector<TransitElementsSection> out;
  for (const auto& s : sections) putSection(out, s, false);
  return out;
}

}  // namespace

TransitElementsFile mergeStoredWithFile(const TransitElementsFile& stored, const TransitElementsFile& file) {
  // Sections of different format versions are not mixed; the file is then taken whole and the
  // stored document ignored.
  if (stored.formatVersion != file.formatVersion) return file;
  TransitElementsFile out{.formatVersion = stored.formatVersion, .sections = oneBySource(stored.sections)};
  // Both sides have one section per source by now, so each file section meets at most one stored
  // one. Sources found only in the file go to the end.
  for (const auto& s : oneBySource(file.sections)) putSection(out.sections, s, true);
  return out;
}

}  // namespace vesperline::transit
