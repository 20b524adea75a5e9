/*
 * Declares how filter rows, registry entries, templates and variants map to JSON keys, and makes
 * the built-in filter registry. Each codec is a local static filled by a lambda at its first use
 * and then shared by decoding, encoding and the equality operators. Templates and variants hold
 * lists of their own row types, which have their own codecs.
 */
#include "app/config/FilterConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<FilterConfig>& FilterConfig::codec() {
  static const RecordCodec<FilterConfig> c = [] {
    using F = FilterConfig;
    RecordCodec<F> r("FilterConfig");
    // Only the filter type and the exposure must be in the file. Counts with a default read as a
    // number when left out, while planned, plannedSeconds and acceptedSeconds stay absent, because
    // the frame and seconds calculations treat an absent value differently from a stored 0.
    r.required("type", &F::type)
        .withDefault("integrationHours", &F::integrationHours)
        .withDefault("subframes", &F::subframes)
        .required("exposureSeconds", &F::exposureSeconds)
        .withDefault("gain", &F::gain)
        .withDefault("offset", &F::offset)
        .optional("moonProfileName", &F::moonProfileName)
        .withDefault("ditherFrequency", &F::ditherFrequency)
        .optional("planned", &F::planned)
        .withDefault("accepted", &F::accepted)
        .optional("plannedSeconds", &F::plannedSeconds)
        .optional("acceptedSeconds", &F::acceptedSeconds)
        .optional("readoutMode", &F::readoutMode)
        .optional("perCycle", &F::perCycle, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

std::vector<FilterDefinitionConfig> FilterDefinitionConfig::builtins() {
  std::vector<FilterDefinitionConfig> out;
  out.reserve(BuiltinFilters::all().size());
  for (const FilterDefinition& d : BuiltinFilters::all()) {
    // The built-in filters carry no astrobinFilterId, and as that key is present-only, these
    // entries are written without it.
    out.push_back(FilterDefinitionConfig{d.name, d.role, d.colorHex, std::nullopt});
  }
  return out;
}

const RecordCodec<FilterDefinitionConfig>& FilterDefinitionConfig::codec() {
  static const RecordCodec<FilterDefinitionConfig> c = [] {
    using D = FilterDefinitionConfig;
    RecordCodec<D> r("FilterDefinitionConfig");
    // A registry entry needs a name and a role; the colour may be missing.
    r.required("name", &D::name)
        .required("role", &D::role)
        .optional("colorHex", &D::colorHex)
        .optional("astrobinFilterId", &D::astrobinFilterId, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

const RecordCodec<TemplateFilterConfig>& TemplateFilterConfig::codec() {
  static const RecordCodec<TemplateFilterConfig> c = [] {
    using T = TemplateFilterConfig;
    RecordCodec<T> r("TemplateFilterConfig");
    // Unlike a target's row, a template row must state its subframes, and it has no keys for
    // integration hours or accepted frames. An offset left out reads as 10.
    r.required("type", &T::type)
        .required("subframes", &T::subframes)
        .required("exposureSeconds", &T::exposureSeconds)
        .withDefault("gain", &T::gain)
        .withDefault("offset", &T::offset)
        .optional("moonProfileName", &T::moonProfileName)
        .withDefault("ditherFrequency", &T::ditherFrequency)
        .optional("planned", &T::planned)
        .optional("plannedSeconds", &T::plannedSeconds)
        .optional("readoutMode", &T::readoutMode);
    return r;
  }();
  return c;
}

const RecordCodec<VariantFilterConfig>& VariantFilterConfig::codec() {
  static const RecordCodec<VariantFilterConfig> c = [] {
    using V = VariantFilterConfig;
    RecordCodec<V> r("VariantFilterConfig");
    // Both keys are required, since a variant row without an exposure would have nothing to set
    // for its filter.
    r.required("type", &V::type).required("exposureSeconds", &V::exposureSeconds);
    return r;
  }();
  return c;
}

const RecordCodec<ExposureTemplateConfig>& ExposureTemplateConfig::codec() {
  static const RecordCodec<ExposureTemplateConfig> c = [] {
    using T = ExposureTemplateConfig;
    RecordCodec<T> r("ExposureTemplateConfig");
    // The filters key must be there, though the list's length is not checked here.
    r.required("name", &T::name).required("filters", &T::filters);
    return r;
  }();
  return c;
}

const RecordCodec<ExposureVariantConfig>& ExposureVariantConfig::codec() {
  static const RecordCodec<ExposureVariantConfig> c = [] {
    using V = ExposureVariantConfig;
    RecordCodec<V> r("ExposureVariantConfig");
    // The same two keys as a template, but the rows are VariantFilterConfig, so they carry only a
    // type and an exposure.
    r.required("name", &V::name).required("filters", &V::filters);
    return r;
  }();
  return c;
}

}  // namespace vesperline
