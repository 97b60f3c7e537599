// Drafts in a real store file: the revision rules of SaveDraft, the states a
// save may leave, two saves racing on one revision, the projection into the
// drafts folder, the claim and finish of a send and start-up recovery.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/codes.h"
#include "core/time.h"
#include "modules/outgoing/errors.h"
#include "unit/outgoing/draft_fixture.h"

namespace quorvel::outgoing {
namespace {

using testing::DraftStore;
using testing::kAccount;
using testing::NewDraft;

// Adds shortcuts to the draft fixture. Saved goes through the store, while SetState and Summary
// use SQL directly, to set up states that a save cannot produce and to read the stored projection.
class DraftRows : public DraftStore {
 protected:
  // Returns the draft as stored, with its new revision. The next save has to start from that
  // result, or it is refused as stale.
  Draft Saved(const Draft& draft) {
    auto outcome = store_->SaveDraft(ctx_, draft);
    EXPECT_FALSE(outcome.Err) << outcome.Err.Text();
    return outcome.Draft;
  }
  // Only the column changes; the payload JSON keeps the old state. Tests that use this rely on the
  // store reading the state from the column.
  void SetState(const Draft& draft, const std::string& state) {
    raw_->Exec("UPDATE outgoing SET state = '" + state + "' WHERE id = '" + draft.ID + "'");
  }
  // The projected message has the same id as its draft. An array comes back from json_extract as
  // JSON text, which is why "[]" can be compared as a string.
  std::string Summary(const Draft& draft, const std::string& path) {
    return raw_->Text("SELECT json_extract(summary, '" + path + "') FROM messages WHERE id = '" +
                      draft.ID + "'");
  }
};

TEST_F(DraftRows, FirstSaveStoresRevisionOneAndLaterSavesCountOn) {
  Draft draft = NewDraft();
  // State and Message-ID are set on purpose to values that a save must replace, whatever the
  // caller passes in.
  draft.State = "sent";
  draft.MessageID = "<old@quorvel.local>";
  // The second of slack keeps the comparison true even if the stored text drops fractions of a
  // second.
  const auto before = Now() - std::chrono::seconds(1);
  Draft first = Saved(draft);
  EXPECT_EQ(first.Revision, 1);
  EXPECT_EQ(first.State, "draft");
  EXPECT_EQ(first.MessageID, "") << "a save clears the Message-ID even when one was sent";
  auto updated = ParseRFC3339(first.UpdatedAt);
  ASSERT_TRUE(updated) << first.UpdatedAt;
  EXPECT_GE(*updated, before);
  EXPECT_EQ(first.UpdatedAt.back(), 'Z');

  Draft second = Saved(first);
  EXPECT_EQ(second.Revision, 2);

  auto loaded = store_->LoadDraft(ctx_, {kAccount, draft.ID});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, second);
}

// The stale copy still has revision 1 while the store is at 2. The refusal hands back the stored
// draft, so the caller has the newer text without another load.
TEST_F(DraftRows, StaleRevisionGetsTheStoredDraftBack) {
  Draft first = Saved(NewDraft());
  Draft second = Saved(first);

  Draft stale = first;
  stale.Body = "an older window's text";
  auto refused = store_->SaveDraft(ctx_, stale);
  EXPECT_TRUE(refused.Err.Is(kDraftConflict));
  EXPECT_EQ(refused.Draft, second);
  EXPECT_EQ(store_->LoadDraft(ctx_, {kAccount, first.ID})->Body, second.Body);
}

// With no stored row, a revision other than zero is a conflict and not a missing draft. There is
// nothing newer to return, so the caller gets its own draft back.
TEST_F(DraftRows, NewDraftNeedsRevisionZero) {
  Draft draft = NewDraft();
  draft.Revision = 4;
  auto refused = store_->SaveDraft(ctx_, draft);
  EXPECT_TRUE(refused.Err.Is(kDraftConflict));
  EXPECT_EQ(refused.Draft, draft) << "returned as given";
  EXPECT_EQ(Count("outgoing"), 0);
  EXPECT_EQ(Count("messages"), 0);
}

TEST_F(DraftRows, OnlyDraftAndFailedStatesCanBeSaved) {
  for (const char* state : {"sending", "uncertain", "sent"}) {
    // Each pass needs its own draft, because the one before is left in a state that no longer
    // accepts a save.
    Draft stored = Saved(NewDraft());
    SetState(stored, state);
    // Carries the current revision, so the state is the only possible reason for the refusal.
    Draft edit = stored;
    edit.Subject = "changed";
    auto refused = store_->SaveDraft(ctx_, edit);
    EXPECT_TRUE(refused.Err.Is(kDraftConflict)) << state;
    EXPECT_EQ(refused.Draft.State, state);
    EXPECT_EQ(refused.Draft.Subject, "Quarterly figures") << state;
  }

  Draft failed = Saved(NewDraft());
  // As a finished send leaves it: state "failed" with the claim's Message-ID.
  raw_->Exec(
      "UPDATE outgoing SET state = 'failed', revision = 2, payload = json_set(payload, "
      "'$.messageId', '<draft-x-20250301080000.000000000@quorvel.local>') WHERE id = '" +
      failed.ID + "'");
  auto loaded = store_->LoadDraft(ctx_, {kAccount, failed.ID});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->State, "failed");
  EXPECT_EQ(loaded->Revision, 2) << "the columns win over the payload";
  EXPECT_FALSE(loaded->MessageID.empty());
  // A failed draft may be edited again: the save counts on from the column's 2 to 3, returns to
  // "draft" and drops the Message-ID of the failed send, in the result and in the payload.
  Draft again = Saved(*loaded);
  EXPECT_EQ(again.State, "draft");
  EXPECT_EQ(again.Revision, 3);
  EXPECT_EQ(again.MessageID, "");
  EXPECT_EQ(raw_->Text("SELECT json_extract(payload, '$.messageId') FROM outgoing WHERE id = '" +
                       failed.ID + "'"),
            "");
}

