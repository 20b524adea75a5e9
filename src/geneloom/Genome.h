#pragma once

#include <memory>
#include <span>
#include <vector>

#include "geneloom/Gene.h"

namespace geneloom {

// The loci of a candidate solution.
class Genome {
 public:
  virtual ~Genome() = default;
  // A genome whose values can be changed without touching this one.
  virtual std::shared_ptr<Genome> copy() const = 0;
  // Number of loci.
  virtual int size() const = 0;
  // Draws fresh values for every locus.
  virtual void initialize() = 0;

 protected:
  Genome() = default;
  Genome(const Genome&) = default;
  Genome& operator=(const Genome&) = default;
};

// The genome of an individual that has not been given one: no loci. One shared instance.
class EmptyGenome final : public Genome {
 public:
  static std::shared_ptr<EmptyGenome> instance();

  std::shared_ptr<Genome> copy() const override;  // the shared instance itself
  int size() const override { return 0; }
  void initialize() override {}

 private:
  EmptyGenome() = default;
};

// An ordered list of genes with the current value of each locus (index = locus). The
// gene list is shared by every copy. Values are copied on write: a copy shares its
// source's values until either of them changes one, so copies that are only read (elites
// and their clones, uncrossed children) cost no copy of the values.
//
// Only the thread that may write a genome writes it; copies of one genome may be read on
// other threads meanwhile, since a write never touches values another genome holds.
class LinearGenome final : public Genome {
 public:
  using GeneList = std::vector<std::shared_ptr<Gene>>;

  // No values yet: they come from initialize() or from the caller. Every gene must be
  // present (std::invalid_argument otherwise).
  explicit LinearGenome(std::shared_ptr<const GeneList> genes);
  LinearGenome(std::shared_ptr<const GeneList> genes, std::vector<Allele::D> values);

  std::shared_ptr<Genome> copy() const override;
  int size() const override;  // the number of genes
  // Empties the values, then appends each gene's `random`, locus 0 first.
  void initialize() override;

  // Locus access; a locus outside the filled values fails with std::out_of_range.
  Allele::D valueAt(int locus) const;
  void setValueAt(int locus, Allele::D value);
  double decodeDouble(int locus) const { return valueAt(locus).v; }

  // The gene of a locus (std::out_of_range outside the gene list).
  Gene& geneAt(int locus) const;
  const std::shared_ptr<const GeneList>& genes() const { return genes_; }
  // Number of loci that hold a value.
  int filledSize() const { return static_cast<int>(values_->size()); }
  // The filled values, index = locus, for operators that walk every locus.
  std::span<const Allele::D> values() const { return *values_; }
  // The values to change in place (now this genome's own).
  std::span<Allele::D> mutableValues();
  // The same, for a caller that writes every filled locus before reading any: values
  // shared with another genome are not copied first.
  std::span<Allele::D> valuesToOverwrite();

  // Becomes a copy of `source` (its genes, and its values when `copyValues`) in the
  // storage this genome already owns, so that a genome reused from a dropped individual
  // costs no allocation. Without `copyValues` the values keep the source's count but
  // not its values: for a caller that writes every one of them next.
  void assignFrom(const LinearGenome& source, bool copyValues);

 private:
  using Values = std::vector<Allele::D>;
  struct Unchecked {};
  LinearGenome(Unchecked, std::shared_ptr<const GeneList> genes, std::shared_ptr<Values> values);

  std::shared_ptr<const GeneList> genes_;
  std::shared_ptr<Values> values_;  // never null; shared with copies until one writes
};

}  // namespace geneloom
