// The outgoing service over a real store file: what Save checks and in which
// order, loading, and the reply it prepares (addressed in decoded form,
// subject by the reply rule, nothing stored).
#include "modules/outgoing/service.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/codes.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/validation.h"
#include "unit/outgoing/draft_fixture.h"

namespace quorvel::outgoing {
namespace {

using testing::DraftStore;
using testing::kAccount;
using testing::kFaxAccount;
using testing::kRelayAccount;
using testing::NewDraft;

constexpr std::int64_t kMiB = 1048576;

// The count is in copies of the unit, so with a Chinese character of three bytes it gives a length
// in characters and not in bytes.
std::string Repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

class DraftService : public DraftStore {
 protected:
  // A stored draft with the given files imported into it.
  Draft StoredWithFiles(const std::vector<std::pair<std::string, std::int64_t>>& files) {
    // The files belong to the draft's ID but are not yet in its AttachmentIDs; a test lists the
    // ones it wants before it saves again.
    auto first = service_->Save(ctx_, NewDraft());
    EXPECT_FALSE(first.Err) << first.Err.Text();
    for (const auto& [id, bytes] : files) InsertFile(first.Draft.ID, id, bytes);
    return first.Draft;
  }
};

// The unknown account has a well-formed UUID, so the save gets as far as the lookup and reports
// kNotFound rather than a malformed request.
TEST_F(DraftService, AccountMustExistAndBeAbleToSend) {
  Draft unknown = NewDraft();
  unknown.AccountID = "11111111-2222-4333-8444-555555555555";
  EXPECT_TRUE(service_->Save(ctx_, unknown).Err.Is(kNotFound));

  Draft fax = NewDraft();
  fax.AccountID = kFaxAccount;
  EXPECT_TRUE(service_->Save(ctx_, fax).Err.Is(kSendUnsupported));

  Draft relay = NewDraft();
  relay.AccountID = kRelayAccount;
  EXPECT_FALSE(service_->Save(ctx_, relay).Err) << "relay accounts send through the relay";

  // Save accepts a draft for a disconnected account, although Send refuses it, so writing can go
  // on until the account is connected again.
  raw_->Exec("UPDATE accounts SET status = 'disconnected' WHERE id = '" + kAccount + "'");
  EXPECT_FALSE(service_->Save(ctx_, NewDraft()).Err) << "a disconnected account keeps its drafts";
  // The relay draft and the last one; the two refused saves stored nothing.
  EXPECT_EQ(Count("outgoing"), 2);
}

// The draft starts with three faults at once and loses them one by one, so each error shows which
// check comes next: the account, then the files, then the answered message.
TEST_F(DraftService, ChecksRunInOrderAccountFilesThenTheAnsweredMessage) {
  Draft draft = NewDraft();
  draft.AttachmentIDs = std::vector<std::string>{"missing"};
  draft.ReplyID = "inbox-1-9";
  draft.AccountID = kFaxAccount;
  EXPECT_TRUE(service_->Save(ctx_, draft).Err.Is(kSendUnsupported));
  draft.AccountID = kAccount;
  EXPECT_TRUE(service_->Save(ctx_, draft).Err.Is(attachments::kAttachmentUnavailable));
  draft.AttachmentIDs.reset();
  EXPECT_TRUE(service_->Save(ctx_, draft).Err.Is(kNotFound));
  InsertReceived("inbox-1-9", "Hello", "boss@example.com");
  auto saved = service_->Save(ctx_, draft);
  EXPECT_FALSE(saved.Err) << saved.Err.Text();
  EXPECT_EQ(saved.Draft.ReplyID, "inbox-1-9");
  EXPECT_EQ(Count("outgoing"), 1);
}

// The limit is inclusive: a and b together are exactly 20971520 bytes and are saved, and the one
// byte of c is too much. The repeated case uses c twice, 2 bytes in total, so its refusal cannot
// come from the size.
TEST_F(DraftService, AttachmentsMustBeStoredCachedDistinctAndWithinTwentyMiB) {
  Draft stored = StoredWithFiles({{"a", 10 * kMiB}, {"b", 10 * kMiB}, {"c", 1}});
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const Code* code;  // null: saved
  } cases[] = {
      {"exactly 20 MiB", {"a", "b"}, nullptr},
      {"one byte over", {"a", "b", "c"}, &attachments::kAttachmentTooLarge},
      {"not imported", {"a", "zzz"}, &attachments::kAttachmentUnavailable},
      {"repeated", {"c", "c"}, &kOutgoingInvalid},
  };
  for (const auto& c : cases) {
    Draft draft = stored;
    draft.AttachmentIDs = c.ids;
    auto outcome = service_->Save(ctx_, draft);
    if (c.code == nullptr) {
      EXPECT_FALSE(outcome.Err) << c.name << ": " << outcome.Err.Text();
      // A successful save raises the revision. Without taking over the new draft, later cases
      // would send a stale one.
      stored = outcome.Draft;
    } else {
      EXPECT_TRUE(outcome.Err.Is(*c.code)) << c.name << ": " << outcome.Err.Text();
    }
  }
}

// The attachment is checked on each save and not just when it is first listed. The update clears
// the data and leaves the metadata, which still says cached, so the refusal rests on the stored
// bytes.
TEST_F(DraftService, AnAttachmentWhoseCachedBytesWereRemovedCannotBeSaved) {
  Draft stored = StoredWithFiles({{"a", 3}});
  stored.AttachmentIDs = std::vector<std::string>{"a"};
  auto saved = service_->Save(ctx_, stored);
  ASSERT_FALSE(saved.Err) << saved.Err.Text();
  raw_->Exec("UPDATE attachment_files SET data = NULL");
  auto refused = service_->Save(ctx_, saved.Draft);
  EXPECT_TRUE(refused.Err.Is(attachments::kAttachmentUnavailable));
  // Two saves succeeded, giving revision 2; the refused one did not raise it.
  EXPECT_EQ(store_->LoadDraft(ctx_, {kAccount, stored.ID})->Revision, 2);
}

// The second save moves the stored draft from revision 1 to 2, so saving the first copy again is
// stale and returns the stored one.
TEST_F(DraftService, ConflictComesWithTheStoredDraft) {
  auto first = service_->Save(ctx_, NewDraft());
  auto second = service_->Save(ctx_, first.Draft);
  auto stale = service_->Save(ctx_, first.Draft);
  EXPECT_TRUE(stale.Err.Is(kDraftConflict));
  EXPECT_EQ(stale.Draft, second.Draft);
}

// A key of the wrong form is refused as invalid, while a well-formed one without a row is not
// found.
TEST_F(DraftService, LoadChecksTheKey) {
  auto saved = service_->Save(ctx_, NewDraft());
  auto loaded = service_->Load(ctx_, {kAccount, saved.Draft.ID});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved.Draft);
  EXPECT_TRUE(service_->Load(ctx_, {kAccount, "inbox-1-2"}).error().Is(kOutgoingInvalid));
  EXPECT_TRUE(service_->Load(ctx_, {"a1", saved.Draft.ID}).error().Is(kOutgoingInvalid));
  EXPECT_TRUE(service_->Load(ctx_, {kAccount, NewDraft().ID}).error().Is(kNotFound));
}

