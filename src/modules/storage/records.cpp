/*
 * Decides which cleaning settings and category names are acceptable, by pure tests against fixed
 * values that reject everything else, the empty name included.
 */
#include "modules/storage/records.h"

namespace quorvel::storage {

bool ValidSettings(const Settings& s) {
  if (s.RetentionDays != 7 && s.RetentionDays != 30 && s.RetentionDays != 90) return false;
  return !s.Automatic || s.Images || s.Attachments || s.Temporary;
}

bool ValidCategory(std::string_view category) {
  return category == kImages || category == kAttachments || category == kTemporary ||
         category == kAll;
}

}  // namespace quorvel::storage
