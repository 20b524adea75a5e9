#include "store/StoreKey.h"

#include "store/StoreComputer.h"
#include "support/files/Files.h"
#include "support/hash/Sha256.h"
#include "support/text/UnicodeCase.h"
#include "support/text/Utf8.h"

namespace vesperline::store {

StoreKey::StoreKey(const std::filesystem::path& dataFolder, const std::string& storeId, const std::string& stem,
                   bool minted, std::shared_ptr<const StoreKey> copiedFrom)
    : dataFolder_(files::absoluteNormal(dataFolder)),
      storeId_(minted ? storeId : fold(storeId)),
      stem_(fold(stem)),
      minted_(minted),
      copiedFrom_(std::move(copiedFrom)) {}

std::string StoreKey::localKey() const {
  const std::string name = safe(storeId_);
  // An id that safe() changes (a blank, a non-ASCII letter, a cut) could fold onto another
  // config's id and share its working copy; the id's own hash keeps them apart. "~" never
  // appears in a safe name, so no safe id can take such a name either.
  if (name != storeId_) return name + "~" + hash::sha256Hex(storeId_).substr(0, 8) + "-" + folderHash(dataFolder_);
  return name + "-" + folderHash(dataFolder_);
}

std::vector<std::string> StoreKey::readFolders() const {
  if (minted_ && storeId_ != stem_) return {storeId_, stem_};
  return {storeId_};
}

bool operator==(const StoreKey& a, const StoreKey& b) {
  return a.storeId_ == b.storeId_ && files::samePath(a.dataFolder_, b.dataFolder_);
}

std::int32_t StoreKey::hash() const {
  const auto h = 31U * static_cast<std::uint32_t>(textHash(dataFolder_.string())) +
                 static_cast<std::uint32_t>(textHash(storeId_));
  return static_cast<std::int32_t>(h);
}

std::string StoreKey::text() const {
  std::string out = "StoreKey(" + dataFolder_.string() + ", " + storeId_;
  if (!minted_) out += " (stem)";
  if (copiedFrom_) out += ", a copy of " + copiedFrom_->storeId();
  return out + ")";
}

std::string StoreKey::fold(std::string_view s) { return text::toLowerCase(s); }

std::string StoreKey::folderHash(const std::filesystem::path& folder) {
  return hash::sha256Hex(fold(folder.string())).substr(0, 8);
}

std::string StoreKey::safe(std::string_view id) {
  constexpr std::size_t MAX_UNITS = 80;
  std::string out;
  for (std::size_t i = 0; i < id.size() && out.size() < MAX_UNITS;) {
    const std::size_t start = i;
    const char32_t cp = text::decodeUtf8(id, i);
    const bool ascii = i == start + 1 && cp < 0x80;
    const char c = static_cast<char>(cp);
    if (ascii && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-')) {
      out += c;
    } else {
      out += '_';
      // A character beyond the BMP is two UTF-16 units.
      if (cp != text::MALFORMED_UTF8 && cp >= 0x10000 && out.size() < MAX_UNITS) out += '_';
    }
  }
  return out;
}

}  // namespace vesperline::store