TEST_F(DraftService, ReplyGoesToAnEncodedReplyToInDecodedForm) {
  InsertReceived(
      "inbox-7-42", "季度报告", "boss@example.com",
      mail::ReplyHeaders{"<m1@example.cn>", "=?GBK?B?1cXI/Q==?= <zhang@example.cn>", std::nullopt});
  auto reply = service_->Reply(ctx_, {kAccount, "inbox-7-42"});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->To, "张三 <zhang@example.cn>");
  EXPECT_EQ(reply->Subject, "Re: 季度报告");
  EXPECT_EQ(reply->ReplyID, "inbox-7-42");
  EXPECT_EQ(reply->AccountID, kAccount);
  EXPECT_EQ(reply->State, "draft");
  EXPECT_EQ(reply->Revision, 0);
  // The pattern is that of a random UUID: version digit 4, and a variant digit from 8 to b.
  EXPECT_TRUE(RE2::FullMatch(reply->ID,
                             "draft-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                             "[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << reply->ID;
  EXPECT_TRUE(reply->CC.empty() && reply->BCC.empty() && reply->Body.empty());
  EXPECT_TRUE(reply->UpdatedAt.empty() && reply->MessageID.empty());
  EXPECT_FALSE(reply->AttachmentIDs.has_value());
  EXPECT_EQ(Count("outgoing"), 0) << "nothing is stored before the first save";
  // The one row is the received message. A saved draft would have a row here as well, so this too
  // shows that the reply was not stored.
  EXPECT_EQ(Count("messages"), 1);

  // The prepared reply has revision 0 and is accepted as a first save.
  auto saved = service_->Save(ctx_, *reply);
  ASSERT_FALSE(saved.Err) << saved.Err.Text();
  EXPECT_EQ(saved.Draft.To, "张三 <zhang@example.cn>");
}

// The reply goes to Reply-To if it has content, otherwise to the message's own address. Names are
// decoded first and then quoted where needed: a decoded name with a comma, left bare, would read
// as two recipients. The name limit counts decoded characters. Each repeated base64 unit is one
// character and neighbouring encoded words join without a space, so 40 + 40 = 80 passes and 41 +
// 40 = 81 is refused.
TEST_F(DraftService, ReplyRecipientsAreWrittenSoTheyReadBackTheSame) {
  struct Case {
    const char* name;
    std::optional<std::string> replyTo;
    std::string to;  // empty: refused
  } cases[] = {
      {"no reply headers", std::nullopt, "boss@example.com"},
      {"empty Reply-To", std::string(""), "boss@example.com"},
      {"decoded name with a comma", std::string("=?GBK?B?wO7LxCwgzfXO5Q==?= <li@example.cn>"),
       "\"李四, 王五\" <li@example.cn>"},
      {"quoted local part", std::string("\"a,b\"@example.com"), "\"a,b\"@example.com"},
      {"two addresses", std::string("a@example.com, Bo <b@example.com>"),
       "a@example.com, Bo <b@example.com>"},
      {"80 characters once decoded",
       std::string("=?UTF-8?B?" + Repeat("5ZCN", 40) + "?= =?UTF-8?B?" + Repeat("5ZCN", 40) +
                   "?= <a@example.com>"),
       Repeat("名", 80) + " <a@example.com>"},
      {"81 characters once decoded",
       std::string("=?UTF-8?B?" + Repeat("5ZCN", 41) + "?= =?UTF-8?B?" + Repeat("5ZCN", 40) +
                   "?= <a@example.com>"),
       ""},
      {"not an address list", std::string("boss at example"), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "inbox-1-" + std::to_string(++n);
    std::optional<mail::ReplyHeaders> headers;
    // Headers are stored only when the case has a Reply-To, which keeps missing headers apart from
    // an empty field.
    if (c.replyTo) headers = mail::ReplyHeaders{"<m@x>", *c.replyTo, std::nullopt};
    InsertReceived(id, "Hi", "boss@example.com", headers);
    auto reply = service_->Reply(ctx_, {kAccount, id});
    if (c.to.empty()) {
      // The result is tested first, since error() has a meaning only when there is no value.
      EXPECT_TRUE(!reply && reply.error().Is(kOutgoingInvalid)) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().Text();
    EXPECT_EQ(reply->To, c.to) << c.name;
    // Parses the written recipients and the original ones with the service's own parser. Equal
    // lists show that decoding and quoting did not change who gets the mail.
    auto reread = Addresses(service_->addresses(), reply->To);
    auto original =
        Addresses(service_->addresses(),
                  c.replyTo && !c.replyTo->empty() ? *c.replyTo : std::string("boss@example.com"));
    ASSERT_TRUE(reread && original) << c.name;
    EXPECT_EQ(*reread, *original) << c.name;
  }
}

// The ID of 81 characters is refused for its form and is not looked up as a missing message. The
// fax account does not own inbox-1-1, so kSendUnsupported there shows that the account is checked
// before the message is looked for.
TEST_F(DraftService, ReplyRefusals) {
  InsertReceived("inbox-1-1", "Hi", "boss@example.com");
  EXPECT_TRUE(service_->Reply(ctx_, {"a1", "inbox-1-1"}).error().Is(kOutgoingInvalid));
  EXPECT_TRUE(service_->Reply(ctx_, {kAccount, std::string(81, 'i')}).error().Is(kOutgoingInvalid));
  EXPECT_TRUE(service_->Reply(ctx_, {kFaxAccount, "inbox-1-1"}).error().Is(kSendUnsupported));
  EXPECT_TRUE(service_->Reply(ctx_, {kAccount, "inbox-1-2"}).error().Is(kNotFound));
}

// A prefix that is already there is recognised in either case and without a space after it, and
// keeps its spelling; "Reply" has no colon and gets one added in front. The limit of 200
// characters includes the prefix: 198 characters plus the 4 of "Re: " make 202, so 196 remain. A
// long subject that already has the prefix is cut as well.
TEST(ReplySubject, PrefixedOnceAndCutAtTwoHundredCharacters) {
  struct Case {
    const char* name;
    std::string subject;
    std::string reply;
  } cases[] = {
      {"plain", "Lunch", "Re: Lunch"},
      {"already Re:", "Re: Lunch", "Re: Lunch"},
      {"capitals", "RE: Lunch", "RE: Lunch"},
      {"no space", "re:Lunch", "re:Lunch"},
      {"forwarded", "Fwd: Lunch", "Re: Fwd: Lunch"},
      {"Re without colon", "Reply", "Re: Reply"},
      {"empty", "", "Re: "},
      {"198 characters", Repeat("报", 198), "Re: " + Repeat("报", 196)},
      {"200 characters", Repeat("a", 200), "Re: " + Repeat("a", 196)},
      {"long and already Re:", "RE: " + Repeat("报", 300), "RE: " + Repeat("报", 196)},
  };
  for (const auto& c : cases) EXPECT_EQ(replySubject(c.subject), c.reply) << c.name;
}

}  // namespace
}  // namespace quorvel::outgoing
