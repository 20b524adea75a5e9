// The peers of a store: finding the other computers' published files in the data folder,
// copying each changed one into a private folder, checking the copy and keeping it as
// that peer's last good copy. Readers only ever open those checked private copies.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "store/Fallback.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"
#include "store/shared/PrivateCopy.h"
#include "store/shared/SharedStore.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeText.h"

namespace vesperline::store::shared {

using PrivateCopy::isIoFailure;
using PrivateCopy::isMissingFile;

namespace {

// An input/output failure of a copy or move step, other than a missing file.
class PeerBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<text::Instant> modifiedAt(const std::filesystem::path& file) {
  const auto stamp = mirror::stampOf(file);
  if (!stamp) return std::nullopt;
  // Floor division keeps the nanosecond part between 0 and 999,999,999 for times before 1970 too:
  // -1 ns becomes second -1 and nano 999,999,999.
  const std::int64_t sec = text::floorDiv(stamp->mtimeNs, 1'000'000'000);
  return text::Instant{sec, static_cast<std::int32_t>(stamp->mtimeNs - sec * 1'000'000'000)};
}

void defaultMove(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::rename(from, to);
}

// A decimal 64-bit integer and nothing else; none when out of range.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars succeeds on "12a" with 12 and stops at the a, so the end pointer must be compared
  // as well. It takes a minus sign, but neither a plus sign nor leading blanks.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The stamp stands beside its good copy. Its name does not end in ".db", so beyondPeerCopiesCap
// does not count it.
std::filesystem::path SharedStore::stampFileOf(const std::filesystem::path& goodCopy) {
  return files::withSuffix(goodCopy, ".stamp");
}

// Reads "size:time" with optional further parts: "4096:1700:x" gives size 4096 and time 1700. An
// unreadable or malformed file gives none, which refreshPeer treats as no match, so the cost is
// one more copy of the peer's file, not an error.
std::optional<Stamp> SharedStore::readStamp(const std::filesystem::path& stampFile) {
  std::string content;
  try {
    content = files::readFile(stampFile);
  } catch (const files::FileError&) {
    return std::nullopt;
  }
  const std::string_view text = text::trimSpaceAndControls(content);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  // Parts after the second are left for later versions of the stamp.
  const auto size = decimal(text.substr(0, colon));
  const auto time = decimal(rest.substr(0, rest.find(':')));
  if (!size || !time) return std::nullopt;
  return Stamp{*size, *time};
}

// Throws files::FileError when the write fails; refreshPeer tolerates that. The dereference relies
// on stampKey giving a key for a stamp that is present.
void SharedStore::writeStamp(const std::filesystem::path& goodCopy, const Stamp& stamp) {
  files::writeFileDurably(stampFileOf(goodCopy), *stampKey(stamp));
}

PeerListing SharedStore::publishedPeerFiles() { return publishedFilesOf(key_, schema_, identity().slug()); }

// Lists the files that carry a published name in the store's read folders, leaving out the
// caller's own. The listing is marked complete only when nothing failed on the way, because
// refreshPeersNow forgets peers on the strength of a file's absence.
PeerListing SharedStore::publishedFilesOf(const StoreKey& key, const StoreSchema& schema, const std::string& mine) {
  const auto warn = [](const std::string& text) { LocalStore::warn("shared store: " + text); };
  const std::filesystem::path hidden = key.dataFolder() / FOLDER_NAME;
  std::error_code ec;
  PeerListing listing;
  if (!std::filesystem::is_directory(hidden, ec)) {
    // No hidden folder inside a reachable data folder means that nobody has published: an empty
    // but complete listing. If the data folder itself cannot be reached, absence proves nothing
    // and the listing stays incomplete.
    listing.complete = std::filesystem::is_directory(key.dataFolder(), ec);
    return listing;
  }
  std::vector<std::filesystem::path> folders;
  const bool listed = orFallBack(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(hidden)) {
          // Linked folders are passed over, so the search does not leave the data folder through
          // them.
          if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
        }
        return true;
      },
      [&](const std::exception_ptr& failure) {
        warn("could not list " + hidden.string() + ": " + failures::failureText(failure));
        return false;
      });
  if (!listed) return listing;
  const std::string ownFolder = StoreKey::fold(key.storeId());
  listing.complete = true;
  for (const auto& id : key.readFolders()) {
    std::vector<std::filesystem::path> matching;
    for (const auto& folder : folders) {
      // Both sides are folded, so several folders on disk can match one id; sorting them below
      // makes the order of the listing independent of the directory's own order.
      if (StoreKey::fold(folder.filename().string()) == StoreKey::fold(id)) matching.push_back(folder);
    }
    std::sort(matching.begin(), matching.end());
    for (const auto& d : matching) {
      std::vector<std::filesystem::path> files;
      const bool listedFiles = orFallBack(
          [&] {
            // Whatever stands at a published name is listed: what is no file (a named pipe,
            // a folder, a link, which is never followed out of the data folder) is a peer
            // whose file cannot be read, not one that is not there.
            for (const auto& entry : std::filesystem::directory_iterator(d)) files.push_back(entry.path());
            return true;
          },
          [&](const std::exception_ptr& failure) {
            warn("could not list " + d.string() + ": " + failures::failureText(failure));
            return false;
          });
      if (!listedFiles) {
        // One folder that cannot be listed does not hide the peers in the others, but its own
        // peers must not be taken for gone.
        listing.complete = false;
        continue;
      }
      std::sort(files.begin(), files.end());
      const std::string folded = StoreKey::fold(d.filename().string());
      for (const auto& f : files) {
        const auto slug = schema.slugOf(f.filename().string());
        if (!slug) continue;
        // Both conditions are needed: this computer's slug in another read folder is still listed,
        // and refreshPeer decides through isOwnStray whether it is a leftover of this
        // installation.
        if (*slug == mine && folded == ownFolder) continue;  // this computer's own file
        listing.files.emplace_back(folded, f);
      }
    }
  }
  return listing;
}

// Adds the incoming file to the good copies kept in all peer folders, except the one it would
// replace, and answers none when the sum fits. With a cap of 100, an incoming 40, another copy of
// 50 and a replaced one of 30, the sum is 90 and fits; with another copy of 70 it is 110 and does
// not.
std::optional<std::string> SharedStore::beyondPeerCopiesCap(const std::filesystem::path& replaced,
                                                            const std::filesystem::path& incoming) const {
  std::error_code ec;
  std::uintmax_t total = std::filesystem::file_size(incoming, ec);
  if (ec) return std::nullopt;  // the copy's own failure is found where it is used
  const std::string suffix = "." + kind() + ".db";
  for (std::filesystem::directory_iterator folder(peersFolder(), ec), end; !ec && folder != end; folder.increment(ec)) {
    if (!folder->is_directory(ec) || folder->is_symlink(ec)) continue;
    std::error_code inner;
    for (std::filesystem::directory_iterator it(folder->path(), inner); !inner && it != end; it.increment(inner)) {
      const std::string name = it->path().filename().string();
      // A leading dot marks the temporary files of refreshPeer, so the incoming file is not
      // counted twice.
      if (name.starts_with(".") || !name.ends_with(suffix) || it->path() == replaced) continue;
      if (!PrivateCopy::isRegularFile(it->path())) continue;
      std::error_code sized;
      const auto bytes = std::filesystem::file_size(it->path(), sized);
      if (!sized) total += bytes;
    }
  }
  if (total <= options_.peerCopiesCapBytes) return std::nullopt;
  // The text begins with TOO_LARGE because refreshPeer recognises this problem by that prefix when
  // it decides whether to add a run line.
  return std::string(TOO_LARGE) + "with it the copies kept of this store's peers would take " + std::to_string(total) +
         " bytes, more than " + std::to_string(options_.peerCopiesCapBytes) + ")";
}

// Gives either the copy or the reason it is refused. The quicker check runs first, so a badly
// damaged file fails before the full integrity check. The connection is closed before each
// ordinary return, so the caller can move the file without it being open here.
std::pair<std::optional<PeerCopy>, std::optional<std::string>> SharedStore::checkCopy(
    const std::filesystem::path& file, const std::string& folder, const std::string& slug) {
  Connection conn = openReadOnly(file, true);
  const std::optional<std::string> answer = quickCheck(conn);
  if (answer != std::optional<std::string>("ok")) {
    conn.close();
    return {std::nullopt, "unreadable (quick_check: " + answer.value_or("null") + ")"};
  }
  if (const auto full = integrityCheck(conn); full != std::optional<std::string>("ok")) {
    conn.close();
    return {std::nullopt, "unreadable (integrity_check: " + full.value_or("null") + ")"};
  }
  const auto meta = readMetaMap(conn);
  conn.close();
  auto value = [&](const char* key) { return metaIn(meta, key); };
  if (const auto problem = ownershipProblem(meta, folder, slug)) return {std::nullopt, "unreadable (" + *problem + ")"};
  PeerCopy copy;
  copy.folder = folder;
  copy.slug = slug;
  copy.file = file;
  // A missing generation counts as 0, so such a file is refused as older once a good copy with a
  // higher generation is held.
  copy.generation = metaInteger(value("generation")).value_or(0);
  copy.hlc = metaInteger(value("hlc")).value_or(0);
  const auto name = value("computer_name");
  copy.name = name && !text::isBlank(*name) ? *name : slug;
  return {copy, std::nullopt};
}

// Guards against a sound database that stands under the wrong name, such as one belonging to
// another store or computer. Kind and slug must match exactly, the store id only after folding.
// The answer names the value found, or "null" when the file has none.
std::optional<std::string> SharedStore::ownershipProblem(const std::map<std::string, std::string>& meta,
                                                         const std::string& folder, const std::string& slug) const {
  const auto value = [&](const char* key) { return metaIn(meta, key); };
  if (value("store_kind") != std::optional<std::string>(kind())) {
    return "store kind " + value("store_kind").value_or("null");
  }
  if (StoreKey::fold(value("store_id").value_or("")) != StoreKey::fold(folder)) {
    return "store id " + value("store_id").value_or("null");
  }
  if (value("computer_slug") != std::optional<std::string>(slug)) {
    return "computer " + value("computer_slug").value_or("null");
  }
  return std::nullopt;
}

// A copy left by an earlier process goes through the same checks as a new one before it is used.
std::optional<PeerCopy> SharedStore::goodCopyFromDisk(const std::string& folder, const std::string& slug,
                                                      const std::filesystem::path& path) {
  if (!PrivateCopy::isRegularFile(path)) return std::nullopt;
  return orNone([&] { return checkCopy(path, folder, slug).first; });
}

// Tries the move up to five times with 100 ms between tries, so a file held briefly by another
// program costs at most about 400 ms of waiting. A missing source or a failure that is not
// input/output is thrown at once, as waiting would not help.
void SharedStore::replaceGoodCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 1;; ++attempt) {
    try {
      (movePeerCopy ? movePeerCopy : defaultMove)(from, to);
      return;
    } catch (...) {
      const auto failure = std::current_exception();
      if (isMissingFile(failure) || !isIoFailure(failure) || attempt >= 5) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Returns the copy to read for one peer, or none. An unchanged file is answered from memory or
// from the saved stamp; a changed one is copied, checked, compared with the good copy and moved
// into place. On a problem the earlier good copy stays in use. The mutexes are held only around
// the map accesses, not while files are copied or checked.
std::optional<PeerCopy> SharedStore::refreshPeer(const std::string& folder, const std::string& slug,
                                                 const std::filesystem::path& file) {
  const std::string key = folder + "/" + slug;
  const std::filesystem::path goodPath = peersFolder() / StoreKey::safe(folder) / (slug + "." + kind() + ".db");
  // What is no file at the name is never opened (a named pipe would block the open, a
  // link would lead out of the data folder); it is looked at again at every refresh, as a
  // busy file is, until the peer's next publish puts a file in its place.
  const auto notAFile = PrivateCopy::notAFile(file);
  // The stamp is taken before the copy. If the peer publishes while the copy runs, the older stamp
  // is recorded, differs from the file at the next refresh, and the file is copied again.
  const auto stamp = notAFile ? std::nullopt : mirror::stampOf(file);
  if (stamp) {
    std::lock_guard lock(straysMutex_);
    // A known stray is skipped only while its stamp is unchanged; a new file at that path is
    // examined afresh.
    if (auto it = strays_.find(file); it != strays_.end() && it->second == *stamp) return std::nullopt;
  }
  std::shared_ptr<const PeerState> state;
  {
    std::lock_guard lock(peersMutex_);
    // States are replaced whole and not edited in place, so the pointer can be read after the lock
    // is released.
    if (auto it = peers_.find(key); it != peers_.end()) state = it->second;
  }
  // The published file is gone, so the last good copy goes on serving and the recorded state is
  // left as it was.
  if (!stamp && !notAFile) return state && state->good ? state->good : goodCopyFromDisk(folder, slug, goodPath);
  // This also covers a file that was refused: it is not copied and checked again until its stamp
  // changes. States recorded for a retry hold no stamp and so do not match here.
  if (state && stamp && state->publishedStamp == stamp) return state->good;
  const std::optional<PeerCopy> good = state && state->good ? state->good : goodCopyFromDisk(folder, slug, goodPath);
  // First look at this peer in this process: the saved stamp shows that the good copy was made
  // from the file as it now stands, so no copying is needed.
  if (!state && good && stamp && readStamp(stampFileOf(goodPath)) == stamp) {
    std::lock_guard lock(peersMutex_);
    peers_[key] = std::make_shared<const PeerState>(PeerState{stamp, good, std::nullopt, modifiedAt(file)});
    return good;
  }
  const auto lastPublished = notAFile ? std::nullopt : modifiedAt(file);

  std::optional<PeerCopy> fresh;
  std::optional<std::string> problem;
  bool retry = false;
  if (notAFile) {
    problem = "unreadable (" + *notAFile + " stands at its name)";
    retry = true;
  }
  PrivateCopy::DropFile dropIncoming;
  const std::filesystem::path& incoming = dropIncoming.file;
  // An answer that is due before the peer's state is recorded.
  using Early = std::optional<std::optional<PeerCopy>>;
  // An empty outer value means carry on and record the state; a set outer value is returned at
  // once, even when the inner one is empty, which means no peer.
  const Early early = notAFile ? Early() : orFallBack(
      [&]() -> Early {
        try {
          // The temporary file is made in the good copy's own folder, so the later move is a
          // rename within one folder and not across file systems.
          dropIncoming.file =
              PrivateCopy::createUnique(goodPath.parent_path(), "." + slug + "." + kind() + ".", ".incoming");
          try {
            (copyPeerFile ? copyPeerFile : copyStoreFile)(file, incoming);
          } catch (...) {
            const auto failure = std::current_exception();
            // These pass to the outer handler: a vanished file ends the refresh with the good
            // copy, other failures are recorded as unreadable. Only the rest count as busy and are
            // tried again.
            if (isMissingFile(failure) || !isIoFailure(failure)) throw;
            throw PeerBusy(failures::failureText(failure));
          }
          if (peerStepHook) peerStepHook("copied");
          auto check = checkCopy(incoming, folder, slug);
          if (peerStepHook) peerStepHook("checked");
          if ((check.second || isThisInstall(slug)) && isOwnStray(incoming, folder, slug)) {
            // This installation's own file under a name it no longer publishes: publishing
            // absorbs its rows and retires it; it is nobody's peer.
            {
              std::lock_guard lock(straysMutex_);
              strays_[file] = *stamp;
            }
            {
              std::lock_guard lock(peersMutex_);
              // Without this, refreshPeersNow could go on handing out an earlier good copy of the
              // stray as a peer.
              peers_.erase(key);
            }
            if (auto registry = registry_.load()) registry->reportPeer(*this, key, std::nullopt);
            return Early(std::optional<PeerCopy>());
          }
          if (check.second) {
            problem = check.second;
          } else if (good && check.first->generation < good->generation) {
            problem = "older";
          } else if (auto over = beyondPeerCopiesCap(goodPath, incoming)) {
            problem = std::move(over);
          } else {
            try {
              replaceGoodCopy(incoming, goodPath);
            } catch (...) {
              const auto failure = std::current_exception();
              if (!isIoFailure(failure)) throw;
              throw PeerBusy(failures::failureText(failure));
            }
            try {
              // Must follow the move. Written earlier, the new stamp could stand beside the old
              // copy after an interruption, and the next process would take that copy for current.
              writeStamp(goodPath, *stamp);
            } catch (const files::FileError&) {
              // The next process copies this peer's file once more.
            }
            fresh = check.first;
            // checkCopy recorded the temporary path, where nothing stands after the move.
            fresh->file = goodPath;
          }
          return std::nullopt;
        } catch (const PeerBusy& e) {
          warn("could not take " + slug + "'s copy " + file.string() + " yet: " + e.what());
          problem = "busy";
          // Leaves the stamp out of the recorded state, so the next refresh tries again even if
          // the file has not changed.
          retry = true;
          return std::nullopt;
        }
      },
      [&](const std::exception_ptr& failure) -> Early {
        if (isMissingFile(failure)) return Early(good);  // it vanished: nothing to record
        problem = "unreadable (" + failures::failureText(failure) + ")";
        return std::nullopt;
      });
  if (early) return *early;

  const std::optional<PeerCopy> copy = fresh ? fresh : good;
  {
    std::lock_guard lock(peersMutex_);
    // The problem is kept together with the older good copy, so a peer can be readable and in
    // trouble at once.
    peers_[key] = std::make_shared<const PeerState>(
        PeerState{retry ? std::nullopt : stamp, copy, problem, lastPublished});
  }
  if (auto registry = registry_.load()) {
    if (problem) {
      registry->reportPeer(*this, key, noticeLine(copy ? copy->name : slug, *problem, copy.has_value()),
                           file.string() + ": " + *problem);
      if (problem->starts_with(TOO_LARGE)) {
        registry->addRunLine("Shared store: " + file.filename().string() + " (store " + key_.storeId() + ") " +
                             (copy ? "not taken" : "left out") + " \u2014 " + *problem +
                             (copy ? "; its last good copy is read instead." : "."));
      }
    } else {
      registry->reportPeer(*this, key, std::nullopt);
    }
  }
  return copy;
}

// Refreshes each listed peer and adds the good copies of peers whose files are no longer listed.
// storeLock_ is held throughout and peersMutex_ is taken inside it; keep that order.
std::vector<PeerCopy> SharedStore::refreshPeersNow() {
  std::lock_guard storeLock(storeLock_);
  const PeerListing listing = publishedPeerFiles();
  std::vector<PeerCopy> copies;
  std::set<std::string> seenKeys;
  std::set<std::filesystem::path> seenFiles;
  for (const auto& [folder, file] : listing.files) {
    const auto slug = schema_.slugOf(file.filename().string());
    if (!slug) continue;
    seenKeys.insert(folder + "/" + *slug);
    seenFiles.insert(file);
    if (auto copy = refreshPeer(folder, *slug, file)) copies.push_back(std::move(*copy));
  }
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(peersMutex_);
    for (auto it = peers_.begin(); it != peers_.end();) {
      // Listed peers have already given their copy above; adding it here would return it twice.
      if (seenKeys.count(it->first) > 0) {
        ++it;
      } else if (it->second->good) {
        // A peer whose file has disappeared still counts through its last good copy, whether or
        // not the listing was complete.
        copies.push_back(*it->second->good);
        ++it;
      } else if (listing.complete) {
        // With neither a file nor a good copy there is nothing left to remember. The notices are
        // withdrawn below, after peersMutex_ is released.
        dropped.push_back(it->first);
        it = peers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (auto registry = registry_.load()) {
    for (const auto& key : dropped) registry->reportPeer(*this, key, std::nullopt);
  }
  if (listing.complete) {
    std::lock_guard lock(straysMutex_);
    // Forgets strays whose files are gone. After an incomplete listing they are kept, since the
    // file may merely not have been seen.
    std::erase_if(strays_, [&](const auto& entry) { return seenFiles.count(entry.first) == 0; });
  }
  if (auto sibling = refreshSibling()) copies.push_back(std::move(*sibling));
  return copies;
}

// Shows the recorded states and not the returned copies, so peers without a good copy appear too,
// with their problem. The map is copied under the lock and the list is built outside it.
std::vector<StorePeer> SharedStore::peerList() {
  refreshPeersNow();
  std::map<std::string, std::shared_ptr<const PeerState>> states;
  {
    std::lock_guard lock(peersMutex_);
    states = peers_;
  }
  std::vector<StorePeer> out;
  for (const auto& [key, state] : states) {
    const auto slash = key.find('/');
    StorePeer peer;
    // Undoes the "folder/slug" key of refreshPeer; a folder name cannot contain a slash, so the
    // first one is the separator.
    peer.folder = key.substr(0, slash);
    peer.slug = key.substr(slash + 1);
    peer.name = state->good ? state->good->name : peer.slug;
    if (state->good) peer.generation = state->good->generation;
    peer.lastPublished = state->lastPublished;
    peer.problem = state->problem;
    out.push_back(std::move(peer));
  }
  return out;
}

// Reports what the last refresh recorded, without refreshing. A peer with a problem but a good
// copy is not left out, as that copy is still read.
std::vector<std::pair<std::string, std::string>> SharedStore::leftOutPeers() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(peersMutex_);
  for (const auto& [key, state] : peers_) {
    if (state->problem && !state->good) out.emplace_back(key, *state->problem);
  }
  return out;
}

std::string StorePeer::text() const {
  auto orNull = [](const auto& v, auto show) { return v ? show(*v) : std::string("null"); };
  return "StorePeer(folder=" + folder + ", slug=" + slug + ", name=" + name +
         ", generation=" + orNull(generation, [](std::int64_t g) { return std::to_string(g); }) +
         ", lastPublished=" + orNull(lastPublished, [](const text::Instant& i) { return text::formatInstant(i); }) +
         ", problem=" + orNull(problem, [](const std::string& p) { return p; }) + ")";
}

std::size_t StorePeer::hash() const {
  const auto h = [](const auto& v) { return std::hash<std::decay_t<decltype(v)>>{}(v); };
  std::size_t out = 0;
  // An absent value counts as 0 and may collide with a present one that hashes to 0; that is
  // allowed for a hash, as equality tells them apart.
  for (std::size_t field : {h(folder), h(slug), h(name), generation ? h(*generation) : 0,
                            lastPublished ? 31 * h(lastPublished->epochSecond) + h(lastPublished->nano) : 0,
                            problem ? h(*problem) : 0}) {
    // Multiplying before adding makes the order count, so swapping the folder and slug values
    // normally changes the result.
    out = 31 * out + field;
  }
  return out;
}

}  // namespace vesperline::store::shared
