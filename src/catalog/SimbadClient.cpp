/*
 * Builds the query for one identifier, hands it to the TAP layer and reads the first data row of
 * the CSV reply into a record. The column names in the query text and those looked up in the reply
 * must stay in step, and the first selected column must be the one resolve names to the TAP layer.
 * Exceptions from any step end in resolve as one report line, whereas a reply without a usable row
 * gives none silently.
 */
#include "catalog/SimbadClient.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "support/failures/Failures.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::catalog {

namespace {

bool isBlankChar(char32_t c) { return text::isWhitespace(c) || text::isSpaceSeparator(c); }

// The lines of a text, split at CR LF, LF and CR.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The views point into the text passed in, which must outlive them. A text ending in a line
  // break yields a last empty line, and an empty text yields one empty line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The number of blank characters that begin a line (all of them for a blank line).
std::size_t indentOf(std::string_view line) {
  std::size_t count = 0;
  // The count goes up only after a blank character, since any other returns first. It counts
  // characters, not bytes, so offsetAfter has to turn it back into a byte offset.
  for (std::size_t i = 0; i < line.size(); ++count) {
    if (!isBlankChar(text::nextCodePoint(line, i))) return count;
  }
  return count;
}
// The byte offset after the first `count` characters of a line.
std::size_t offsetAfter(std::string_view line, std::size_t count) {
  std::size_t i = 0;
  // Stops at the end of a short line, so a blank line shorter than the common indentation becomes
  // empty instead of running out of range.
  for (std::size_t k = 0; k < count && i < line.size(); ++k) text::nextCodePoint(line, i);
  return i;
}

// Removes the common indentation of the lines that are not blank from every line, drops
// a blank first or last line and joins the lines with LF.
std::string trimIndent(std::string_view text) {
  const auto lines = splitLines(text);
  std::size_t minIndent = std::string_view::npos;
  for (std::string_view line : lines) {
    if (!text::trimBlank(line).empty()) minIndent = std::min(minIndent, indentOf(line));
  }
  // No line had any text, so there is nothing to remove.
  if (minIndent == std::string_view::npos) minIndent = 0;
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the very first and very last line can be dropped; blank lines in between are kept.
    const bool edge = i == 0 || i + 1 == lines.size();
    if (edge && text::trimBlank(lines[i]).empty()) continue;
    if (!first) out += '\n';
    first = false;
    out += lines[i].substr(offsetAfter(lines[i], minIndent));
  }
  return out;
}

}  // namespace

std::shared_ptr<const http::Client> SimbadClient::defaultClient() {
  http::ClientOptions options;
  options.connectTimeout = std::chrono::milliseconds(SimbadTap::CONNECT_TIMEOUT_MS);
  options.timeout = std::chrono::milliseconds(SimbadTap::REQUEST_TIMEOUT_MS);
  return http::makeClient(options);
}

// tap_ is built from the member httpClient_, because the parameter has been moved from, so
// httpClient_ must stay declared before tap_. Both then share the one client.
SimbadClient::SimbadClient(std::shared_ptr<const http::Client> httpClient, std::vector<std::string> mirrors,
                           SimbadTap::MillisClock now, Report report)
    : httpClient_(std::move(httpClient)),
      tap_(httpClient_, std::move(mirrors), std::move(now)),
      report_(std::move(report)) {
  // resolve answers a failed lookup with a line to the report, never by throwing.
  if (!report_) throw std::invalid_argument("a SIMBAD client needs a report for its failed lookups");
}

std::optional<SimbadRecord> SimbadClient::resolve(const std::string& id, const Cancellation* cancel) const {
  try {
    // "main_id" is the first column of the SELECT; the TAP layer takes a reply for a table only
    // when its header starts with it.
    return parseCsv(tap_.query(formFor(id), "main_id", cancel));
  } catch (...) {
    report_("SIMBAD query failed for '" + id + "': " + failures::messageOrNull(std::current_exception()));
    return std::nullopt;
  }
}

SimbadTap::Form SimbadClient::formFor(const std::string& id) {
  return {{"REQUEST", "doQuery"}, {"LANG", "ADQL"}, {"FORMAT", "text/csv"}, {"query", buildQuery(id)}};
}

std::string SimbadClient::buildQuery(const std::string& id) {
  std::string escaped;
  escaped.reserve(id.size() + 8);
  for (char c : id) {
    escaped += c;
    // A doubled quote stands for one quote inside an ADQL literal, so "Barnard's star" is sent as
    // 'Barnard''s star' and cannot end the literal early.
    if (c == '\'') escaped += '\'';
  }
  // The LEFT JOIN keeps an object that has no fluxes, with empty magnitudes; the plain JOIN gives
  // no row for an unknown identifier.
  return trimIndent(
      "\n"
      "    SELECT b.main_id, b.ra, b.dec, b.otype, b.galdim_majaxis, af.B, af.V\n"
      "    FROM   basic AS b\n"
      "    JOIN   ident AS i  ON i.oidref  = b.oid\n"
      "    LEFT JOIN allfluxes AS af ON af.oidref = b.oid\n"
      "    WHERE  i.id = '" +
      escaped + "'\n");
}

std::vector<std::string> SimbadClient::parseCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  // Quotes switch the quoted state and are not copied, except that a doubled quote inside quotes
  // stands for one. The line "a ""b"", c",d gives the two fields a "b", c and d.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(std::move(field));
      // A moved-from string has no specified content, so it is cleared before the next field.
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

std::optional<SimbadRecord> SimbadClient::parseCsv(std::string_view body) {
  const std::string_view trimmed = text::trimBlank(body);
  // A reply that begins with '<' is markup, not CSV.
  if (trimmed.empty() || trimmed.front() == '<') return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::string_view line : splitLines(trimmed)) {
    line = text::trimBlank(line);
    if (!line.empty()) lines.push_back(line);
    if (lines.size() == 2) break;  // only the first row counts
  }
  if (lines.size() < 2) return std::nullopt;
  std::vector<std::string> header = parseCsvLine(lines[0]);
  // Names are compared in lower case, so the selected af.V is found as "v" whether the header
  // writes V or v.
  for (std::string& name : header) name = text::toLowerCase(text::trimBlank(name));
  const std::vector<std::string> row = parseCsvLine(lines[1]);
  // A row with more fields than the header passes; the surplus is never looked at.
  if (row.size() < header.size()) return std::nullopt;

  // An empty field counts as absent, which is how a missing magnitude or size becomes none instead
  // of zero.
  const auto col = [&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] != name) continue;
      if (i >= row.size()) return std::nullopt;
      const std::string_view value = text::trimBlank(row[i]);
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    return std::nullopt;
  };
  // Plain decimal notation only, and finite: "1e999" is no coordinate or magnitude.
  const auto number = [&](std::string_view name) -> std::optional<double> {
    const auto text = col(name);
    return text ? text::parseDecimal(*text) : std::nullopt;
  };

  auto mainId = col("main_id");
  const auto ra = number("ra");
  const auto dec = number("dec");
  // Without a name and both coordinates there is no record; every other column may be absent.
  if (!mainId || !ra || !dec) return std::nullopt;
  SimbadRecord record;
  record.mainId = std::move(*mainId);
  record.raDeg = *ra;
  record.decDeg = *dec;
  record.otype = col("otype").value_or("");
  record.vMag = number("v");
  record.bMag = number("b");
  record.sizeArcmin = number("galdim_majaxis");
  return record;
}

}  // namespace vesperline::catalog
