#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/LocalStore.h"
#include "store/Sqlite.h"

namespace vesperline::testing {

// Collects the local store's warnings while it lives, then puts the earlier sink back.
class WarningCapture {
 public:
  WarningCapture()
      : previous_(store::LocalStore::replaceWarningSink([this](const std::string& text) {
          std::lock_guard lock(mutex_);
          texts_.push_back(text);
        })) {}
  ~WarningCapture() { store::LocalStore::replaceWarningSink(previous_); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  store::LocalStore::Sink previous_;
};

// One value of a query on a plain connection to the file.
inline std::string queryText(const std::filesystem::path& file, const std::string& sql) {
  auto c = store::Connection::open(file.string());
  auto s = c.prepare(sql);
  if (!s.next()) return "<no row>";
  return s.text(0).value_or("<null>");
}

inline std::vector<std::string> queryColumn(const std::filesystem::path& file, const std::string& sql) {
  auto c = store::Connection::open(file.string());
  auto s = c.prepare(sql);
  std::vector<std::string> out;
  while (s.next()) out.push_back(s.text(0).value_or("<null>"));
  return out;
}

}  // namespace vesperline::testing