// Both threads edit the same revision, so the check and the write have to act as one step. If they
// did not, both saves could pass the check and one text would be lost.
TEST_F(DraftRows, TwoSavesRacingOnOneRevisionExactlyOneWins) {
  Draft stored = Saved(NewDraft());
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> wins{0};
    std::atomic<int> conflicts{0};
    // Holds both threads until they have been created, so that the saves overlap instead of
    // running one after the other.
    std::atomic<bool> go{false};
    auto save = [&](const std::string& body) {
      Draft edit = stored;
      edit.Body = body;
      while (!go.load()) std::this_thread::yield();
      auto outcome = store_->SaveDraft(ctx_, edit);
      if (!outcome.Err) {
        // Any other error, such as a busy database, adds to neither counter, so the checks after
        // the join fail.
        ++wins;
      } else if (outcome.Err.Is(kDraftConflict)) {
        ++conflicts;
      }
    };
    std::thread a(save, "window A");
    std::thread b(save, "window B");
    go.store(true);
    a.join();
    b.join();
    EXPECT_EQ(wins.load(), 1) << "round " << round;
    EXPECT_EQ(conflicts.load(), 1) << "round " << round;
    auto now = store_->LoadDraft(ctx_, {kAccount, stored.ID});
    ASSERT_TRUE(now);
    // One step per round, even though two saves were tried; a second write would have raised it by
    // two.
    EXPECT_EQ(now->Revision, stored.Revision + 1);
    // The next round starts from the winner's draft. With the old one both saves would be stale.
    // Both threads have been joined, so nothing else reads it now.
    stored = *now;
  }
}

TEST_F(DraftRows, ProjectionListsTheDraftInTheDraftsFolder) {
  Draft draft = NewDraft();
  // Spaces and an ideographic space count as a blank subject. The placeholder goes into the
  // projection only, never into the draft itself.
  draft.Subject = " \u3000 ";
  draft.Body = std::string(150, 'x');
  Draft saved = Saved(draft);

  EXPECT_EQ(raw_->Text("SELECT folder FROM messages WHERE id = '" + draft.ID + "'"), "drafts");
  EXPECT_EQ(Summary(saved, "$.subject"), "（无主题）");
  EXPECT_EQ(store_->LoadDraft(ctx_, {kAccount, draft.ID})->Subject, " \u3000 ")
      << "the stored subject stays blank";
  EXPECT_EQ(Summary(saved, "$.sender"), "我");
  EXPECT_EQ(Summary(saved, "$.initials"), "我");
  EXPECT_EQ(Summary(saved, "$.color"), "sage");
  EXPECT_EQ(Summary(saved, "$.address"), "Ann <ann@example.com>");
  // The preview stops after 100 of the 150 letters, while the body column below keeps them all, as
  // a JSON array with one string.
  EXPECT_EQ(Summary(saved, "$.preview"), std::string(100, 'x'));
  EXPECT_EQ(Summary(saved, "$.deliveryState"), "draft");
  EXPECT_EQ(Summary(saved, "$.receivedAt"), saved.UpdatedAt);
  EXPECT_EQ(raw_->Text("SELECT body FROM messages WHERE id = '" + draft.ID + "'"),
            "[\"" + std::string(150, 'x') + "\"]");
  // Address in lower case, subject and body, joined by single spaces. The blank subject goes in as
  // typed and not as the placeholder, so its own spaces and the joining ones give two on each side
  // of the wide space.
  EXPECT_EQ(raw_->Text("SELECT search_text FROM messages WHERE id = '" + draft.ID + "'"),
            "ann <ann@example.com>  \u3000  " + std::string(150, 'x'));

  mail::ListRequest request;
  request.Folder = "drafts";
  request.Limit = 10;
  auto page = store_->List(ctx_, request);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->Items.size(), 1u);
  EXPECT_EQ(page->Items[0].ID, draft.ID);
  EXPECT_EQ(page->Items[0].Subject, "（无主题）");
  EXPECT_FALSE(page->Items[0].Unread);
}

