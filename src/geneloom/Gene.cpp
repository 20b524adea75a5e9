/*
 * Draws, perturbs and prints real allele values. random and randomGaussian each take one number
 * from the gene's generator, so the order of calls decides which value a locus gets; stepped draws
 * nothing and can run later.
 */
#include "geneloom/Gene.h"

#include <cmath>
#include <stdexcept>

#include "base/DoubleText.h"
#include "base/Doubles.h"

namespace geneloom {

namespace {

// min and max that keep NaN and order -0.0 below 0.0.
double minOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nan("");
  return vesperline::compareTotal(a, b) <= 0 ? a : b;
}

double maxOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nan("");
  return vesperline::compareTotal(a, b) >= 0 ? a : b;
}

}  // namespace

bool operator==(const Allele::D& a, const Allele::D& b) { return vesperline::sameDouble(a.v, b.v); }

std::size_t Allele::D::hash() const { return vesperline::hashDouble(v); }

std::string Allele::D::text() const { return "D(v=" + vesperline::shortestDoubleText(v) + ")"; }

DoubleGene::DoubleGene(double lowerBound, double upperBound, double sigma,
                       std::shared_ptr<dicewell::RandomNumberGenerator> rng)
    : lowerBound_(lowerBound), upperBound_(upperBound), sigma_(sigma), rng_(std::move(rng)) {
  // Tests the member, since the parameter has been moved from and is empty by now.
  if (!rng_) throw std::invalid_argument("DoubleGene needs a random number generator");
}

Allele::D DoubleGene::random() {
  const double u = rng_->nextDouble();
  return Allele::D{(upperBound_ - lowerBound_) * u + lowerBound_};
}

Allele::D DoubleGene::randomGaussian(const Allele::D& current) { return stepped(current, nextStep()); }

Allele::D DoubleGene::stepped(const Allele::D& current, double step) const {
  // With bounds 0 to 1, sigma 0.1, current 0.95 and step 2, x is 1.15 here and ends at 1.
  double x = current.v + sigma_ * step;
  x = minOf(x, upperBound_);
  // Applied last, so lowerBound_ wins if the bounds are crossed.
  x = maxOf(lowerBound_, x);
  return Allele::D{x};
}

}  // namespace geneloom
