/*
 * Pairs each target category with its text name in one table, built on the first call and shared
 * afterwards.
 */
#include "model/TargetCategory.h"

const std::vector<std::pair<vesperline::TargetCategory, std::string>>&
vesperline::codec::EnumNames<vesperline::TargetCategory>::values() {
  static const std::vector<std::pair<TargetCategory, std::string>> v{{TargetCategory::ACTIVE, "ACTIVE"},
                                                                     {TargetCategory::PLANNED, "PLANNED"}};
  return v;
}
