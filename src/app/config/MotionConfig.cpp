/*
 * Maps a moving target's `motion` object and the orbital elements nested in it to JSON keys, one
 * codec per type. Both are built on first use, so neither depends on the order in which source
 * files are initialised.
 */
#include "app/config/MotionConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<OrbitalElementsConfig>& OrbitalElementsConfig::codec() {
  static const RecordCodec<OrbitalElementsConfig> c = [] {
    using E = OrbitalElementsConfig;
    RecordCodec<E> r("OrbitalElementsConfig");
    // Nothing is required, so `{}` decodes to elements that are present but hold no values, which
    // is not the same as a motion without `elements`.
    r.optional("epochJdTdb", &E::epochJdTdb, Rule::PRESENT_ONLY)
        .optional("e", &E::e, Rule::PRESENT_ONLY)
        .optional("q", &E::q, Rule::PRESENT_ONLY)
        .optional("a", &E::a, Rule::PRESENT_ONLY)
        .optional("i", &E::i, Rule::PRESENT_ONLY)
        .optional("om", &E::om, Rule::PRESENT_ONLY)
        .optional("w", &E::w, Rule::PRESENT_ONLY)
        .optional("ma", &E::ma, Rule::PRESENT_ONLY)
        .optional("tp", &E::tp, Rule::PRESENT_ONLY)
        .optional("orbitId", &E::orbitId, Rule::PRESENT_ONLY)
        .optional("nonGravitational", &E::nonGravitational, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<MotionConfig>& MotionConfig::codec() {
  static const RecordCodec<MotionConfig> c = [] {
    using M = MotionConfig;
    RecordCodec<M> r("MotionConfig");
    // `kind` is taken as any string: "Comet" or a missing kind decodes without complaint, and
    // isComet() then answers false.
    r.optional("kind", &M::kind, Rule::PRESENT_ONLY)
        .optional("designation", &M::designation, Rule::PRESENT_ONLY)
        .optional("orbitalsName", &M::orbitalsName, Rule::PRESENT_ONLY)
        .optional("elements", &M::elements, Rule::PRESENT_ONLY)
        .optional("source", &M::source, Rule::PRESENT_ONLY)
        .optional("fetchedAtUtc", &M::fetchedAtUtc, Rule::PRESENT_ONLY)
        .optional("m1", &M::m1, Rule::PRESENT_ONLY)
        .optional("k1", &M::k1, Rule::PRESENT_ONLY)
        .optional("h", &M::h, Rule::PRESENT_ONLY)
        .optional("g", &M::g, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

}  // namespace vesperline
