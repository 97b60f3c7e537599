// Which parts of a message are its files and which feed its body, decided from
// the facts that a part's MIME header and an IMAP BODYSTRUCTURE entry give
// alike, so every reader of a message lists the same files.
#pragma once

#include <string_view>
#include <vector>

namespace quorvel::mime {

struct PartFacts {
  std::string_view mediaType;    // lower case, no parameters
  std::string_view disposition;  // lower case, empty when none
  bool named = false;            // a file name in either header
  bool hasContentID = false;     // a Content-ID that is not blank
};

// A file of the message: an attached message, or a part that is named or
// marked as an attachment; an image with a Content-ID belongs to the HTML body
// unless it is marked as an attachment.
bool IsListed(const PartFacts& part);

enum class BodyRole {
  kNone,      // not body text
  kBody,      // body text
  kFallback,  // body text as well as a listed file
};

// The role of each part, in the same order. The unnamed text/plain and
// text/html parts are the body. A message without any has its named ones that
// are not marked as attachments as the body instead (a mailer that names its
// only HTML part "mail.html" still shows that HTML); they stay files too.
std::vector<BodyRole> BodyRoles(const std::vector<PartFacts>& parts);

}  // namespace quorvel::mime
