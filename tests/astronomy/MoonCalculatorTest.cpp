#include <gtest/gtest.h>

#include <cmath>

#include "astronomy/MoonCalculator.h"
#include "astronomy/TimeScales.h"
#include "support/text/Iso8601.h"

namespace vesperline {
namespace {

std::int64_t epoch(const char* iso) { return text::parseInstant(iso)->epochSecond; }

TEST(MoonCalculator, PositionOfMeeus) {
  // Meeus 1998, Example 47.a: 1992 April 12, 0h TD: lambda 133.162655, beta -3.229126
  // (full series); apparent RA 134.688470, Dec 13.768368. Our ten- and seven-term cut
  // keeps within 0.25 degree (the series' stated accuracy is about 0.2).
  const double jd = JulianDate::fromUT(1992, 4, 12, 0.0);
  const EclipticDeg ecl = MoonCalculator::moonEclipticDeg(jd);
  EXPECT_NEAR(ecl.lonDeg, 133.162655, 0.25);
  EXPECT_NEAR(ecl.latDeg, -3.229126, 0.1);
  const SkyPosition eq = MoonCalculator::moonRaDec(epoch("1992-04-12T00:00:00Z"));
  EXPECT_NEAR(eq.raDeg, 134.688470, 0.25);
  EXPECT_NEAR(eq.decDeg, 13.768368, 0.1);
  // The transformation itself is exact: Meeus 1998, Example 13.a gives for Pollux
  // (lambda 113.215630, beta 6.684170, eps 23.4392911) RA 116.328942, Dec 28.026183.
  const SkyPosition pollux = MoonCalculator::eclipticToEquatorial(113.215630, 6.684170, 2451545.0);
  EXPECT_NEAR(pollux.raDeg, 116.328942, 1e-5);
  EXPECT_NEAR(pollux.decDeg, 28.026183, 1e-5);
}

TEST(MoonCalculator, FullMoonOfJanuary2024) {
  const std::int64_t t = 1706202000;  // 2024-01-25T17:00:00Z
  const SkyPosition p = MoonCalculator::moonRaDec(t);
  EXPECT_NEAR(p.raDeg, 128.34461, 1e-5);
  EXPECT_NEAR(p.decDeg, 23.74064, 1e-5);
  EXPECT_NEAR(MoonCalculator::illuminatedFraction(t), 0.99998, 1e-5);
  EXPECT_NEAR(MoonCalculator::moonAgeDays(t), 14.8941, 1e-4);
  EXPECT_EQ(MoonCalculator::angularSeparationDeg(p.raDeg, p.decDeg, t), 0.0);
  EXPECT_NEAR(MoonCalculator::angularSeparationDeg(p.raDeg + 180.0, -p.decDeg, t), 180.0, 1e-9);
  EXPECT_EQ(MoonCalculator::angularSeparationDeg(10.0, 20.0, p), MoonCalculator::angularSeparationDeg(10.0, 20.0, t));
}

TEST(MoonCalculator, PhaseOfMeeus) {
  // Meeus 1998, Example 48.a with eq. 48.4: 1992 April 12, 0h TD: i = 68.88, k = 0.6801.
  EXPECT_NEAR(MoonCalculator::illuminatedFraction(epoch("1992-04-12T00:00:00Z")), 0.6801, 2e-4);
  EXPECT_LT(MoonCalculator::illuminatedFraction(epoch("2024-02-09T23:00:00Z")), 0.000001);  // new Moon
  EXPECT_NEAR(MoonCalculator::illuminatedFraction(epoch("2024-01-18T03:00:00Z")), 0.4964, 1e-4);  // first quarter
}

TEST(MoonCalculator, AgeWrapsAtTheReferenceNewMoon) {
  EXPECT_NEAR(MoonCalculator::moonAgeDays(947136586), 0.0000046, 1e-6);
  EXPECT_NEAR(MoonCalculator::moonAgeDays(947136585), 29.530583, 1e-6);
  for (std::int64_t t = -2000000000; t < 4000000000; t += 123456789) {
    const double age = MoonCalculator::moonAgeDays(t);
    EXPECT_GE(age, 0.0);
    EXPECT_LT(age, 29.53059);
  }
  // Mean age against published new Moons (Meeus 1998, Example 49.a: 1977 February 18,
  // 3h37m TD; 2024 January 11, 11:57 UT): within a day of 0 (mean versus true lunation).
  for (const char* newMoon : {"1977-02-18T03:37:00Z", "2024-01-11T11:57:00Z"}) {
    const double age = MoonCalculator::moonAgeDays(epoch(newMoon));
    EXPECT_LT(std::min(age, 29.53059 - age), 1.0) << newMoon;
  }
}

TEST(MoonCalculator, Brightening) {
  struct Case {
    double illumination, alt, separation, brightening;
  };
  const Case cases[] = {{1, 90, 0, 1.0},   {1, 45, 90, 0.125}, {1, -5.0, 0, 0.0},
                        {1, -4.9, 0, 0.0}, {1, 45, 180, 0.0},  {0.5, 90, 0, 0.5}};
  for (const auto& c : cases) {
    EXPECT_NEAR(MoonCalculator::moonBrightening(c.illumination, c.alt, c.separation), c.brightening, 1e-12)
        << c.alt << " " << c.separation;
  }
}

TEST(MoonAvoidanceCalculator, Lorentzian) {
  const MoonAvoidanceParams plain{120, 14, 0, -10, 40};
  EXPECT_NEAR(MoonAvoidanceCalculator::requiredSeparation(14.765295, plain, 30), 120.0, 1e-9);
  EXPECT_NEAR(MoonAvoidanceCalculator::requiredSeparation(7.3826475, plain, 30), 93.8909, 1e-4);
  EXPECT_NEAR(MoonAvoidanceCalculator::requiredSeparation(0.0, plain, 30), 56.8097, 1e-4);
  const MoonAvoidanceParams zeroWidth{120, 0, 0, -10, 40};
  EXPECT_NEAR(MoonAvoidanceCalculator::requiredSeparation(10.0, zeroWidth, 30), 4.6e-9, 0.1e-9);
}

TEST(MoonAvoidanceCalculator, LowMoonRelaxation) {
  const MoonAvoidanceParams relaxed{120, 14, 2, -10, 40};
  struct Case {
    double alt, distance, width;
  };
  const Case cases[] = {{10, 60, 5.6}, {-10, 20, 0}, {40, 120, 14}, {60, 120, 14}};
  for (const auto& c : cases) {
    const LorentzianParams e = MoonAvoidanceCalculator::effectiveParams(relaxed, c.alt);
    EXPECT_NEAR(e.distanceDeg, c.distance, 1e-9) << c.alt;
    EXPECT_NEAR(e.widthDays, c.width, 1e-9) << c.alt;
  }
  EXPECT_EQ(MoonAvoidanceCalculator::requiredSeparation(14.765295, relaxed, -30), 0.0);  // distance below zero

  // Any record with the profile's fields works.
  struct Profile {
    double separationDeg = 120, widthDays = 14;
    int relaxScale = 2;
    double minAltDeg = -10, maxAltDeg = 40;
  };
  EXPECT_NEAR(MoonAvoidanceCalculator::requiredSeparation(14.765295, Profile{}, 10), 60.0, 1e-9);
}

}  // namespace
}  // namespace vesperline
