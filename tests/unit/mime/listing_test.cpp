/*
 * Pins down two decisions made from a few facts about each MIME part: whether it is listed as a
 * file, and whether it may supply the message body. IsListed judges one part alone, while
 * BodyRoles looks at all parts together, since a named text part counts only when no proper body
 * exists.
 */
#include "adapters/mime/listing.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

TEST(Listing, ListedFiles) {
  // An attachment disposition or a name gets a part listed, and message/rfc822 needs neither. The
  // exception is an inline image with a content ID, which stays off the list even when named,
  // unless it is marked as an attachment.
  struct Case {
    PartFacts part;
    bool listed;
  } cases[] = {
      {{"application/pdf", "attachment", false, false}, true},
      {{"application/pdf", "", true, false}, true},
      {{"application/pdf", "", false, false}, false},
      {{"text/plain", "", false, false}, false},
      {{"text/plain", "inline", true, false}, true},
      {{"message/rfc822", "", false, false}, true},
      {{"image/png", "inline", true, true}, false},
      {{"image/png", "attachment", true, true}, true},
      {{"image/png", "", true, false}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsListed(c.part), c.listed)
        << c.part.mediaType << " " << c.part.disposition << " named=" << c.part.named
        << " cid=" << c.part.hasContentID;
  }
}

TEST(Listing, BodyRoles) {
  using R = BodyRole;
  const PartFacts plain{"text/plain", "", false, false};
  const PartFacts html{"text/html", "", false, false};
  const PartFacts namedPlain{"text/plain", "", true, false};
  const PartFacts namedHTML{"text/html", "inline", true, false};
  const PartFacts attachedPlain{"text/plain", "attachment", true, false};
  const PartFacts calendar{"text/calendar", "", false, false};
  const PartFacts pdf{"application/pdf", "attachment", true, false};
  struct Case {
    const char* name;
    std::vector<PartFacts> parts;
    // One role for each part, in the same order. kFallback goes to named plain or HTML parts only
    // if no part earns kBody: beside an unnamed HTML part the same named text gets kNone.
    std::vector<R> roles;
  } cases[] = {
      {"alternative", {plain, html}, {R::kBody, R::kBody}},
      {"named file beside a body", {html, namedPlain, pdf}, {R::kBody, R::kNone, R::kNone}},
      {"named html alone", {namedHTML}, {R::kFallback}},
      {"named parts without a body",
       {namedPlain, pdf, namedHTML},
       {R::kFallback, R::kNone, R::kFallback}},
      {"attachments are never the body", {attachedPlain, calendar}, {R::kNone, R::kNone}},
      {"no parts", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyRoles(c.parts), c.roles) << c.name;
}

}  // namespace
}  // namespace quorvel::mime
