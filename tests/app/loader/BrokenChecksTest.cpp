#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/loader/CollectedFrames.h"
#include "app/rules/moving/MovingTargets.h"
#include "astronomy/NightCalculator.h"
#include "model/ReservationTesting.h"
#include "model/SessionTesting.h"
#include "transit/TransitPredictor.h"

// Calls that cannot fail answer without a catch around them: a broken check inside one
// reaches the caller instead of passing for "no darkness", "no orbit" or an earlier night.
namespace vesperline::loader {
namespace {

const Location SITE{50.0, 0.0, 0.0, std::nullopt};
const text::LocalDate NIGHT{2024, 1, 15};
// No twilight has this type: every twilight question about it is a broken check.
const TwilightType NO_SUCH_TWILIGHT = static_cast<TwilightType>(99);

TEST(BrokenChecks, ReachTheCallerInsteadOfAnAnswer) {
  struct Case {
    const char* call;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"the full night of a date", [] { (void)NightCalculator::fullNightRange(NIGHT, SITE, NO_SUCH_TWILIGHT); }},
      {"a review during the night",
       [] { (void)reviewedDuringNight(std::string("2024-01-15T20:00:00Z"), NIGHT, SITE, NO_SUCH_TWILIGHT); }},
      {"the night's transits",
       [] {
         OptimizationCriteria criteria;
         criteria.twilightType = NO_SUCH_TWILIGHT;
         std::ostringstream err;
         (void)transit::TransitPredictor::predictWith({}, NIGHT, SITE, criteria, std::nullopt, 0, 1800, {}, err);
       }},
      {"the admission of a moving body",
       [] {
         ImagingSession::Fields f = testing::fields();
         f.location = SITE;
         f.twilightRanges = {NightCalculator::twilightRange(NIGHT, SITE, TwilightType::ASTRONOMICAL)};
         // A body standing still whose orbit is a broken check.
         f.targets = {testing::target("Body c", std::string("c"))};
         f.motions = {testing::night::still(f.targets.front())};
         (void)MovingTargets::admit(ImagingSession(std::move(f)), 1.0, {}, {}, std::nullopt, {});
       }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.run(), std::logic_error) << c.call;
}

}  // namespace
}  // namespace vesperline::loader
