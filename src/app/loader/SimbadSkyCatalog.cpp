#include "app/loader/SimbadSkyCatalog.h"

namespace vesperline::loader {

LoaderServices runServices(std::shared_ptr<const catalog::SimbadRepository> repository) {
  LoaderServices services = LoaderServices::standIns();
  services.forecastStore = CachedForecastStore::standard();
  if (!repository) repository = catalog::SimbadRepository::create();
  services.catalog = std::make_shared<SimbadSkyCatalog>(std::move(repository));
  return services;
}

}  // namespace vesperline::loader
