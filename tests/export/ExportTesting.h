#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "astronomy/NightCalculator.h"
#include "export/NinaSequenceExporter.h"
#include "model/ImagingSession.h"
#include "model/Schedule.h"

// Small hand-made targets, slots and sessions for the plan-file tests, and the ways they
// compare the documents they build.
namespace vesperline::exporter::testing {

inline TargetRef target(const std::string& name, double raDeg, double decDeg, double rotationDeg = 0.0,
                        std::optional<std::string> targetId = std::nullopt) {
  Target t;
  t.dso = DeepSkyObject{.catalog = "USER", .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "G"};
  t.displayName = name;
  t.rotationAngleDeg = rotationDeg;
  t.targetId = std::move(targetId);
  return std::make_shared<const Target>(std::move(t));
}

// exposure seconds, gain 100, offset 10; dither every `dither` frames.
inline FilterPlan plan(const std::string& filter, std::int32_t exposureSeconds = 300, std::int32_t dither = 0,
                       std::optional<std::int32_t> readoutMode = std::nullopt) {
  return FilterPlan(FilterType(filter), 36000, exposureSeconds, 100, 10, dither, 120, 0, readoutMode);
}

inline BlockRef block(const TargetRef& t, const FilterPlan& p) { return std::make_shared<const ImagingBlock>(t, p, 0); }

inline ScheduleSlot imaging(const TargetRef& t, const BlockRef& b, std::int64_t start, std::int32_t frames) {
  return ScheduleSlot{.type = SlotType::IMAGING,
                      .target = t,
                      .block = b,
                      .startEpochSec = start,
                      .durationSeconds = frames * b->filterPlan.exposureSeconds,
                      .numSubframes = frames};
}

inline ScheduleSlot other(SlotType type, const TargetRef& t, std::int64_t start, std::int32_t seconds) {
  return ScheduleSlot{.type = type, .target = t, .startEpochSec = start, .durationSeconds = seconds};
}

// A session at 48.1 N 11.6 E (Europe/Berlin) with the given nights and targets.
inline ImagingSession session(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                              std::optional<std::string> timezoneId = std::string("Europe/Berlin"),
                              std::optional<std::int32_t> recenterMinutes = std::nullopt) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2025, 3, 1};
  f.location = Location{48.1, 11.6, 520.0, std::move(timezoneId)};
  f.targets = std::move(targets);
  f.criteria.minAltitudeDeg = 30.0;
  f.twilightRanges = std::move(nights);
  f.movingRecenterMinutes = recenterMinutes;
  return ImagingSession(std::move(f));
}

// ---- Plan documents, compared ----------------------------------------------------------------

// Every object of the tree, depth first, members in order.
inline void eachObject(json::Value& v, const std::function<void(json::Value&)>& visit) {
  if (v.isObject()) {
    visit(v);
    for (auto& [key, child] : v.members()) eachObject(child, visit);
  } else if (v.isArray()) {
    for (json::Value& child : v.items()) eachObject(child, visit);
  }
}

// The document's ids numbered again in document order, as text (a reference to an object
// outside it, such as a container's to its parent, kept as it is).
inline std::string renumbered(json::Value doc) {
  std::map<std::string, std::string> renumbered;
  eachObject(doc, [&](json::Value& o) {
    if (const json::Value* id = o.find("$id")) renumbered.emplace(id->text(), std::to_string(renumbered.size() + 1));
  });
  eachObject(doc, [&](json::Value& o) {
    for (const char* key : {"$id", "$ref"}) {
      const json::Value* id = o.find(key);
      const auto it = id ? renumbered.find(id->text()) : renumbered.end();
      if (it != renumbered.end()) o.set(key, json::Value::string(it->second));
    }
  });
  return planFileText(doc);
}

// Whether an object's type tag starts with `type`.
inline bool isOfType(const json::Value& item, const char* type) {
  const json::Value* t = item.isObject() ? item.find("$type") : nullptr;
  return t && t->text().starts_with(type);
}

// The document with each wait across a change of the clocks back to the one Wait for Time
// of its instant (the span and the wait before it taken out), without the clock readings
// ("Hours", "Minutes", "Seconds"), ids numbered again: the same text as the night's in a
// zone whose clocks do not change, when nothing else differs.
inline std::string withoutClockSteps(json::Value doc) {
  const auto isSpan = [](const json::Value& item) {
    return isOfType(item, "NINA.Sequencer.SequenceItem.Utility.WaitForTimeSpan,");
  };
  eachObject(doc, [&](json::Value& o) {
    json::Value* values = o.find("$values");
    if (!values || !values->isArray()) return;
    std::vector<json::Value>& items = values->items();
    std::vector<json::Value> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!isSpan(items[i]) && !(i + 1 < items.size() && isSpan(items[i + 1]))) kept.push_back(std::move(items[i]));
    }
    items = std::move(kept);
  });
  eachObject(doc, [](json::Value& o) {
    std::erase_if(o.members(),
                  [](const auto& m) { return m.first == "Hours" || m.first == "Minutes" || m.first == "Seconds"; });
  });
  return renumbered(std::move(doc));
}

// ---- Sessions at other sites --------------------------------------------------------------------

// The same at another site, with its night date that of the first night's evening there.
inline ImagingSession sessionAt(const Location& site, std::vector<TargetRef> targets,
                                std::vector<TwilightRange> nights) {
  return session(std::move(targets), std::move(nights)).with([&](ImagingSession::Fields& f) {
    f.location = site;
    if (!f.twilightRanges.empty()) {
      f.nightDate = NightCalculator::observingNightDate(f.twilightRanges.front().first, site);
    }
  });
}

// A backyard in Denver, whose clocks change: forward at 02:00 MST on 2026-03-08 (09:00 UTC),
// back at 02:00 MDT on 2026-11-01 (08:00 UTC).
inline const Location DENVER{39.74, -104.99, 1610.0, std::string("America/Denver")};

}  // namespace vesperline::exporter::testing
