#include "app/loader/SimbadSkyCatalog.h"

#include <ostream>

#include "app/loader/LoaderLog.h"

namespace vesperline::loader {

LoaderServices runServices(std::shared_ptr<const catalog::SimbadRepository> repository) {
  LoaderServices services = LoaderServices::standIns();
  services.forecastStore = CachedForecastStore::standard(CommandStreams::out());
  if (!repository) {
    // The error stream is bound when the repository is created, so that stream must outlive the
    // repository and its log callback.
    repository = catalog::SimbadRepository::create(
        [&err = CommandStreams::err()](const std::string& line) { err << line << '\n'; });
  }
  services.catalog = std::make_shared<SimbadSkyCatalog>(std::move(repository));
  return services;
}

}  // namespace vesperline::loader
