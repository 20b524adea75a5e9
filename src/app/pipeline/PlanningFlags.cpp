#include "app/pipeline/PlanningFlags.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "app/commandkit/CommonFlags.h"
#include "app/loader/LoaderLog.h"
#include "export/TransitExport.h"
#include "optimizer/PlanSelection.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/log/Log.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::pipeline {

namespace {

using commandkit::FlagRefusal;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits, optionally after "+", within 64 bits; nothing else (no blanks, no "-").
std::optional<std::int64_t> plusDigits(std::string_view value) {
  std::size_t i = value.starts_with('+') ? 1 : 0;
  if (i == value.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < value.size(); ++i) {
    if (!isDigit(value[i])) return std::nullopt;
    const int d = value[i] - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void warn(const std::string& line) { loader::loaderWarn(line); }

// Reads `n` digits at `i` into `out`.
bool digitsAt(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDigit(s[i + k])) return false;
    v = v * 10 + (s[i + k] - '0');
  }
  i += n;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "YYYY-MM-DDTHH:MM[:SS[.fraction]](Z|±HH:MM)", fields strict.
std::optional<text::Instant> offsetDateTime(std::string_view s) {
  const std::optional<text::LocalDate> date = text::parseLocalDate(s.substr(0, std::min<std::size_t>(10, s.size())));
  if (!date) return std::nullopt;
  std::size_t i = 10;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't')) return std::nullopt;
  ++i;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nano = 0;
  if (!digitsAt(s, i, 2, hour) || !literal(s, i, ':') || !digitsAt(s, i, 2, minute)) return std::nullopt;
  if (hour > 23 || minute > 59) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!digitsAt(s, i, 2, second) || second > 59) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t digits = 0;
      std::int32_t scale = 100'000'000;
      while (i < s.size() && isDigit(s[i])) {
        if (++digits > 9) return std::nullopt;
        nano += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  std::int64_t offsetSec = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool negative = s[i++] == '-';
    int oh = 0;
    int om = 0;
    if (!digitsAt(s, i, 2, oh) || !literal(s, i, ':') || !digitsAt(s, i, 2, om)) return std::nullopt;
    if (om > 59 || oh * 60 + om > 18 * 60) return std::nullopt;
    offsetSec = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * text::SECONDS_PER_HOUR + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t epoch = date->epochDay() * text::SECONDS_PER_DAY + hour * text::SECONDS_PER_HOUR + minute * 60 + second - offsetSec;
  return text::Instant{epoch, nano};
}

std::string strategyList() {
  std::string out;
  for (const optimizer::PlanStrategy* s : optimizer::PlanStrategyRegistry::all()) {
    if (!out.empty()) out += ", ";
    out += s->id() + " (" + s->label() + ")";
  }
  return out;
}

bool namesGeneticSearch(std::string_view trimmed) {
  return trimmed.empty() || text::equalsIgnoreCase(trimmed, "ga") || text::equalsIgnoreCase(trimmed, "optimizer");
}

}  // namespace

std::variant<text::Instant, FlagRefusal> parseUntil(std::string_view value) {
  if (std::optional<text::Instant> at = offsetDateTime(text::trimSpaceAndControls(value))) return *at;
  return FlagRefusal{"Invalid --until '" + std::string(value) +
                     "' — expected an ISO-8601 instant with its zone, e.g. 2026-11-14T09:30:00Z."};
}

const optimizer::PlanStrategy* resolveStrategy(std::string_view value) {
  const std::string_view t = text::trimSpaceAndControls(value);
  if (namesGeneticSearch(t)) return nullptr;
  return optimizer::PlanStrategyRegistry::find(t);
}

