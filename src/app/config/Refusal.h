#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/codec/Codec.h"
#include "support/files/Files.h"
#include "support/json/Json.h"

// How a command step says no: every ordinary failure a command reports to the user is a
// Refusal returned in a Result, never a thrown exception caught by type-blind handlers, so
// a broken check still reaches the last-resort handler.
namespace vesperline {

// The text the user reads, and where a caller needs them, the file it concerns and the
// failure's own reason (a write that failed keeps all three).
struct Refusal {
  std::string message;  // without a final line break
  std::filesystem::path file;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A value or a refusal, never neither. It is a variant, so std::get_if, std::visit and
// the text forms of the commands read it as before.
template <class T>
class [[nodiscard]] Result : public std::variant<T, Refusal> {
 public:
  static_assert(!std::is_same_v<T, Refusal>);
  Result(T value) : std::variant<T, Refusal>(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value is a result
  Result(Refusal refusal)  // NOLINT: so is a refusal
      : std::variant<T, Refusal>(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return this->index() == 0; }
  const T* valueIf() const { return std::get_if<0>(this); }
  T* valueIf() { return std::get_if<0>(this); }
  const Refusal* refusalIf() const { return std::get_if<1>(this); }
};

// Runs a write of a file the user keeps: none when it wrote, else `refuse(failure)` for
// the failures such a write means, the file system's (files::FileError,
// std::filesystem::filesystem_error) and a value the file's format cannot hold
// (codec::EncodeError, json::EncodeError). Any other failure is a broken check and passes on.
template <class Write, class Refuse>
std::optional<Refusal> refusedWrite(Write&& write, Refuse&& refuse) {
  try {
    std::forward<Write>(write)();
    return std::nullopt;
  } catch (const files::FileError& e) {
    return refuse(e);
  } catch (const std::filesystem::filesystem_error& e) {
    return refuse(e);
  } catch (const codec::EncodeError& e) {
    return refuse(e);
  } catch (const json::EncodeError& e) {
    return refuse(e);
  }
}

}  // namespace vesperline
