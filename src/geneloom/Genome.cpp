/*
 * Stores linear genomes as a shared gene list plus values that copies share until one is written.
 * copy passes both pointers on without touching a value, and in-place writers go through
 * mutableValues or valuesToOverwrite, which first give the genome its own storage when the use
 * count shows another holder. assignFrom refills or replaces its storage by the same count. A new
 * write path has to make that check too, or it would change other genomes' values.
 */
#include "geneloom/Genome.h"

#include <stdexcept>
#include <string>

namespace geneloom {

namespace {

std::size_t checkedLocus(int locus, std::size_t size, const char* what) {
  if (locus < 0 || static_cast<std::size_t>(locus) >= size) {
    // The size is made signed before subtracting, so an empty genome reads 0..-1 and not a huge
    // number.
    throw std::out_of_range(std::string(what) + ": locus " + std::to_string(locus) + " outside 0.." +
                            std::to_string(static_cast<long long>(size) - 1));
  }
  return static_cast<std::size_t>(locus);
}

void checkGenes(const std::shared_ptr<const LinearGenome::GeneList>& genes) {
  if (!genes) throw std::invalid_argument("LinearGenome needs a gene list");
  for (const auto& gene : *genes) {
    if (!gene) throw std::invalid_argument("LinearGenome gene list holds a missing gene");
  }
}

}  // namespace

std::shared_ptr<EmptyGenome> EmptyGenome::instance() {
  static const std::shared_ptr<EmptyGenome> shared(new EmptyGenome());
  return shared;
}

std::shared_ptr<Genome> EmptyGenome::copy() const { return instance(); }

LinearGenome::LinearGenome(std::shared_ptr<const GeneList> genes)
    : genes_(std::move(genes)), values_(std::make_shared<Values>()) {
  checkGenes(genes_);
  values_->reserve(genes_->size());
}

LinearGenome::LinearGenome(std::shared_ptr<const GeneList> genes, std::vector<Allele::D> values)
    : genes_(std::move(genes)), values_(std::make_shared<Values>(std::move(values))) {
  checkGenes(genes_);
}

LinearGenome::LinearGenome(Unchecked, std::shared_ptr<const GeneList> genes, std::shared_ptr<Values> values)
    : genes_(std::move(genes)), values_(std::move(values)) {}

std::shared_ptr<Genome> LinearGenome::copy() const {
  return std::shared_ptr<LinearGenome>(new LinearGenome(Unchecked{}, genes_, values_));
}

int LinearGenome::size() const { return static_cast<int>(genes_->size()); }

void LinearGenome::initialize() {
  // Fresh storage: copies sharing the old values keep them.
  values_ = std::make_shared<Values>();
  values_->reserve(genes_->size());
  for (const auto& gene : *genes_) values_->push_back(gene->random());
}

Allele::D LinearGenome::valueAt(int locus) const { return (*values_)[checkedLocus(locus, values_->size(), "valueAt")]; }

void LinearGenome::setValueAt(int locus, Allele::D value) {
  // Checked before mutableValues, so a bad locus throws without detaching shared values.
  const std::size_t i = checkedLocus(locus, values_->size(), "setValueAt");
  mutableValues()[i] = value;
}

std::span<Allele::D> LinearGenome::mutableValues() {
  // A count of one means no other genome holds these values, and none can start to
  // without copying this very genome, which only the thread writing it does.
  if (values_.use_count() > 1) values_ = std::make_shared<Values>(*values_);
  return *values_;
}

std::span<Allele::D> LinearGenome::valuesToOverwrite() {
  // New storage holds 0.0 in each locus while unshared storage keeps its old values, so a caller
  // can rely on neither.
  if (values_.use_count() > 1) values_ = std::make_shared<Values>(values_->size());
  return *values_;
}

void LinearGenome::assignFrom(const LinearGenome& source, bool copyValues) {
  if (this == &source) return;
  genes_ = source.genes_;
  // Already sharing the source's values means the count matches and nothing is left to copy; a
  // later write detaches as usual.
  if (values_ == source.values_) return;
  if (values_.use_count() == 1) {
    if (copyValues) {
      values_->assign(source.values_->begin(), source.values_->end());
    } else {
      values_->resize(source.values_->size());
    }
  } else {
    // Other genomes still hold the old values, so those are left alone: this one shares the
    // source's, or takes new storage of that size when the caller will overwrite it all.
    values_ = copyValues ? source.values_ : std::make_shared<Values>(source.values_->size());
  }
}

Gene& LinearGenome::geneAt(int locus) const { return *(*genes_)[checkedLocus(locus, genes_->size(), "geneAt")]; }

}  // namespace geneloom