TEST_F(DraftRows, AttachmentRowsAndFlagsSurviveLaterSaves) {
  Draft saved = Saved(NewDraft());
  InsertFile(saved.ID, "f1", 1536);
  InsertFile(saved.ID, "f2", 10);
  raw_->Exec("UPDATE messages SET starred = 1 WHERE id = '" + saved.ID + "'");

  Draft with = saved;
  // The reverse of the order in which the files were inserted: the projected list follows the
  // draft. Sizes are in units of 1024 bytes, so 1536 gives 1.5 KB and 10 rounds to 0.0 KB.
  with.AttachmentIDs = std::vector<std::string>{"f2", "f1"};
  Draft second = Saved(with);
  EXPECT_EQ(Summary(second, "$.attachments"),
            R"([{"name":"f2.pdf","size":"0.0 KB","type":"application/pdf"},)"
            R"({"name":"f1.pdf","size":"1.5 KB","type":"application/pdf"}])");
  EXPECT_EQ(raw_->Int("SELECT has_attachments FROM messages WHERE id = '" + saved.ID + "'"), 1);

  Draft third = Saved(second);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM attachment_files WHERE message_id = '" + saved.ID +
                      "' AND data IS NOT NULL"),
            2)
      << "an upsert in place keeps the rows that hang off the message";
  // The star was set on the message row and is not part of the draft. Deleting and inserting the
  // row again on each save would lose it.
  EXPECT_EQ(raw_->Int("SELECT starred FROM messages WHERE id = '" + saved.ID + "'"), 1);

  Draft without = third;
  // Without ids the projection lists no attachments and clears its flag, but both file rows stay
  // in the table.
  without.AttachmentIDs.reset();
  Saved(without);
  // Only the id of the draft passed in is used, so this reads the row as the last save left it.
  EXPECT_EQ(Summary(third, "$.attachments"), "[]");
  EXPECT_EQ(raw_->Int("SELECT has_attachments FROM messages WHERE id = '" + saved.ID + "'"), 0);
  EXPECT_EQ(
      raw_->Int("SELECT count(*) FROM attachment_files WHERE message_id = '" + saved.ID + "'"), 2);
}

TEST_F(DraftRows, AMissingAttachmentRollsTheWholeSaveBack) {
  Draft saved = Saved(NewDraft());
  // The file row exists but is marked as not cached, and a save that refers to it has to fail.
  InsertFile(saved.ID, "f1", 100, /*cached=*/false);
  Draft with = saved;
  with.AttachmentIDs = std::vector<std::string>{"f1"};
  with.Subject = "not written";
  auto outcome = store_->SaveDraft(ctx_, with);
  EXPECT_TRUE(outcome.Err);
  // Looks at both sides of the save: the draft is still at revision 1 and the projection still has
  // its old subject.
  EXPECT_EQ(store_->LoadDraft(ctx_, {kAccount, saved.ID})->Revision, 1);
  EXPECT_EQ(Summary(saved, "$.subject"), "Quarterly figures");
}

// Differs from SaveDraft, where an unknown draft with a revision is reported as a conflict.
TEST_F(DraftRows, LoadingAnUnknownDraftIsNotFound) {
  auto missing = store_->LoadDraft(ctx_, {kAccount, "draft-" + std::string(36, '0')});
  EXPECT_TRUE(missing.error().Is(kNotFound));
}

