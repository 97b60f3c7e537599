/*
 * Decides from header facts alone which parts are files and which are body text; BodyRoles builds
 * on IsListed, so text that counts as a file is at most a fallback.
 */
#include "adapters/mime/listing.h"

namespace quorvel::mime {
namespace {

bool IsBodyType(std::string_view mediaType) {
  return mediaType == "text/plain" || mediaType == "text/html";
}

}  // namespace

bool IsListed(const PartFacts& part) {
  // An attached message is one file of its own: its parts are not walked.
  if (part.mediaType == "message/rfc822") return true;
  bool attachment = part.disposition == "attachment";
  bool inlineImage = part.mediaType.substr(0, 6) == "image/" && part.hasContentID;
  // Must come before the name test, or an image/png with both a name and a Content-ID would be
  // listed.
  if (inlineImage && !attachment) return false;
  return attachment || part.named;
}

std::vector<BodyRole> BodyRoles(const std::vector<PartFacts>& parts) {
  std::vector<BodyRole> roles(parts.size(), BodyRole::kNone);
  bool anyBody = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (IsBodyType(parts[i].mediaType) && !IsListed(parts[i])) {
      roles[i] = BodyRole::kBody;
      anyBody = true;
    }
  }
  // One body part rules out every fallback: beside an unnamed text/plain, a named text/html keeps
  // kNone.
  if (anyBody) return roles;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (IsBodyType(parts[i].mediaType) && parts[i].disposition != "attachment") {
      roles[i] = BodyRole::kFallback;
    }
  }
  return roles;
}

}  // namespace quorvel::mime
