// The send state machine over a real store file with a scripted sender: what
// each exit returns and leaves stored, the sender's verdict turned into a
// state, the outcome recorded whatever the caller's token does, the two send
// slots, and one claim per revision.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <future>
#include <thread>

#include "core/codes.h"
#include "core/sync.h"
#include "core/uuid.h"
#include "modules/attachments/errors.h"
#include "modules/attachments/json.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/message_id.h"
#include "modules/outgoing/service.h"
#include "unit/outgoing/draft_fixture.h"

namespace quorvel::outgoing {
namespace {

using testing::DraftStore;
using testing::kAccount;
using testing::kRelayAccount;
using testing::NewDraft;

class SendService : public DraftStore {
 protected:
  // Goes through the service, so a new draft comes back with revision 1, and saving the result
  // again raises it by one. EXPECT is used because ASSERT cannot be used in a function that
  // returns a value.
  Draft Saved(Draft draft = NewDraft()) {
    auto saved = service_->Save(ctx_, draft);
    EXPECT_FALSE(saved.Err) << saved.Err.Text();
    return saved.Draft;
  }

  // The request names the revision the caller last saw, which is how a send of an outdated draft
  // is noticed.
  static SendRequest RequestFor(const Draft& draft) {
    return {{draft.AccountID, draft.ID}, draft.Revision};
  }

