#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesperline::store {

// The name of a shared store: a data folder and a store id, with the config's folded
// stem, whether the id is a real (minted) id or the stem itself, and the key a copied
// config came from.
class StoreKey {
 public:
  // The folder is made absolute and lexically normal (no file is touched); the stem is
  // folded, and so is the id unless it is minted.
  StoreKey(const std::filesystem::path& dataFolder, const std::string& storeId, const std::string& stem, bool minted,
           std::shared_ptr<const StoreKey> copiedFrom = nullptr);

  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  const std::string& storeId() const { return storeId_; }
  const std::string& stem() const { return stem_; }
  bool minted() const { return minted_; }
  const std::shared_ptr<const StoreKey>& copiedFrom() const { return copiedFrom_; }

  // safe(storeId) + "-" + folderHash(dataFolder): this computer's working-folder name. An
  // id that safe() changes gets "~" + the first 8 hex digits of its own SHA-256 after
  // safe(storeId), so that two ids never share one working folder.
  std::string localKey() const;
  // The store folder names under the data folder's hidden folder whose published copies
  // the store reads: [storeId], or [storeId, stem] for a minted id other than the stem.
  std::vector<std::string> readFolders() const;

  // Same folder (as the platform compares paths) and the identical store id.
  friend bool operator==(const StoreKey& a, const StoreKey& b);
  // 31 x hash(folder) + hash(storeId), 32-bit wrapping.
  std::int32_t hash() const;
  // "StoreKey(/data, night (stem))", "StoreKey(/data, Ab-1, a copy of Ab-0)"
  std::string text() const;

  // Lower case by locale-independent rules.
  static std::string fold(std::string_view s);
  // The first 8 lower-case hex digits of the SHA-256 of the folder's path text, folded.
  static std::string folderHash(const std::filesystem::path& folder);
  // Each UTF-16 unit kept when it is an ASCII letter or digit or one of "._-", else "_"
  // (so a character beyond the BMP gives "__"); cut to 80 units.
  static std::string safe(std::string_view id);

 private:
  std::filesystem::path dataFolder_;
  std::string storeId_;
  std::string stem_;
  bool minted_;
  std::shared_ptr<const StoreKey> copiedFrom_;
};

}  // namespace vesperline::store
