/*
 * Gives manual blocks and plans their field codec, text form and hash. The codec drives both the
 * text and the hash of a block; since it registers no targetIndex, each of the two adds that field
 * by hand. The plan's versions are folds over its blocks.
 */
#include "model/plan/ManualPlan.h"

namespace vesperline {

using codec::RecordCodec;

const RecordCodec<ManualBlock>& ManualBlock::codec() {
  static const RecordCodec<ManualBlock> c = [] {
    RecordCodec<ManualBlock> r("ManualBlock");
    r.required("id", &ManualBlock::id)
        .required("targetName", &ManualBlock::targetName)
        .required("filterNames", &ManualBlock::filterNames)
        .nullAllowed()
        .required("startEpochSec", &ManualBlock::startEpochSec)
        .required("durationSec", &ManualBlock::durationSec);
    return r;
  }();
  return c;
}

std::string ManualBlock::text() const {
  std::string out = codec().text(*this);
  if (targetIndex) {
    // Reopens the codec's text by dropping its final parenthesis: "…durationSec=600)" becomes
    // "…durationSec=600, targetIndex=2)".
    out.pop_back();
    out += ", targetIndex=" + std::to_string(*targetIndex) + ")";
  }
  return out;
}

std::string ManualPlan::text() const {
  std::string out = "ManualPlan(blocks=[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ", ";
    out += blocks[i].text();
  }
  return out + "])";
}

}  // namespace vesperline

std::size_t std::hash<vesperline::ManualBlock>::operator()(const vesperline::ManualBlock& b) const noexcept {
  std::size_t h = vesperline::ManualBlock::codec().hash(b);
  // Equality compares targetIndex, so it is mixed in here; an absent one counts as 0.
  return vesperline::hashCombine(h, b.targetIndex ? std::hash<std::int32_t>{}(*b.targetIndex) : 0);
}

std::size_t std::hash<vesperline::ManualPlan>::operator()(const vesperline::ManualPlan& p) const noexcept {
  std::size_t h = 0x6d70;
  for (const auto& b : p.blocks) h = vesperline::hashCombine(h, std::hash<vesperline::ManualBlock>{}(b));
  return h;
}
