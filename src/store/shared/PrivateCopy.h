#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// The private copies a store makes of files that other processes and computers write
// (published files in the data folder, the peers' snapshots): their unique names, and
// telling a missing file from a busy one when a copy or move fails.
namespace vesperline::store::shared::PrivateCopy {

// Creates an empty file of a name no other file has, in `folder` (made first when it is
// missing), a temp of the replace protocol that names its writer: prefix + the suffix's
// word ("db", "incoming") + "-" + 16 hex digits + "." + this computer's host tag, this
// process's id and start tag + ".tmp" (support/files/ReplaceProtocol.h). Throws
// std::filesystem::filesystem_error.
std::filesystem::path createUnique(const std::filesystem::path& folder, const std::string& prefix,
                                   const std::string& suffix);

// Deletes the temporary copies in `folder` (not below it) whose writer is gone, as the
// replace protocol's one table of rules judges them: a process killed while it copied or
// checked a file leaves them. This computer's go once their process is gone or its id was
// given to another; another computer's (a per-user folder two computers share) and those
// of earlier builds, whose names hold no writer, once they are an hour old on the folder's
// own clock. With `fixedNames`, also a store's fixed names there, a publish's snapshot
// "." + kind + ".publish.tmp" (with its SQLite side files) and a seed "." + kind + ".seed",
// which name no writer either and go once they are an hour old: for the working folders of
// places the config has left, where no publish or seeding replaces them again. Never fails.
void sweepLeftovers(const std::filesystem::path& folder, bool fixedNames);

// Deletes a temporary file when the scope ends, however it ends; an empty path is left.
struct DropFile {
  std::filesystem::path file;
  DropFile() = default;
  explicit DropFile(std::filesystem::path f) : file(std::move(f)) {}
  DropFile(const DropFile&) = delete;
  DropFile& operator=(const DropFile&) = delete;
  ~DropFile();
};

// Whether a regular file stands at the path itself; a symbolic link is not followed.
bool isRegularFile(const std::filesystem::path& file);
// What stands at the path itself when it is a name but no regular file: "a symbolic link",
// "a named pipe", "a block device", "a character device", "a socket" or "a folder". None
// for a regular file, for nothing and when the name cannot be looked at.
std::optional<std::string> notAFile(const std::filesystem::path& path);

// A failure saying that a file was not there.
bool isMissingFile(const std::exception_ptr& failure);
// A refusal of a file for its size before anything of it was copied: larger than any store
// file (files::FileTooLargeError), or not the size its header states (StoreFileSizeError).
bool isRefusedForSize(const std::exception_ptr& failure);
// A failure of a file operation (copy, move, create), as opposed to a program error.
bool isIoFailure(const std::exception_ptr& failure);

}  // namespace vesperline::store::shared::PrivateCopy
