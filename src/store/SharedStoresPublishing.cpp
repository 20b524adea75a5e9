// Publishing the stores a run wrote: the dirty set, publishing it at the end of a run and
// at exit, the failing state of a store and the notices shown about stores and peers.
#include <algorithm>
#include <chrono>

#include "store/Fallback.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"

namespace vesperline::store {

namespace {

using shared::PublishOutcome;

const char* outcomeName(PublishOutcome outcome) {
  switch (outcome) {
    case PublishOutcome::PUBLISHED:
      return "PUBLISHED";
    case PublishOutcome::NOTHING_TO_PUBLISH:
      return "NOTHING_TO_PUBLISH";
    case PublishOutcome::BUSY:
      return "BUSY";
    case PublishOutcome::FAILED:
      return "FAILED";
    case PublishOutcome::DISABLED:
      return "DISABLED";
  }
  return "?";
}

// The parts are joined with "|", as in "/data|notes|log|peer1", so one store id used in two
// folders or under two kinds keeps separate notices.
std::string noticeKey(shared::SharedStore& store, const std::string& peerKey) {
  return store.key().dataFolder().string() + "|" + store.key().storeId() + "|" + store.kind() + "|" + peerKey;
}

}  // namespace

std::string SharedStores::PublishReport::text() const {
  return "PublishReport(storeId=" + storeId + ", fileName=" + fileName + ", outcome=" + outcomeName(outcome) +
         ", unreachable=" + (unreachable ? "true" : "false") + ", problem=" + problem.value_or("null") +
         (republished ? ", republished=" + *republished : "") + (replaced ? ", replaced=" + *replaced : "") + ")";
}

std::string SharedStores::PeerNotice::text() const {
  return "PeerNotice(dataFolder=" + dataFolder.string() + ", storeId=" + storeId + ", peer=" + peer + ", line=" + line +
         ", at=" + text::formatInstant(at) + ")";
}

// nowMs replaces the system clock when set, so both the failing time and the notice times follow
// it.
std::int64_t SharedStores::wallMillis() const {
  if (nowMs) return nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SharedStores::markDirty(const std::shared_ptr<shared::SharedStore>& store) {
  if (!store) return;
  std::lock_guard lock(publishingMutex_);
  // A store is listed once however many writes it takes, and passes walk the list in the order of
  // first marking.
  if (std::find(dirty_.begin(), dirty_.end(), store) == dirty_.end()) dirty_.push_back(store);
}

void SharedStores::markDirtyIfBehind(const std::shared_ptr<shared::SharedStore>& store) {
  if (!store) return;
  if (auto reason = store->republishReason()) markDirtyFor(store, std::move(*reason));
}

void SharedStores::markDirtyFor(const std::shared_ptr<shared::SharedStore>& store, std::string reason) {
  if (!store) return;
  // The reason goes in before the store becomes dirty, so a pass that picks the store up at once
  // already finds it.
  notePublishReason(store, std::move(reason));
  markDirty(store);
}

void SharedStores::notePublishReason(const std::shared_ptr<shared::SharedStore>& store, std::string reason) {
  if (!store) return;
  std::lock_guard lock(publishingMutex_);
  // try_emplace keeps the first reason: after "A" and then "B", reports show "A" until the entry
  // is erased.
  republishing_.try_emplace(store.get(), std::move(reason));
}

bool SharedStores::isDirty(const std::shared_ptr<shared::SharedStore>& store) {
  std::lock_guard lock(publishingMutex_);
  return std::find(dirty_.begin(), dirty_.end(), store) != dirty_.end();
}

// Of two callers racing on one store, only the one that removes it from the dirty set publishes;
// the other gets nullopt, as for a store that was not dirty.
std::optional<PublishOutcome> SharedStores::publishIfDirty(const std::shared_ptr<shared::SharedStore>& store) {
  {
    std::lock_guard lock(publishingMutex_);
    const auto it = std::find(dirty_.begin(), dirty_.end(), store);
    if (it == dirty_.end()) return std::nullopt;
    // The entry goes before publish() runs outside the lock. A write landing meanwhile can then
    // mark the store dirty again; erasing afterwards would lose that mark.
    dirty_.erase(it);
  }
  const PublishOutcome outcome = store->publish();
  if (outcome == PublishOutcome::BUSY || outcome == PublishOutcome::FAILED) {
    markDirty(store);
    publishFailed(*store);
  } else {
    clearFailing(*store);
  }
  return outcome;
}

void SharedStores::publishFailed(shared::SharedStore& store) {
  const std::int64_t now = wallMillis();
  std::int64_t since = 0;
  {
    std::lock_guard lock(publishingMutex_);
    // An earlier start time is left alone, so the age runs from the first failure since the last
    // clear. With a limit of 180000 ms and failures at 0, 100000 and 200000, only the third passes
    // the check below.
    since = failingSince_.try_emplace(&store, now).first->second;
  }
  if (now - since < publishFailingNoticeMs.load()) return;
  reportNotice(store, PUBLISH_CAUSE,
               store.lastPublishUnreachable() ? publishUnreachableLine(store.key().dataFolder()) : PUBLISH_FAILING_LINE);
}

void SharedStores::clearFailing(shared::SharedStore& store) {
  bool was = false;
  {
    std::lock_guard lock(publishingMutex_);
    // The erase count tells whether the store was failing, so an ordinary publish clears no
    // notice. The lock ends before reportNotice, which takes it again through reportPeer.
    was = failingSince_.erase(&store) > 0;
  }
  if (was) reportNotice(store, PUBLISH_CAUSE, std::nullopt);
}

std::string SharedStores::publishUnreachableLine(const std::filesystem::path& dataFolder) {
  std::string name = dataFolder.filename().string();
  // "/mnt/team/" has an empty filename, but its parent path is "/mnt/team", which gives "team". A
  // bare "/" is empty both times and falls to the full path below.
  if (name.empty()) name = dataFolder.parent_path().filename().string();  // a trailing separator
  if (name.empty()) name = dataFolder.string();
  return "This computer's copy could not be shared for a few minutes: " + name + " cannot be reached; still trying.";
}

void SharedStores::publishDirty() {
  std::vector<std::shared_ptr<shared::SharedStore>> pass;
  {
    std::lock_guard lock(publishingMutex_);
    // The loop walks a copy because publishIfDirty takes this mutex and changes dirty_; the copied
    // pointers also keep the stores alive.
    pass = dirty_;
  }
  std::vector<std::shared_ptr<shared::SharedStore>> failed;
  for (const auto& store : pass) {
    // A store that fails is retried no more in this pass; the next store follows.
    const bool published = orFallBack(
        [&] {
          const auto outcome = publishIfDirty(store);
          // An empty outcome, when another caller took the store first, equals neither value and
          // so counts as published.
          return outcome != PublishOutcome::BUSY && outcome != PublishOutcome::FAILED;
        },
        [] { return false; });
    if (!published) failed.push_back(store);
  }
  // A write that landed during the pass dirtied its store again; nothing would look
  // again before the process ends, so those are published once more.
  std::vector<std::shared_ptr<shared::SharedStore>> again;
  {
    std::lock_guard lock(publishingMutex_);
    for (const auto& store : dirty_) {
      // Stores that failed above were put back into dirty_, so without this filter they would be
      // tried twice.
      if (std::find(failed.begin(), failed.end(), store) == failed.end()) again.push_back(store);
    }
  }
  // One that fails is left dirty for the next run.
  for (const auto& store : again) bestEffort([&] { publishIfDirty(store); });
}

std::optional<std::vector<SharedStores::PublishReport>> SharedStores::publishDirtyNow() {
  // nullopt means that no pass ran, while an empty list means that a pass had nothing to report.
  if (!exitHookInstalled()) return std::nullopt;
  std::vector<std::shared_ptr<shared::SharedStore>> pass;
  {
    std::lock_guard lock(publishingMutex_);
    pass = dirty_;
  }
  std::vector<PublishReport> reports;
  for (const auto& store : pass) {
    const std::optional<PublishOutcome> outcome = orNone([&] { return publishIfDirty(store); });
    if (!outcome) continue;
    std::optional<std::string> republished;
    {
      std::lock_guard lock(publishingMutex_);
      if (auto it = republishing_.find(store.get()); it != republishing_.end()) {
        republished = it->second;
        // The reason is dropped only once the store is published, so a BUSY or FAILED store
        // reports it again next time.
        if (*outcome == PublishOutcome::PUBLISHED) republishing_.erase(it);
      }
    }
    std::string name = orFallBack([&] { return store->publishedFile().filename().string(); },
                                  [&] { return store->key().storeId(); });
    if (name.empty()) name = store->key().storeId();
    reports.push_back(PublishReport{
        store->key().storeId(), name, *outcome, store->lastPublishUnreachable(), store->lastPublishProblem(),
        std::move(republished),
        *outcome == PublishOutcome::PUBLISHED ? store->lastPublishReplaced() : std::nullopt});
  }
  return reports;
}

void SharedStores::reportPeer(shared::SharedStore& store, const std::string& peerKey,
                              const std::optional<std::string>& line, const std::optional<std::string>& detail) {
  const std::string key = noticeKey(store, peerKey);
  {
    std::lock_guard lock(publishingMutex_);
    if (!line) {
      notices_.erase(key);
      return;
    }
    auto it = notices_.find(key);
    // A repeated line keeps its first time and logs nothing, even when the detail differs, since
    // the detail goes only to the log.
    if (it != notices_.end() && it->second.line == *line) return;
    const std::int64_t ms = wallMillis();
    const std::int64_t sec = text::floorDiv(ms, 1000);
    // floorDiv rounds down, which keeps the remainder within 0 to 999 even before the epoch: -1 ms
    // becomes second -1 plus 999000000 ns.
    notices_[key] = PeerNotice{store.key().dataFolder(), store.key().storeId(), peerKey, *line,
                               text::Instant{sec, static_cast<std::int32_t>((ms - sec * 1000) * 1'000'000)}};
  }
  LocalStore::warn("shared store: " + store.key().text() + " (" + store.kind() + "): " + *line +
                   (detail ? " [" + *detail + "]" : ""));
}

void SharedStores::reportNotice(shared::SharedStore& store, const std::string& cause,
                                const std::optional<std::string>& line) {
  // The prefix keeps causes apart from peer keys in the shared notices_ map, so a lookup through
  // notice() must include it.
  reportPeer(store, "notice:" + cause, line);
}

std::optional<SharedStores::PeerNotice> SharedStores::notice(shared::SharedStore& store, const std::string& peerKey) {
  std::lock_guard lock(publishingMutex_);
  auto it = notices_.find(noticeKey(store, peerKey));
  if (it == notices_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SharedStores::noticeLine(shared::SharedStore& store, const std::string& peerKey) {
  auto shown = notice(store, peerKey);
  if (!shown) return std::nullopt;
  return shown->line;
}

// The caller must hold its own reference: erasing from dirty_ gives one up, and clearFailing still
// uses the store. The maps are keyed by address, so entries left behind could be taken for those
// of a later store at the same address.
void SharedStores::dropFromPublishing(shared::SharedStore& store) {
  {
    std::lock_guard lock(publishingMutex_);
    std::erase_if(dirty_, [&](const auto& s) { return s.get() == &store; });
    republishing_.erase(&store);
  }
  clearFailing(store);
}

}  // namespace vesperline::store
