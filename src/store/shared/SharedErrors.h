#pragma once

#include <stdexcept>

#include "store/LocalStore.h"  // ReadOnlyStore, shared by the local and the shared stores

namespace vesperline::store::shared {

// Whether a data folder still belongs to a store.
enum class FolderClaim { OWNED, GONE, UNREACHABLE };

// What publishing one store answers.
enum class PublishOutcome { PUBLISHED, NOTHING_TO_PUBLISH, BUSY, FAILED, DISABLED };

// The data folder is gone, or is now another store's.
class FolderGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the data folder still belongs to the store could not be found out.
class FolderUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This computer's published file could not be copied or read for the moment.
class PublishedBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A store file of the data folder whose length is not what its SQLite header states (cut
// short, or padded past its last page): refused unread, like one larger than any store.
class StoreFileSizeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using store::ReadOnlyStore;

}  // namespace vesperline::store::shared