  // Reads the row through the raw connection, so it shows what is in the file and still works
  // after a test has closed store_. The expression is pasted in as SQL and may be a column, a
  // function call or a concatenation.
  std::string Column(const Draft& draft, const std::string& expression,
                     const std::string& table = "outgoing") {
    return raw_->Text("SELECT " + expression + " FROM " + table + " WHERE id = '" + draft.ID + "'");
  }
  std::string StoredState(const Draft& draft) { return Column(draft, "state"); }
  // Builds an update of one payload field that leaves the state and revision columns alone, so a
  // request made earlier still matches. The value is an SQL expression: text needs its own quotes,
  // and a list needs json('[...]') or it would be stored as a string.
  static std::string SetPayload(const Draft& draft, const std::string& path,
                                const std::string& value) {
    return "UPDATE outgoing SET payload = json_set(payload, '" + path + "', " + value +
           ") WHERE id = '" + draft.ID + "'";
  }
  // A draft also has a row in messages, from which these two helpers read the delivery state and
  // the folder. Tests compare it with the outgoing row to see that both moved together.
  std::string ProjectedState(const Draft& draft) {
    return Column(draft, "json_extract(summary, '$.deliveryState')", "messages");
  }
  std::string ProjectedFolder(const Draft& draft) { return Column(draft, "folder", "messages"); }
};

// The time 2025-03-04 05:06:07 plus 8 nanoseconds gives 20250304050607.000000008, the fraction
// padded to nine digits. This holds only while SystemTime counts in nanoseconds; a coarser clock
// would drop the 8.
TEST_F(SendService, MessageIDCarriesTheDraftAndTheClaimTimeToTheNanosecond) {
  auto at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + std::chrono::hours(5) +
            std::chrono::minutes(6) + std::chrono::seconds(7) + std::chrono::nanoseconds(8);
  EXPECT_EQ(NewMessageID("draft-x", std::chrono::time_point_cast<SystemTime::duration>(at)),
            "<draft-x-20250304050607.000000008@quorvel.local>");
}

// Revision 0 belongs to a draft not yet saved, and the other two requests carry an ID of the wrong
// form. The returned draft is the default one because none was loaded.
TEST_F(SendService, MalformedRequestsAreRefusedBeforeAnythingIsRead) {
  Draft draft = Saved();
  const SendRequest cases[] = {
      {{draft.AccountID, draft.ID}, 0},
      {{draft.AccountID, "draft-1"}, 1},
      {{"not-a-uuid", draft.ID}, 1},
  };
  for (const auto& request : cases) {
    auto outcome = service_->Send(ctx_, request);
    EXPECT_TRUE(outcome.Err.Is(kOutgoingInvalid));
    EXPECT_EQ(outcome.Draft, Draft{});
  }
  EXPECT_EQ(vault_->reads, 0);
  EXPECT_EQ(sender_->Count(), 0u);
}

// The whole send raises the revision by one, not once for the claim and again for the outcome.
TEST_F(SendService, ASuccessfulSendIsSentProjectedIntoSentAndNotRepeated) {
  Draft draft = Saved();
  auto sent = service_->Send(ctx_, RequestFor(draft));
  ASSERT_FALSE(sent.Err) << sent.Err.Text();
  EXPECT_EQ(sent.Draft.State, "sent");
  EXPECT_EQ(sent.Draft.Revision, draft.Revision + 1);
  EXPECT_TRUE(
      RE2::FullMatch(sent.Draft.MessageID, "<" + draft.ID + R"(-\d{14}\.\d{9}@quorvel\.local>)"))
      << sent.Draft.MessageID;
  EXPECT_EQ(StoredState(draft), "sent");
  EXPECT_EQ(ProjectedFolder(draft), "sent");
  EXPECT_EQ(ProjectedState(draft), "sent");

  ASSERT_EQ(sender_->Count(), 1u);
  // The sender gets the draft as it stands after the claim: already in state sending, with the
  // message ID that the caller later gets back.
  const auto& call = sender_->calls[0];
  EXPECT_EQ(call.secret, "app-password-1");
  EXPECT_EQ(call.delivery.Draft.State, "sending");
  EXPECT_EQ(call.delivery.Draft.MessageID, sent.Draft.MessageID);
  EXPECT_EQ(call.delivery.Account.ID, kAccount);
  EXPECT_FALSE(call.delivery.Reply);

  // A repeated click: the same draft, no error, nothing sent.
  auto again = service_->Send(ctx_, RequestFor(draft));
  // The request still names the revision from before the send. For a draft that is already sent
  // this is no conflict.
  EXPECT_FALSE(again.Err);
  EXPECT_EQ(again.Draft, sent.Draft);
  EXPECT_EQ(sender_->Count(), 1u);
}

// A verdict that rules out delivery makes the draft failed. One that contains kSendUncertain makes
// it uncertain, whichever place it has in the joined error, because the mail may have gone out. In
// both cases the draft stays in the drafts folder.
TEST_F(SendService, TheSendersVerdictDecidesTheRecordedState) {
  struct Case {
    const char* name;
    Error verdict;
    const char* state;
    const Code* reported;
  };
  const Case cases[] = {
      {"refused", kSendRejected, "failed", &kSendRejected},
      {"no connection", kConnectionFailed, "failed", &kConnectionFailed},
      {"auth", kAuthFailed, "failed", &kAuthFailed},
      {"maybe delivered", Error::Join({kSendUncertain, kConnectionFailed}), "uncertain",
       &kSendUncertain},
      {"deadline after the dot", Error::Join({DeadlineExceeded, kSendUncertain}), "uncertain",
       &kSendUncertain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sender is shared by the cases, so its verdict is set anew, and a fresh draft keeps one
    // case's locked state out of the next.
    sender_->outcome = c.verdict;
    Draft draft = Saved();
    auto outcome = service_->Send(ctx_, RequestFor(draft));
    EXPECT_TRUE(outcome.Err.Is(*c.reported)) << outcome.Err.Text();
    EXPECT_EQ(outcome.Draft.State, c.state);
    EXPECT_EQ(outcome.Draft.Revision, draft.Revision + 1);
    EXPECT_EQ(StoredState(draft), c.state);
    EXPECT_EQ(ProjectedState(draft), c.state);
    EXPECT_EQ(ProjectedFolder(draft), "drafts");
  }
}

TEST_F(SendService, AnUncertainSendIsReportedAsUncertainOnly) {
  // Joined with a connection failure the page would otherwise say the draft
  // was kept, while it is locked.
  sender_->outcome = Error::Join({kConnectionFailed, kSendUncertain});
  auto outcome = service_->Send(ctx_, RequestFor(Saved()));
  EXPECT_TRUE(outcome.Err.Is(kSendUncertain));
  // The table above checks that the uncertain code is present; this line adds that the connection
  // code is gone.
  EXPECT_FALSE(outcome.Err.Is(kConnectionFailed));
}

// Saving a failed draft puts it back to draft and clears its message ID, so the next send has to
// make a new one.
TEST_F(SendService, AFailedDraftIsEditableAndSentAgainUnderANewMessageID) {
  sender_->outcome = kSendRejected;
  Draft draft = Saved();
  auto failed = service_->Send(ctx_, RequestFor(draft));
  ASSERT_EQ(failed.Draft.State, "failed");

  // Saves the draft that Send returned, because the send raised the revision and the older copy
  // would be a conflict.
  auto edited = service_->Save(ctx_, failed.Draft);
  ASSERT_FALSE(edited.Err) << edited.Err.Text();
  EXPECT_EQ(edited.Draft.State, "draft");
  EXPECT_EQ(edited.Draft.MessageID, "");

  // An empty Error means success.
  sender_->outcome = {};
  auto sent = service_->Send(ctx_, RequestFor(edited.Draft));
  ASSERT_FALSE(sent.Err) << sent.Err.Text();
  EXPECT_NE(sent.Draft.MessageID, failed.Draft.MessageID);
  EXPECT_EQ(sender_->Count(), 2u);
}

// An uncertain mail may already have arrived, so the draft is locked: a new send could deliver it
// twice, and an edit would no longer match what was sent.
TEST_F(SendService, AnUncertainDraftCanNeitherBeSavedNorSent) {
  sender_->outcome = kSendUncertain;
  auto uncertain = service_->Send(ctx_, RequestFor(Saved()));
  ASSERT_EQ(uncertain.Draft.State, "uncertain");
  auto saved = service_->Save(ctx_, uncertain.Draft);
  EXPECT_TRUE(saved.Err.Is(kDraftConflict));
  // The first send has already read the secret, so the count is compared with this value and not
  // with zero.
  const int reads = vault_->reads;
  auto sent = service_->Send(ctx_, RequestFor(uncertain.Draft));
  EXPECT_TRUE(sent.Err.Is(kDraftConflict));
  EXPECT_EQ(vault_->reads, reads) << "no secret is read for a locked draft";
  EXPECT_EQ(sent.Draft, uncertain.Draft);
  EXPECT_EQ(sender_->Count(), 1u);
}

// Three saves bring the draft to revision 3, and the request asks for 2. The conflict hands back
// the stored draft, so the caller has the current content without another load.
TEST_F(SendService, AStaleRevisionIsAConflictWithTheStoredDraft) {
  Draft draft = Saved();
  draft = Saved(draft);
  draft = Saved(draft);
  ASSERT_EQ(draft.Revision, 3);
  auto outcome = service_->Send(ctx_, {{draft.AccountID, draft.ID}, 2});
  EXPECT_TRUE(outcome.Err.Is(kDraftConflict));
  EXPECT_EQ(outcome.Draft, draft);
  EXPECT_EQ(sender_->Count(), 0u);
}

// Each case spoils one condition after a good save and then sends. The refusal must come before
// the claim, so state, revision and payload stay the same and the sender is not called.
TEST_F(SendService, RefusalsBeforeTheClaimLeaveTheDraftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Draft&)> arrange;
    const Code* code;
  };
  // The damage is done to the stored rows or the vault, because Save itself would refuse several
  // of these drafts, such as one with a repeated attachment. The blank subject is a single space,
  // so white space does not count as a subject.
  const Case cases[] = {
      {"unknown draft", [](Draft& d) { d.ID = "draft-" + NewUUID(); }, &kNotFound},
      {"no subject", [this](Draft& d) { raw_->Exec(SetPayload(d, "$.subject", "' '")); },
       &kOutgoingInvalid},
      {"disconnected",
       [this](Draft&) {
         raw_->Exec("UPDATE accounts SET status = 'disconnected' WHERE id = '" + kAccount + "'");
       },
       &kAccountDisconnected},
      {"no secret", [this](Draft&) { vault_->secrets.clear(); }, &kCredentialUnavailable},
      {"microsoft without the send permission",
       [this](Draft&) {
         raw_->Exec("UPDATE accounts SET provider = 'microsoft' WHERE id = '" + kAccount + "'");
         vault_->sendingError = kMicrosoftSendAuthRequired;
       },
       &kMicrosoftSendAuthRequired},
      {"provider that cannot send",
       [this](Draft&) {
         raw_->Exec("UPDATE accounts SET provider = 'fax' WHERE id = '" + kAccount + "'");
       },
       &kSendUnsupported},
      {"answered message gone",
       [this](Draft& d) { raw_->Exec(SetPayload(d, "$.replyId", "'inbox-gone'")); }, &kNotFound},
      {"attachment not cached",
       [this](Draft& d) {
         InsertFile(d.ID, "f1", 10, false);
         raw_->Exec(SetPayload(d, "$.attachmentIds", "json('[\"f1\"]')"));
       },
       &attachments::kAttachmentUnavailable},
      {"attachment repeated",
       [this](Draft& d) {
         InsertFile(d.ID, "f1", 10);
         raw_->Exec(SetPayload(d, "$.attachmentIds", "json('[\"f1\",\"f1\"]')"));
       },
       &kOutgoingInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case did to the shared vault and accounts. The update has no WHERE,
    // so it resets the three accounts together.
    vault_->secrets[kAccount] = "app-password-1";
    vault_->sendingError = {};
    raw_->Exec("UPDATE accounts SET provider = 'gmail', status = 'connected'");
    Draft draft = Saved();
    // The arrange step may change this copy's ID to ask for an unknown draft, while draft still
    // names the stored row that is compared.
    Draft requested = draft;
    c.arrange(requested);
    // Taken after the arrange step, so the damage done there is not mistaken for a change made by
    // Send.
    const std::string before = Column(draft, "state || revision || payload");
    auto outcome = service_->Send(ctx_, RequestFor(requested));
    EXPECT_TRUE(outcome.Err.Is(*c.code)) << outcome.Err.Text();
    EXPECT_EQ(Column(draft, "state || revision || payload"), before);
    EXPECT_EQ(sender_->Count(), 0u);
  }
}

// Attachments follow the order of the draft's ID list: b comes before a, which an alphabetical
// order would turn round.
TEST_F(SendService, RelayAccountsSendWithoutASecretAndAttachmentsGoInOrder) {
  Draft draft = NewDraft();
  draft.AccountID = kRelayAccount;
  draft = Saved(draft);
  for (const char* id : {"b", "a"}) {
    // The size of 3 in the metadata matches the data, the ID written three times, and the cast
    // stores it as a blob instead of text.
    attachments::File file{id, std::string(id) + ".txt", "text/plain", 3, true, ""};
    raw_->Exec(
        "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) VALUES ('" +
        kRelayAccount + "','" + draft.ID + "','" + id + "','" + attachments::FileJSON(file) +
        "', CAST('" + id + id + id + "' AS BLOB))");
  }
  // Set directly in the payload, which keeps the revision that RequestFor puts into the request.
  raw_->Exec(SetPayload(draft, "$.attachmentIds", "json('[\"b\",\"a\"]')"));
  const int readsBefore = vault_->reads;
  auto sent = service_->Send(ctx_, RequestFor(draft));
  ASSERT_FALSE(sent.Err) << sent.Err.Text();
  EXPECT_EQ(vault_->reads, readsBefore);
  ASSERT_EQ(sender_->Count(), 1u);
  const auto& call = sender_->calls[0];
  EXPECT_EQ(call.secret, "");
  ASSERT_EQ(call.delivery.Attachments.size(), 2u);
  EXPECT_EQ(call.delivery.Attachments[0].Data, "bbb");
  EXPECT_EQ(call.delivery.Attachments[1].File.Name, "a.txt");
}

// The draft stores just the ID of the answered message. Send looks the message up and puts its
// headers into the delivery, so the sender has no need of the store.
TEST_F(SendService, ARepliesHeadersGoIntoTheDelivery) {
  InsertReceived(
      "inbox-7", "Plan", "boss@example.com",
      mail::ReplyHeaders{"<m7@example.com>", "", std::vector<std::string>{"<m6@example.com>"}});
  Draft draft = NewDraft();
  draft.ReplyID = "inbox-7";
  auto sent = service_->Send(ctx_, RequestFor(Saved(draft)));
  ASSERT_FALSE(sent.Err) << sent.Err.Text();
  ASSERT_TRUE(sender_->calls[0].delivery.Reply);
  EXPECT_EQ(sender_->calls[0].delivery.Reply->MessageID, "<m7@example.com>");
}

// The caller cancels while the sender is running, and the sender reports the cancellation, which
// is a plain failure and not an uncertain one. The failed state must still reach the file; if
// recording depended on the caller's token, the draft could be left in state sending.
TEST_F(SendService, TheOutcomeIsRecordedAfterTheCallerGaveUp) {
  auto [call, cancel] = WithCancel(ctx_);
  // The init-capture copies cancel out of the structured binding, which C++17 does not let a
  // lambda capture by name.
  sender_->script = [cancel = cancel](const Context& ctx, const Delivery&) {
    cancel();
    return ctx.Err();
  };
  Draft draft = Saved();
  auto outcome = service_->Send(call, RequestFor(draft));
  EXPECT_TRUE(outcome.Err.Is(Canceled)) << outcome.Err.Text();
  EXPECT_EQ(outcome.Draft.State, "failed");
  EXPECT_EQ(StoredState(draft), "failed");
}

// The script closes the store between the claim and the recording, then reports success. The mail
// may be out but the result cannot be written, so the caller gets kSendUncertain while the file
// still says sending.
TEST_F(SendService, AnOutcomeThatCannotBeRecordedIsUncertainAndRecoveredAsSuch) {
  Draft draft = Saved();
  sender_->script = [this](const Context&, const Delivery&) {
    store_->Close();
    return Error();
  };
  auto outcome = service_->Send(ctx_, RequestFor(draft));
  EXPECT_TRUE(outcome.Err.Is(kSendUncertain)) << outcome.Err.Text();
  EXPECT_EQ(outcome.Draft.State, "sending");
  EXPECT_EQ(StoredState(draft), "sending");

  // Stands for a restart. The new store replaces store_, so TearDown closes it; service_ still
  // holds the closed one and is not used again here.
  auto reopened = sqlite::Store::Open(ctx_, path_, "");
  ASSERT_TRUE(reopened) << reopened.error().Text();
  store_ = *reopened;
  // Recovery turns the sending row left behind into uncertain, since nothing tells whether the
  // mail went out. The revision ends at one more than was saved, the same as after a send that was
  // recorded.
  ASSERT_FALSE(store_->RecoverOutgoing(ctx_));
  EXPECT_EQ(StoredState(draft), "uncertain");
  EXPECT_EQ(ProjectedState(draft), "uncertain");
  EXPECT_EQ(Column(draft, "revision"), std::to_string(draft.Revision + 1));
}

// Uses three different drafts, so a refusal can come from the slots alone and not from a claim on
// the same draft.
TEST_F(SendService, AThirdSendIsBusyAtOnceWhileTwoAreRunning) {
  Gate release;
  std::atomic<int> inside{0};
  // Counts the sends that have reached the sender, then holds them there until the gate opens. The
  // counter is atomic because two threads raise it while the test reads it.
  sender_->script = [&](const Context& ctx, const Delivery&) {
    ++inside;
    return release.Wait(ctx);
  };
  Draft first = Saved(), second = Saved(), third = Saved();
  // The async policy is needed: a deferred task would not start before get(), and the wait below
  // for two running sends would not end.
  auto a = std::async(std::launch::async, [&] { return service_->Send(ctx_, RequestFor(first)); });
  auto b = std::async(std::launch::async, [&] { return service_->Send(ctx_, RequestFor(second)); });
  while (inside.load() < 2) std::this_thread::yield();

  // The third send is refused instead of queued. It gets an empty draft and its row stays in state
  // draft, so the slot is taken before the draft is claimed.
  auto busy = service_->Send(ctx_, RequestFor(third));
  EXPECT_TRUE(busy.Err.Is(kOperationBusy));
  EXPECT_EQ(busy.Draft, Draft{});
  EXPECT_EQ(StoredState(third), "draft");

  // Must come before the get() calls, which wait for sends that are themselves waiting for this
  // gate.
  release.Open();
  EXPECT_FALSE(a.get().Err);
  EXPECT_FALSE(b.get().Err);
  // The slots are back.
  EXPECT_FALSE(service_->Send(ctx_, RequestFor(third)).Err);
}

// Either thread may win the claim, so the test waits for whichever returns first and then sorts
// out the winner by its error.
TEST_F(SendService, TwoSendsOfOneDraftClaimItOnce) {
  Gate release;
  sender_->script = [&](const Context& ctx, const Delivery&) { return release.Wait(ctx); };
  Draft draft = Saved();
  auto a = std::async(std::launch::async, [&] { return service_->Send(ctx_, RequestFor(draft)); });
  auto b = std::async(std::launch::async, [&] { return service_->Send(ctx_, RequestFor(draft)); });
  // The one that did not claim returns while the other is still sending.
  while (a.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         b.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  // Opened only after the loser has returned. If the winner finished sooner, the loser could find
  // the draft already sent and get it back without an error, as a repeated click does.
  release.Open();
  auto first = a.get(), second = b.get();
  EXPECT_EQ(sender_->Count(), 1u);
  // The two flags differ only if exactly one of the sends failed.
  EXPECT_NE(static_cast<bool>(first.Err), static_cast<bool>(second.Err));
  const auto& refused = first.Err ? first : second;
  EXPECT_TRUE(refused.Err.Is(kDraftConflict)) << refused.Err.Text();
  EXPECT_EQ(StoredState(draft), "sent");
}

}  // namespace
}  // namespace quorvel::outgoing