std::variant<commandkit::CliFlags, FlagRefusal> parseCliFlags(const std::vector<std::string>& args) {
  using Refusal = std::optional<std::string>;
  commandkit::CliFlags f;
  std::optional<optimizer::ReplanEffortPreset> effort;
  std::optional<optimizer::PlanSelectionMode> selection;
  // In the order the unrecognized-flag message lists them.
  const commandkit::FlagTable table{
      {{"--effort",
        [&effort](const commandkit::FlagParts& p) -> Refusal {
          effort = optimizer::ReplanEffortPreset::parse(p.value);
          if (!effort) warn("Unrecognized --effort value '" + p.value + "' — defaulting to Fast.");
          return std::nullopt;
        }},
       commandkit::CommonFlags::localDate("--night-date", f.nightDate),
       {"--time-budget",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          const std::optional<std::int64_t> s = plusDigits(p.value);
          if (!s || *s < 1) {
            return "Invalid --time-budget '" + p.value + "' — expected a positive whole number of seconds.";
          }
          f.timeBudgetSec = s;
          return std::nullopt;
        }},
       {"--collected",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          if (text::isBlank(p.value)) {
            return "Invalid --collected '' — expected a path to a collected-frames JSON file.";
          }
          f.collectedFile = p.value;
          return std::nullopt;
        }},
       commandkit::CommonFlags::nights(f.nights),
       {"--schedule-report",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          if (text::isBlank(p.value)) return "Invalid --schedule-report '' — expected a path to write the report to.";
          f.scheduleReportFile = p.value;
          return std::nullopt;
        }},
       {"--exposure-variant",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          f.exposureVariant = text::isBlank(p.value) ? std::nullopt : std::optional<std::string>(p.value);
          return std::nullopt;
        }},
       {"--plan-selection",
        [&selection](const commandkit::FlagParts& p) -> Refusal {
          selection = optimizer::PlanSelectionMode::parse(std::string_view(p.value));
          if (!selection) {
            warn("Unrecognized --plan-selection value '" + p.value + "' — defaulting to " +
                 std::string(optimizer::PlanSelectionMode(optimizer::PlanSelectionMode::BALANCED).label()) + ".");
          }
          return std::nullopt;
        }},
       {"--strategy",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          f.strategy = resolveStrategy(p.value);
          if (!f.strategy && !namesGeneticSearch(text::trimSpaceAndControls(p.value))) {
            warn("Unrecognized --strategy value '" + p.value +
                 "' — planning with the genetic algorithm instead. Known: " + strategyList());
          }
          return std::nullopt;
        }},
       commandkit::CommonFlags::horizon(f.horizonFile),
       commandkit::CommonFlags::siteNear(f.siteNear),
       {"--overfill",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          const std::string o = text::toLowerCase(text::trimSpaceAndControls(p.value));
          if (o.empty() || o == "true") {
            f.overfill = true;
          } else {
            if (o != "false") warn("Unrecognized --overfill value '" + p.value + "' — overfill stays off.");
            f.overfill = false;
          }
          return std::nullopt;
        }},
       {"--until",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          auto until = parseUntil(p.value);
          if (auto* refusal = std::get_if<FlagRefusal>(&until)) return std::move(refusal->message);
          f.until = std::get<text::Instant>(until);
          return std::nullopt;
        }},
       {"--plugin-capabilities",
        [&f](const commandkit::FlagParts& p) -> Refusal {
          std::vector<std::string>& set =
              f.pluginCapabilities ? *f.pluginCapabilities : f.pluginCapabilities.emplace();
          for (std::string& id : exporter::PluginCapabilities::parse(p.value, warn)) {
            if (std::find(set.begin(), set.end(), id) == set.end()) set.push_back(std::move(id));
          }
          return std::nullopt;
        }}},
      true};
  auto read = commandkit::readFlags(args, table);
  if (auto* refusal = std::get_if<FlagRefusal>(&read)) return std::move(*refusal);
  f.positional = std::get<std::vector<std::string>>(std::move(read));
  f.effort = effort.value_or(optimizer::ReplanEffortPreset::FAST);
  f.planSelection = selection.value_or(optimizer::PlanSelectionMode::BALANCED);
  return f;
}

commandkit::GaBudget resolveGaBudget(std::optional<std::int64_t> timeBudgetSec, optimizer::ReplanEffortPreset effort,
                              std::optional<std::int32_t> fixedGenerations,
                              std::optional<std::int32_t> fixedPopulation) {
  if (fixedGenerations) {
    return commandkit::GaBudget{.timeBudgetSec = std::nullopt,
                         .generations = *fixedGenerations,
                         .population = fixedPopulation.value_or(effort.population()),
                         .fixed = true};
  }
  if (timeBudgetSec) {
    return commandkit::GaBudget{.timeBudgetSec = timeBudgetSec, .generations = 2000, .population = 100, .fixed = false};
  }
  return commandkit::GaBudget{.timeBudgetSec = std::nullopt,
                       .generations = effort.generations(),
                       .population = effort.population(),
                       .fixed = false};
}

}  // namespace vesperline::pipeline
