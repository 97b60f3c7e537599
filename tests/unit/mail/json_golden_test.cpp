// The exact JSON of every mail record, and how record text and bound-call
// arguments decode. These bytes are the contract with the page and with the
// stored columns: a change here is a change of format.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/arguments.h"
#include "modules/mail/json.h"

namespace quorvel::mail {
namespace {

// Invalid UTF-8 of several shapes: a lone byte, a truncated sequence before
// ASCII, an overlong form, an encoded surrogate and a sequence cut at the end.
const std::string kBadText =
    "a\xff"
    "b\xe4\xb8"
    "c\xc0\xaf"
    "d\xed\xa0\x80"
    "e\xe4";
// Replacement marks (ef bf bd) are counted per rejected part, not per run: e4 b8 before c is one
// unfinished sequence and gives one mark, c0 af gives two, and ed a0 80 gives three. The five
// letters survive between eight marks. The literals stay split because b to e are hex digits, and
// joined up they would be read as part of the preceding hex escape.
const std::string kBadTextWritten =
    "a\xef\xbf\xbd"
    "b\xef\xbf\xbd"
    "c\xef\xbf\xbd\xef\xbf\xbd"
    "d\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
    "e\xef\xbf\xbd";

// Gives every member a value other than its default, so a member dropped by either Encode or
// Decode shows up as a difference. The encode table, the page case and the round trip all build on
// it, so changing a value here means changing the expected text of the first encode case too.
Message FullMessage() {
  Message m;
  m.Recipients = {"a@example.com", "张三 <zhang@example.cn>"};
  m.ReplyHeaders = ReplyHeaders{"<id@example.com>", "r@example.com",
                                std::vector<std::string>{"<p1@x>", "<p2@x>"}};
  m.DeliveryState = "sent";
  m.ID = "inbox-7-42";
  m.AccountID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.Sender = "李四";
  m.Address = "li@example.cn";
  m.Initials = "李";
  m.Color = "sage";
  // Quotes, the backslash, the tab and the newline must come out as short escapes, while the
  // Chinese text and the emoji, which lies outside the basic plane, are written as raw UTF-8.
  m.Subject = "周报 \"Q3\" \\ 😀\t\n";
  m.Preview = "\x01\x1f\x7f</script>";
  m.ReceivedAt = "2024-05-01T08:30:00Z";
  m.Unread = true;
  m.Starred = true;
  m.Folder = "inbox";
  m.Category = "工作";
  // The empty second paragraph must survive as an empty string in the list.
  m.Body = std::vector<std::string>{"第一段", ""};
  m.HTMLBody = "<p>hi</p>";
  m.InlineImages = std::vector<InlineImage>{{"c1", "data:image/png;base64,AA=="}};
  m.ContentVersion = 1;
  m.Attachments = std::vector<Attachment>{{"报告.pdf", "约 2.4 KB", "PDF"}};
  return m;
}

// Holds the encoding as a callable, so it runs in the loop at the end of the test, and a mismatch
// is reported under the name of its case.
struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string want;
};

TEST(MailJSONGolden, Encode) {
  Message empty;
  // Lists that are present but empty, as opposed to the untouched message above: body is written
  // as [] here and as null there.
  Message emptyLists;
  emptyLists.Body = std::vector<std::string>{};
  emptyLists.InlineImages = std::vector<InlineImage>{};
  emptyLists.Attachments = std::vector<Attachment>{};
  // The optional must hold an object before References can be reached through it on the next line;
  // the arrow on an empty optional is undefined behaviour.
  emptyLists.ReplyHeaders = ReplyHeaders{};
  emptyLists.ReplyHeaders->References = std::vector<std::string>{};
  // Puts the same broken text in a plain member, in the recipients and in the optional body list,
  // since replacement has to reach list elements as well as single strings.
  Message bad;
  bad.Subject = kBadText;
  bad.Recipients = {kBadText};
  bad.Body = std::vector<std::string>{kBadText};
  // The expected page text is put together from Encode of the same two messages, so that case
  // checks the wrapper and the comma between items; the bytes of the messages themselves are
  // pinned by earlier cases.
  Page page;
  page.Items = {FullMessage(), empty};
  page.HasMore = true;
  // The largest int64. A double cannot hold it exactly and would round it to a number ending in
  // 808, so the total has to be written as an integer.
  page.Total = 9223372036854775807;
  // The -1 shows that a count is written as it stands, without a range check. The last map has an
  // empty key, which is kept and sorts before the named category.
  Counts counts{3,
                -1,
                0,
                {{"inbox", 2}, {"starred", 1}},
                {{"0f8fad5b-d9cb-469f-a165-70867728950e", 2}},
                {{"", 4}, {"工作", 1}}};

  // Expected texts are compared byte for byte, so key order counts as well as content. Raw
  // literals do not process escapes, which is why the 7f byte sits in an ordinary literal between
  // two raw ones. Cases that capture by reference use the locals above, which live until the loop
  // has finished.
  const EncodeCase cases[] = {
      {"message with every member", [] { return Encode(FullMessage()); },
       R"({"recipients":["a@example.com","张三 <zhang@example.cn>"],)"
       R"("replyHeaders":{"messageId":"<id@example.com>","replyTo":"r@example.com",)"
       R"("references":["<p1@x>","<p2@x>"]},"deliveryState":"sent","id":"inbox-7-42",)"
       R"("accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","sender":"李四",)"
       R"("address":"li@example.cn","initials":"李","color":"sage",)"
       R"("subject":"周报 \"Q3\" \\ 😀\t\n","preview":"\u0001\u001f)"
       "\x7f"
       R"(</script>","receivedAt":"2024-05-01T08:30:00Z","unread":true,"starred":true,)"
       R"("folder":"inbox","category":"工作","body":["第一段",""],"htmlBody":"<p>hi</p>",)"
       R"("inlineImages":[{"cid":"c1","dataUrl":"data:image/png;base64,AA=="}],)"
       R"("contentVersion":1,"attachments":[{"name":"报告.pdf","size":"约 2.4 KB",)"
       R"("type":"PDF"}]})"},
      {"zero message: omitted members left out, absent lists null", [&] { return Encode(empty); },
       R"({"id":"","accountId":"","sender":"","address":"","initials":"","color":"",)"
       R"("subject":"","preview":"","receivedAt":"","unread":false,"starred":false,)"
       R"("folder":"","category":"","body":null,"htmlBody":"","inlineImages":null,)"
       R"("contentVersion":0,"attachments":null})"},
      {"empty lists are [], an empty reply header object is kept",
       [&] { return Encode(emptyLists); },
       R"({"replyHeaders":{"messageId":"","replyTo":"","references":[]},"id":"",)"
       R"("accountId":"","sender":"","address":"","initials":"","color":"","subject":"",)"
       R"("preview":"","receivedAt":"","unread":false,"starred":false,"folder":"",)"
       R"("category":"","body":[],"htmlBody":"","inlineImages":[],"contentVersion":0,)"
       R"("attachments":[]})"},
      {"invalid UTF-8 replaced in members and lists", [&] { return Encode(bad); },
       R"({"recipients":[")" + kBadTextWritten +
           R"("],"id":"","accountId":"","sender":"","address":"","initials":"","color":"",)"
           R"("subject":")" +
           kBadTextWritten +
           R"(","preview":"","receivedAt":"","unread":false,"starred":false,"folder":"",)"
           R"("category":"","body":[")" +
           kBadTextWritten +
           R"("],"htmlBody":"","inlineImages":null,"contentVersion":0,"attachments":null})"},
      {"account without relay or custom members",
       [] {
         // The last four members are empty and vanish from the output, whereas the empty subtitle
         // and lastSyncedAt are still written as empty strings.
         return Encode(
             Account{"a1", "gmail", "Ann", "ann@example.com", "", "connected", "", "", "", "", ""});
       },
       R"({"id":"a1","provider":"gmail","name":"Ann","email":"ann@example.com",)"
       R"("subtitle":"","status":"connected","lastSyncedAt":""})"},
      {"account with every member",
       [] {
         // The members are filled by position, so reordering the fields of Account would silently
         // shift these values; distinct values make such a shift visible in the expected text.
         return Encode(Account{"a1", "quorvel", "工作", "w@example.com", "个人邮箱", "demo",
                               "2024-05-01T08:30:00Z", "s1", "relay.example", "自定义邮箱",
                               "pop3"});
       },
       R"({"id":"a1","provider":"quorvel","name":"工作","email":"w@example.com",)"
       R"("subtitle":"个人邮箱","status":"demo","lastSyncedAt":"2024-05-01T08:30:00Z",)"
       R"("sourceId":"s1","sourceOrigin":"relay.example","serviceName":"自定义邮箱",)"
       R"("receiveProtocol":"pop3"})"},
      {"list of accounts",
       [] {
         return Encode(std::vector<Account>{{"a", "qq", "", "", "", "", "", "", "", "", ""}});
       },
       R"([{"id":"a","provider":"qq","name":"","email":"","subtitle":"","status":"",)"
       R"("lastSyncedAt":""}])"},
      {"no accounts", [] { return Encode(std::vector<Account>{}); }, "[]"},
      {"message key",
       [] {
         return Encode(MessageKey{"a", "m"});
       },
       R"({"accountId":"a","id":"m"})"},
      {"reply headers without references",
       [] {
         // The empty braces leave the optional references unset, which is written as null. A
         // reference list that is present but empty gives [], as in the case with empty lists.
         return Encode(ReplyHeaders{"<m>", "", {}});
       },
       R"({"messageId":"<m>","replyTo":"","references":null})"},
      {"list request",
       [] {
         // A negative offset is encoded without complaint: range checks are not part of writing a
         // request.
         return Encode(ListRequest{"inbox", "全部", "unread", true, "to:x", "a", -1, 100});
       },
       R"({"folder":"inbox","category":"全部","filter":"unread","ascending":true,)"
       R"("query":"to:x","accountId":"a","offset":-1,"limit":100})"},
      {"page with items", [&] { return Encode(page); },
       R"({"items":[)" + Encode(FullMessage()) + "," + Encode(empty) +
           R"(],"hasMore":true,"total":9223372036854775807})"},
      {"empty page", [] { return Encode(Page{}); }, R"({"items":[],"hasMore":false,"total":0})"},
      {"counts with maps in key order", [&] { return Encode(counts); },
       R"({"inboxUnread":3,"scopedUnread":-1,"scopedTotal":0,)"
       R"("folders":{"inbox":2,"starred":1},)"
       R"("accountUnread":{"0f8fad5b-d9cb-469f-a165-70867728950e":2},)"
       R"("categories":{"":4,"工作":1}})"},
      {"zero counts", [] { return Encode(Counts{}); },
       R"({"inboxUnread":0,"scopedUnread":0,"scopedTotal":0,"folders":{},)"
       R"("accountUnread":{},"categories":{}})"},
      {"update request with absent members",
       [] {
         // Unset members of an update are written as null, unlike the optional members at the head
         // of a message, whose keys are left out altogether.
         return Encode(UpdateRequest{{"a", "m"}, {}, {}, {}});
       },
       R"({"key":{"accountId":"a","id":"m"},"unread":null,"starred":null,"folder":null})"},
      {"update request with every member",
       [] {
         // A present false is written as false and must not collapse into null, since the two mean
         // different things to an update.
         return Encode(UpdateRequest{{"a", "m"}, false, true, "trash"});
       },
       R"({"key":{"accountId":"a","id":"m"},"unread":false,"starred":true,"folder":"trash"})"},
      {"image request",
       [] {
         // The ampersand and angle brackets of the address stay as they are.
         return Encode(ImageRequest{{"a", "m"}, "https://example.com/a.png?x=1&y=<2>"});
       },
       R"({"key":{"accountId":"a","id":"m"},"source":"https://example.com/a.png?x=1&y=<2>"})"},
      {"body column",
       [] {
         // A bare list is what a stored column holds, so there is no enclosing object.
         return Encode(std::vector<std::string>{"a", "段落", ""});
       },
       R"(["a","段落",""])"},
      {"empty body column", [] { return Encode(std::vector<std::string>{}); }, "[]"},
      {"inline image column",
       [] {
         return Encode(std::vector<InlineImage>{{"c", "data:,"}, {"", ""}});
       },
       R"([{"cid":"c","dataUrl":"data:,"},{"cid":"","dataUrl":""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

// Decodes a full message first, then runs a table of accepted and refused texts. Refusals cover
// wrong types, broken syntax, text after the first value, bad UTF-8 and extreme nesting.
TEST(MailJSONGolden, MessageDecodes) {
  Message full;
  // Decode returns an Error that tests false on success. The assertion ends the test here, because
  // comparing a message that failed to decode would tell nothing.
  ASSERT_FALSE(Decode(Encode(FullMessage()), full));
  EXPECT_EQ(full, FullMessage());

  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // Null for the refused texts; the loop skips those before it would call this.
    std::function<void(Message&)> want;  // applied to a zero message
  };
  // Integers are strict about notation, not just value: 1.0 and 1e2 are refused although both are
  // whole numbers. Null is accepted for a member of any type tried here and leaves it at zero or
  // absent.
  const Case cases[] = {
      {"empty object is the zero message", "{}", true, [](Message&) {}},
      {"null is the zero message", "null", true, [](Message&) {}},
      {"null members stay zero and absent",
       R"({"recipients":null,"replyHeaders":null,"body":null,"inlineImages":null,)"
       R"("attachments":null,"subject":null,"unread":null,"contentVersion":null})",
       true, [](Message&) {}},
      {"empty lists are present",
       R"({"recipients":[],"body":[],"inlineImages":[],"attachments":[]})", true,
       [](Message& m) {
         // Recipients also arrive as [] in this text but need no line here: for them an empty list
         // equals the zero message, while the three optional lists tell empty from absent.
         m.Body = std::vector<std::string>{};
         m.InlineImages = std::vector<InlineImage>{};
         m.Attachments = std::vector<Attachment>{};
       }},
      {"empty reply headers object is present", R"({"replyHeaders":{}})", true,
       [](Message& m) { m.ReplyHeaders = ReplyHeaders{}; }},
      {"reply headers with empty references", R"({"replyHeaders":{"references":[]}})", true,
       [](Message& m) {
         m.ReplyHeaders = ReplyHeaders{"", "", std::vector<std::string>{}};
       }},
      {"null list elements are zero records", R"({"attachments":[null,{"name":"a"}]})", true,
       [](Message& m) {
         // A null element is not dropped. It becomes a blank record and keeps its place, so the
         // list still has two entries.
         m.Attachments = std::vector<Attachment>{{}, {"a", "", ""}};
       }},
      {"unknown keys ignored, however nested",
       R"({"id":"m","extra":{"deep":[1,{"x":null}]},"replyHeaders":{"more":true}})", true,
       [](Message& m) {
         m.ID = "m";
         // An object holding nothing but an unknown key still makes the headers present.
         m.ReplyHeaders = ReplyHeaders{};
       }},
      {"escapes and surrogate pairs", R"({"subject":"\u00e9\ud83d\ude00\n\"\/"})", true,
       [](Message& m) { m.Subject = "é😀\n\"/"; }},
      {"a repeated key keeps its last value", R"({"id":"a","id":"b"})", true,
       [](Message& m) { m.ID = "b"; }},
      {"negative content version", R"({"contentVersion":-3})", true,
       [](Message& m) { m.ContentVersion = -3; }},
      {"string for a flag", R"({"unread":"true"})", false, nullptr},
      {"number for a flag", R"({"starred":1})", false, nullptr},
      {"fraction for an integer", R"({"contentVersion":1.5})", false, nullptr},
      {"whole fraction for an integer", R"({"contentVersion":1.0})", false, nullptr},
      {"exponent for an integer", R"({"contentVersion":1e2})", false, nullptr},
      {"string for an integer", R"({"contentVersion":"1"})", false, nullptr},
      {"text for a list", R"({"body":"not a list"})", false, nullptr},
      {"number in a list of text", R"({"recipients":["a",1]})", false, nullptr},
      {"object for a list", R"({"attachments":{}})", false, nullptr},
      {"wrong type inside a list element", R"({"attachments":[{"name":1}]})", false, nullptr},
      {"scalar list element for a record", R"({"inlineImages":[5]})", false, nullptr},
      {"list for a nested record", R"({"replyHeaders":[]})", false, nullptr},
      {"wrong type inside a nested record", R"({"replyHeaders":{"references":"x"}})", false,
       nullptr},
      {"a list at the top", "[]", false, nullptr},
      {"a string at the top", R"("m")", false, nullptr},
      {"empty text", "", false, nullptr},
      {"broken text", R"({"id":)", false, nullptr},
      {"trailing data", R"({"id":"m"} x)", false, nullptr},
      {"two values", R"({} {})", false, nullptr},
      {"invalid UTF-8 in record text", "{\"subject\":\"\xff\"}", false, nullptr},
      {"lone surrogate escape", R"({"subject":"\ud800"})", false, nullptr},
      {"nesting far too deep", std::string(100000, '['), false, nullptr},
  };
  for (const auto& c : cases) {
    Message got;
    // A leftover value proves that Decode starts from a zero message: for the text {} the wanted
    // ID is empty, so a decoder that merely merged members would leave "stale" and fail.
    got.ID = "stale";
    auto err = Decode(c.text, got);
    // Stops the whole test at the first wrong outcome and prints the error text. What a refused
    // text leaves in the message is not checked.
    ASSERT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    if (!c.ok) continue;
    Message want;
    c.want(want);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(MailJSONGolden, RequestsAndColumnsDecode) {
  struct Case {
    const char* name;
    // Decodes, compares the result with its own expectations where the text is valid, and hands
    // back the error for the loop to judge.
    std::function<Error()> decode;
    bool ok;
  };
  // These targets are shared, and the cases run in table order, so a later decode meets the values
  // of an earlier one. The second update case relies on that: starred was set to false before it
  // and must be absent afterwards.
  ListRequest list;
  UpdateRequest update;
  ImageRequest image;
  MessageKey key;
  Account account;
  std::vector<std::string> body;
  std::vector<InlineImage> images;
  // The two cases after the first step just past the int64 range, with 9223372036854775808 and
  // -9223372036854775809, and must be refused rather than wrapped or clamped.
  const Case cases[] = {
      {"list request",
       [&] {
         auto err = Decode(R"({"folder":"inbox","category":"全部","filter":"all","ascending":true,)"
                           R"("query":"q","accountId":"a","offset":9223372036854775807,)"
                           R"("limit":-9223372036854775808})",
                           list);
         // Both ends of the int64 range have to arrive exactly, which rules out going through a
         // double.
         EXPECT_EQ(list,
                   (ListRequest{"inbox", "全部", "all", true, "q", "a", INT64_MAX, INT64_MIN}));
         return err;
       },
       true},
      {"offset beyond int64", [&] { return Decode(R"({"offset":9223372036854775808})", list); },
       false},
      {"limit below int64", [&] { return Decode(R"({"limit":-9223372036854775809})", list); },
       false},
      {"update request keeps null and missing members absent",
       [&] {
         auto err =
             Decode(R"({"key":{"accountId":"a","id":"m"},"unread":null,"starred":false})", update);
         // Unread was null and folder was missing, and both end up absent; starred was false and
         // stays a present false.
         EXPECT_EQ(update, (UpdateRequest{{"a", "m"}, {}, false, {}}));
         return err;
       },
       true},
      {"update request with a folder",
       [&] {
         auto err = Decode(R"({"key":null,"folder":"trash","unread":true})", update);
         // A null key yields the zero key instead of an error, so decoding alone does not
         // guarantee a usable key.
         EXPECT_EQ(update, (UpdateRequest{{}, true, {}, "trash"}));
         return err;
       },
       true},
      {"update request with a number for a folder",
       [&] { return Decode(R"({"folder":5})", update); }, false},
      {"update request with a list for a key", [&] { return Decode(R"({"key":[]})", update); },
       false},
      {"image request",
       [&] {
         // The source is taken as plain text; a value without a scheme decodes just as well.
         auto err = Decode(R"({"key":{"accountId":"a","id":"m"},"source":"//x/y.png"})", image);
         EXPECT_EQ(image, (ImageRequest{{"a", "m"}, "//x/y.png"}));
         return err;
       },
       true},
      {"message key with a number", [&] { return Decode(R"({"id":1})", key); }, false},
      {"account",
       [&] {
         auto err = Decode(
             R"({"id":"a","provider":"custom","name":"n","email":"e","subtitle":"s",)"
             R"("status":"connected","lastSyncedAt":"t","sourceId":"si","sourceOrigin":"so",)"
             R"("serviceName":"sn","receiveProtocol":"imap","x":1})",
             account);
         // All eleven members are compared by position, and the unknown x is ignored.
         EXPECT_EQ(account, (Account{"a", "custom", "n", "e", "s", "connected", "t", "si", "so",
                                     "sn", "imap"}));
         return err;
       },
       true},
      {"account with a flag for text", [&] { return Decode(R"({"status":true})", account); },
       false},
      {"body column",
       [&] {
         auto err = Decode(R"(["a","",""])", body);
         EXPECT_EQ(body, (std::vector<std::string>{"a", "", ""}));
         return err;
       },
       true},
      {"null body column is empty",
       [&] {
         // A null column must empty the list, not leave the old entry in place.
         body = {"stale"};
         auto err = Decode("null", body);
         EXPECT_TRUE(body.empty());
         return err;
       },
       true},
      {"body column of an object", [&] { return Decode("{}", body); }, false},
      {"body column with a number", [&] { return Decode("[1]", body); }, false},
      {"inline image column",
       [&] {
         auto err = Decode(R"([{"cid":"c","dataUrl":"d","x":0},null])", images);
         // The extra x is ignored, and the null element becomes a blank image in second place.
         EXPECT_EQ(images, (std::vector<InlineImage>{{"c", "d"}, {}}));
         return err;
       },
       true},
      {"inline image column with a string", [&] { return Decode(R"(["c"])", images); }, false},
  };
  // Uses EXPECT, so one failing case does not keep the others from running.
  for (const auto& c : cases) EXPECT_EQ(!c.decode(), c.ok) << c.name;
}

// Bound calls hand the parsed argument array to the record decoders.
TEST(MailJSONGolden, ArgumentsDecode) {
  // Nine arguments, at positions 0 to 8. The first four decode, the next five each have a wrong
  // type, and position 9 lies past the end.
  const auto args = nlohmann::ordered_json::parse(
      R"([{"folder":"inbox","limit":20,"extra":[1]},)"
      R"({"key":{"accountId":"a","id":"m"},"unread":false,"folder":null},)"
      R"({"key":{"accountId":"a","id":"m"},"source":"https://x/y"},)"
      R"(null,{"limit":2.5},{"key":"a"},{"source":1},"text",[]])");
  ListRequest list;
  EXPECT_FALSE(bridge::DecodeArgument(args, 0, list));
  // Members missing from the argument are zero, and the unknown extra is ignored, as when decoding
  // from text.
  EXPECT_EQ(list, (ListRequest{"inbox", "", "", false, "", "", 0, 20}));
  UpdateRequest update;
  EXPECT_FALSE(bridge::DecodeArgument(args, 1, update));
  EXPECT_EQ(update, (UpdateRequest{{"a", "m"}, false, {}, {}}));
  ImageRequest image;
  EXPECT_FALSE(bridge::DecodeArgument(args, 2, image));
  EXPECT_EQ(image, (ImageRequest{{"a", "m"}, "https://x/y"}));
  // Filled beforehand so that the null argument has something to clear.
  MessageKey key{"stale", "stale"};
  EXPECT_FALSE(bridge::DecodeArgument(args, 3, key)) << "null is the zero record";
  EXPECT_EQ(key, MessageKey{});

  // From here on a true result means an error. The targets are reused because their contents no
  // longer matter.
  EXPECT_TRUE(bridge::DecodeArgument(args, 4, list)) << "a fraction for the limit";
  EXPECT_TRUE(bridge::DecodeArgument(args, 5, update)) << "text for the key";
  EXPECT_TRUE(bridge::DecodeArgument(args, 6, image)) << "a number for the source";
  EXPECT_TRUE(bridge::DecodeArgument(args, 7, key)) << "text for a record";
  EXPECT_TRUE(bridge::DecodeArgument(args, 8, key)) << "a list for a record";
  EXPECT_TRUE(bridge::DecodeArgument(args, 9, key)) << "a missing argument";
}

}  // namespace
}  // namespace quorvel::mail
