#include "app/config/MotionConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<OrbitalElementsConfig>& OrbitalElementsConfig::codec() {
  static const RecordCodec<OrbitalElementsConfig> c = [] {
    using E = OrbitalElementsConfig;
    RecordCodec<E> r("OrbitalElementsConfig");
    r.optional("epochJdTdb", &E::epochJdTdb, Rule::PresentOnly)
        .optional("e", &E::e, Rule::PresentOnly)
        .optional("q", &E::q, Rule::PresentOnly)
        .optional("a", &E::a, Rule::PresentOnly)
        .optional("i", &E::i, Rule::PresentOnly)
        .optional("om", &E::om, Rule::PresentOnly)
        .optional("w", &E::w, Rule::PresentOnly)
        .optional("ma", &E::ma, Rule::PresentOnly)
        .optional("tp", &E::tp, Rule::PresentOnly)
        .optional("orbitId", &E::orbitId, Rule::PresentOnly)
        .optional("nonGravitational", &E::nonGravitational, Rule::PresentOnly);
    return r;
  }();
  return c;
}

const RecordCodec<MotionConfig>& MotionConfig::codec() {
  static const RecordCodec<MotionConfig> c = [] {
    using M = MotionConfig;
    RecordCodec<M> r("MotionConfig");
    r.optional("kind", &M::kind, Rule::PresentOnly)
        .optional("designation", &M::designation, Rule::PresentOnly)
        .optional("orbitalsName", &M::orbitalsName, Rule::PresentOnly)
        .optional("elements", &M::elements, Rule::PresentOnly)
        .optional("source", &M::source, Rule::PresentOnly)
        .optional("fetchedAtUtc", &M::fetchedAtUtc, Rule::PresentOnly)
        .optional("m1", &M::m1, Rule::PresentOnly)
        .optional("k1", &M::k1, Rule::PresentOnly)
        .optional("h", &M::h, Rule::PresentOnly)
        .optional("g", &M::g, Rule::PresentOnly);
    return r;
  }();
  return c;
}

}  // namespace vesperline
