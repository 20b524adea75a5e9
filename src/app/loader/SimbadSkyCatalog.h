#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/loader/LoaderSeams.h"
#include "catalog/SimbadRepository.h"

namespace vesperline::loader {

// The loader's sky catalog over a SIMBAD repository: a lookup blocks until the cache or
// the catalogue answers.
class SimbadSkyCatalog final : public SkyCatalog {
 public:
  explicit SimbadSkyCatalog(std::shared_ptr<const catalog::SimbadRepository> repository)
      : repository_(std::move(repository)) {}
  std::optional<DeepSkyObject> resolve(const std::string& identifier) const override {
    return repository_->resolve(identifier);
  }

 private:
  std::shared_ptr<const catalog::SimbadRepository> repository_;
};

// The services of one planning run (plan, replan, feasibility, the one-config mode): the
// stand-ins with the per-user forecast cache and the forecast history, and the given
// repository as the sky catalog (a new one, its per-user cache read at once, when none is
// given). The cache's and the new repository's lines go to the command's streams
// (CommandStreams).
LoaderServices runServices(std::shared_ptr<const catalog::SimbadRepository> repository = nullptr);

}  // namespace vesperline::loader
