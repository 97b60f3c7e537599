/*
 * Encodes mail records to JSON and decodes them again, checking one rule at a time: which empty
 * members are left out, which become null or [], and how strict decoding is about types. Encode
 * returns the text directly, while Decode fills a record passed to it and returns an Error that
 * tests true on failure. Each test builds its own records, so the order of the tests does not
 * matter.
 */
#include "modules/mail/json.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mail {
namespace {

TEST(MailJSON, MessageLeavesOutEmptyOptionalMembers) {
  Message message;
  message.ID = "m1";
  message.AccountID = "acc";
  // Present but empty, so it is written as [], while the two lists left unset come out as null.
  message.Body = std::vector<std::string>{};
  EXPECT_EQ(Encode(message),
            R"({"id":"m1","accountId":"acc","sender":"","address":"","initials":"","color":"",)"
            R"("subject":"","preview":"","receivedAt":"","unread":false,"starred":false,)"
            R"("folder":"","category":"","body":[],"htmlBody":"","inlineImages":null,)"
            R"("contentVersion":0,"attachments":null})");
}

// Checks the start of the text as a prefix, which fixes the order of the optional keys before id,
// and looks for the later lists wherever they stand.
TEST(MailJSON, MessageWritesPresentOptionalMembersFirst) {
  Message message;
  message.Recipients = {"a@example.com"};
  message.ReplyHeaders = ReplyHeaders{"<id@example.com>", "", std::nullopt};
  message.DeliveryState = "sent";
  message.ID = "m1";
  message.Unread = true;
  message.InlineImages = std::vector<InlineImage>{{"c1", "data:image/png;base64,AA=="}};
  message.Attachments = std::vector<Attachment>{{"a.pdf", "2.4 MB", "PDF"}};
  message.ContentVersion = 1;
  auto text = Encode(message);
  const std::string head =
      R"({"recipients":["a@example.com"],"replyHeaders":{"messageId":"<id@example.com>",)"
      R"("replyTo":"","references":null},"deliveryState":"sent","id":"m1")";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find(R"("inlineImages":[{"cid":"c1","dataUrl":"data:image/png;base64,AA=="}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("attachments":[{"name":"a.pdf","size":"2.4 MB","type":"PDF"}])"),
            std::string::npos);

  // The round trip must also bring back the unset references as absent, not as an empty list.
  Message decoded;
  ASSERT_FALSE(Decode(text, decoded));
  EXPECT_EQ(decoded, message);
}

TEST(MailJSON, AccountLeavesOutEmptyRelayAndCustomMembers) {
  Account account{"a1", "gmail", "Ann", "ann@example.com", "", "connected", "", "", "", "", ""};
  EXPECT_EQ(Encode(account),
            R"({"id":"a1","provider":"gmail","name":"Ann","email":"ann@example.com",)"
            R"("subtitle":"","status":"connected","lastSyncedAt":""})");
  // Each optional member is judged on its own: these two appear while both source members stay
  // left out.
  account.ServiceName = "Mail";
  account.ReceiveProtocol = "pop3";
  EXPECT_EQ(Encode(account),
            R"({"id":"a1","provider":"gmail","name":"Ann","email":"ann@example.com",)"
            R"("subtitle":"","status":"connected","lastSyncedAt":"","serviceName":"Mail",)"
            R"("receiveProtocol":"pop3"})");
}

TEST(MailJSON, PageAndCountsAreNeverNull) {
  EXPECT_EQ(Encode(Page{}), R"({"items":[],"hasMore":false,"total":0})");
  EXPECT_EQ(Encode(Counts{}), R"({"inboxUnread":0,"scopedUnread":0,"scopedTotal":0,"folders":{},)"
                              R"("accountUnread":{},"categories":{}})");
}

TEST(MailJSON, DecodingIsLenientButTyped) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value; it parses as a number but does not
  // fit the signed offset, so it must be refused.
  const Case cases[] = {
      {"unknown keys ignored", R"({"limit":5,"extra":{"deep":[1,2]}})", true},
      {"null members stay zero", R"({"limit":null,"query":null})", true},
      {"fraction for an integer", R"({"limit":1.5})", false},
      {"string for an integer", R"({"limit":"5"})", false},
      {"integer beyond 64 bits", R"({"offset":18446744073709551615})", false},
      {"number for a string", R"({"query":5})", false},
      {"not an object", R"([1])", false},
      {"trailing garbage", R"({"limit":5} x)", false},
      {"invalid UTF-8", "{\"query\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    // A fresh request for each case, so nothing carries over.
    ListRequest request;
    auto err = Decode(c.text, request);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
  }
}

TEST(MailJSON, UpdateRequestKeepsAbsentMembersAbsent) {
  UpdateRequest request;
  ASSERT_FALSE(
      Decode(R"({"key":{"accountId":"a","id":"m"},"unread":null,"starred":false})", request));
  EXPECT_EQ(request.Key, (MessageKey{"a", "m"}));
  EXPECT_FALSE(request.Unread.has_value());
  // Compares with a present false, since an absent member would mean no change.
  EXPECT_EQ(request.Starred, std::optional<bool>(false));
  EXPECT_FALSE(request.Folder.has_value());
}

TEST(MailJSON, CorruptTextFailsWithoutCrashing) {
  Message message;
  // Nesting this deep has to come back as an error instead of exhausting the stack.
  EXPECT_TRUE(Decode(std::string(100000, '['), message));
  EXPECT_TRUE(Decode(R"({"body":"not a list"})", message));
  EXPECT_TRUE(Decode(R"({"attachments":[{"name":1}]})", message));
  EXPECT_TRUE(Decode("", message));
}

TEST(MailJSON, InvalidUTF8IsReplacedWhenWritten) {
  Message message;
  message.Subject =
      "a\xff"
      "b";
  // The bad byte turns into one replacement mark and the b after it is kept. The literal is split
  // because b is a hex digit.
  EXPECT_NE(Encode(message).find("\"subject\":\"a\xef\xbf\xbd"
                                 "b\""),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel::mail