// A wrong revision is a conflict that returns the stored draft; an unknown id is not found.
TEST_F(DraftRows, AClaimNeedsTheRevisionAndASendableState) {
  Draft draft = Saved(NewDraft());
  auto stale = store_->ClaimDraft(ctx_, {{kAccount, draft.ID}, draft.Revision + 1});
  EXPECT_TRUE(stale.Err.Is(kDraftConflict));
  EXPECT_EQ(stale.Draft, draft);
  EXPECT_TRUE(store_->ClaimDraft(ctx_, {{kAccount, "draft-none"}, 1}).Err.Is(kNotFound));

  auto claimed = store_->ClaimDraft(ctx_, {{kAccount, draft.ID}, draft.Revision});
  ASSERT_FALSE(claimed.Err) << claimed.Err.Text();
  EXPECT_EQ(claimed.Draft.State, "sending");
  // The claim itself raises the revision, so a window that still holds the draft from before the
  // claim can no longer save over it.
  EXPECT_EQ(claimed.Draft.Revision, draft.Revision + 1);
  EXPECT_EQ(Summary(draft, "$.deliveryState"), "sending");
  // The claimed revision is the current one, but "sending" is not sendable.
  EXPECT_TRUE(store_->ClaimDraft(ctx_, {{kAccount, draft.ID}, claimed.Draft.Revision})
                  .Err.Is(kDraftConflict));
}

TEST_F(DraftRows, FinishRecordsAnOutcomeOnlyOfTheClaimedSend) {
  Draft draft = Saved(NewDraft());
  auto claimed = store_->ClaimDraft(ctx_, {{kAccount, draft.ID}, draft.Revision});
  ASSERT_FALSE(claimed.Err) << claimed.Err.Text();

  // "draft" and "sending" are not outcomes of a send, so they are refused as invalid input. The
  // claim survives this, as the later "sent" shows.
  EXPECT_TRUE(store_->FinishDraft(ctx_, claimed.Draft, "draft").Err.Is(kOutgoingInvalid));
  EXPECT_TRUE(store_->FinishDraft(ctx_, claimed.Draft, "sending").Err.Is(kOutgoingInvalid));
  Draft older = claimed.Draft;
  // The revision from before the claim. Finishing needs the one that the claim returned, which
  // ties an outcome to its own send.
  older.Revision -= 1;
  auto wrong = store_->FinishDraft(ctx_, older, "sent");
  EXPECT_TRUE(wrong.Err.Is(kDraftConflict));
  EXPECT_EQ(wrong.Draft.State, "sending");

  auto sent = store_->FinishDraft(ctx_, claimed.Draft, "sent");
  ASSERT_FALSE(sent.Err) << sent.Err.Text();
  // Finishing, unlike saving and claiming, keeps the revision and the Message-ID of the claim, and
  // moves the message into the sent folder.
  EXPECT_EQ(sent.Draft.Revision, claimed.Draft.Revision);
  EXPECT_EQ(sent.Draft.MessageID, claimed.Draft.MessageID);
  EXPECT_EQ(raw_->Text("SELECT folder FROM messages WHERE id = '" + draft.ID + "'"), "sent");
  // Final: a second outcome is refused.
  EXPECT_TRUE(store_->FinishDraft(ctx_, claimed.Draft, "failed").Err.Is(kDraftConflict));
}

TEST_F(DraftRows, RecoveryMakesOnlySendingDraftsUncertainWithTheirProjections) {
  Draft sending = Saved(NewDraft());
  // Claimed but never finished, which is how a draft looks when the program stops in the middle of
  // a send. Whether the mail went out is then unknown.
  ASSERT_FALSE(store_->ClaimDraft(ctx_, {{kAccount, sending.ID}, sending.Revision}).Err);
  Draft failed = Saved(NewDraft());
  auto claimed = store_->ClaimDraft(ctx_, {{kAccount, failed.ID}, failed.Revision});
  ASSERT_FALSE(store_->FinishDraft(ctx_, claimed.Draft, "failed").Err);
  Draft plain = Saved(NewDraft());

  // Must change the draft and its projection together. The failed and the plain draft are there to
  // show that other states are left alone.
  ASSERT_FALSE(store_->RecoverOutgoing(ctx_));
  EXPECT_EQ(store_->LoadDraft(ctx_, {kAccount, sending.ID})->State, "uncertain");
  EXPECT_EQ(Summary(sending, "$.deliveryState"), "uncertain");
  EXPECT_EQ(Summary(failed, "$.deliveryState"), "failed");
  EXPECT_EQ(Summary(plain, "$.deliveryState"), "draft");
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM outgoing WHERE state = 'uncertain'"), 1);
}

}  // namespace
}  // namespace quorvel::outgoing
