#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/SimbadRecord.h"
#include "catalog/SimbadTap.h"
#include "support/http/Http.h"

// Looks one identifier up in the catalogue: an ADQL query joining the basic data,
// identifier and flux tables, sent as a TAP form, and the first row of the CSV reply read
// into a record. A failed lookup is reported in one line and gives no record; an
// identifier the catalogue does not know gives no record and no line.
namespace vesperline::catalog {

class SimbadClient {
 public:
  using Report = std::function<void(const std::string&)>;

  // An HTTP client with the lookup's time-outs: 5000 ms to connect, 15000 ms in all.
  static std::shared_ptr<const http::Client> defaultClient();

  // Each failed lookup's line goes to `report` (the caller's: a command hands its error
  // stream).
  SimbadClient(std::shared_ptr<const http::Client> httpClient, std::vector<std::string> mirrors,
               SimbadTap::MillisClock now, Report report);

  // The record of the identifier as passed (not trimmed or normalised), or none. Never
  // throws: every failure, a cancellation included, becomes the line "SIMBAD query
  // failed for '<id>': <reason>" and none.
  std::optional<SimbadRecord> resolve(const std::string& id, const Cancellation* cancel = nullptr) const;

  // The form of one lookup: REQUEST, LANG, FORMAT and query, in this order.
  static SimbadTap::Form formFor(const std::string& id);
  // The five-line ADQL text. The identifier goes into the one quoted literal that ends
  // the query, every single quote doubled, and nowhere else.
  static std::string buildQuery(const std::string& id);
  // The record of the reply's first data row, or none (no row, a short row, no main id,
  // an ra or dec that is not a finite plain decimal number).
  static std::optional<SimbadRecord> parseCsv(std::string_view body);
  // The fields of one CSV line, untrimmed: n commas outside quotes give n + 1 fields.
  static std::vector<std::string> parseCsvLine(std::string_view line);

  const SimbadTap& tap() const { return tap_; }

 private:
  std::shared_ptr<const http::Client> httpClient_;
  SimbadTap tap_;
  Report report_;
};

}  // namespace vesperline::catalog
