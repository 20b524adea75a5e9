#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "geneloom/dicewell/RandomNumberGenerator.h"

namespace geneloom {

// The value held at one locus. Real values (`Allele::D`) are the only kind.
struct Allele {
  struct D {
    double v = 0.0;

    // Equal when the values are one double in the total order (NaN equals NaN,
    // 0.0 differs from -0.0).
    friend bool operator==(const D& a, const D& b);
    std::size_t hash() const;
    std::string text() const;  // "D(v=0.5)"
  };

  Allele() = delete;
};

// The domain of one locus: draws a fresh value for it and perturbs a current one.
class Gene {
 public:
  virtual ~Gene() = default;
  virtual Allele::D random() = 0;
  virtual Allele::D randomGaussian(const Allele::D& current) = 0;

 protected:
  Gene() = default;
  Gene(const Gene&) = default;
  Gene& operator=(const Gene&) = default;
};

// Real values in [lowerBound, upperBound]. One instance may serve many loci, so all of
// their draws come from its one stream, in the order they are asked for.
class DoubleGene final : public Gene {
 public:
  DoubleGene(double lowerBound, double upperBound, double sigma,
             std::shared_ptr<dicewell::RandomNumberGenerator> rng);

  // One nextDouble u: (upperBound - lowerBound) * u + lowerBound.
  Allele::D random() override;
  // current + sigma * one nextGaussian, then clamped to the bounds (a step past a bound
  // sticks to it; nothing is drawn again). NaN stays NaN.
  Allele::D randomGaussian(const Allele::D& current) override;
  // randomGaussian in two halves, for a breeder that draws before it knows the value the
  // step applies to: the step's one nextGaussian, then the step applied to a value.
  double nextStep() { return rng_->nextGaussian(); }
  Allele::D stepped(const Allele::D& current, double step) const;

  double lowerBound() const { return lowerBound_; }
  double upperBound() const { return upperBound_; }
  double sigma() const { return sigma_; }
  const std::shared_ptr<dicewell::RandomNumberGenerator>& rng() const { return rng_; }

 private:
  double lowerBound_;
  double upperBound_;
  double sigma_;
  std::shared_ptr<dicewell::RandomNumberGenerator> rng_;
};

}  // namespace geneloom
