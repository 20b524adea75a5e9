#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesperline::store {

// The slug pattern shared by the store code: "[a-z0-9_-]+", matched as a whole.
inline constexpr const char* SLUG = "[a-z0-9_-]+";
bool isSlug(std::string_view text);

// One writer of a shared store: its slug (each row it writes carries it as the origin),
// its display name for people, and its 6-character install id when known. Immutable.
class StoreComputer {
 public:
  // Throws std::invalid_argument when the slug does not match SLUG.
  StoreComputer(std::string slug, std::string name, std::optional<std::string> installId = std::nullopt);

  const std::string& slug() const { return slug_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& installId() const { return installId_; }

  // This computer's record: its store slug (adopting one its working copies carry), its
  // display name and its install id, read afresh on each call. Never fails.
  static StoreComputer thisOne();

  friend bool operator==(const StoreComputer&, const StoreComputer&) = default;
  // 31 x (31 x hash(slug) + hash(name)) + hash(installId), 0 for none; 32-bit wrapping.
  std::int32_t hash() const;
  // "StoreComputer(slug=pc-1, name=PC 1, installId=null)"
  std::string text() const;

 private:
  std::string slug_;
  std::string name_;
  std::optional<std::string> installId_;
};

// The usual text hash: h = 31 h + unit over the UTF-16 units of the text, wrapping in 32
// bits (so records hash alike on every platform).
std::int32_t textHash(std::string_view utf8);

}  // namespace vesperline::store
