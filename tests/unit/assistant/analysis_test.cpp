/*
 * Covers the steps around an assistant call that need no network or store. A request is checked,
 * Prepare turns a message and the configuration into a clipped input with a fingerprint, and
 * UserMessage renders that input as JSON for the model. On the way back DecodeAnswer reads the
 * model's text, Validate applies the limits, and Blank empties the parts that are switched off.
 * Most tests are tables set at the edges of a rule, and refusals are compared by error code, not
 * by text.
 */
#include "modules/assistant/analysis.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/ai/answer.h"
#include "adapters/ai/prompt.h"
#include "modules/assistant/errors.h"

namespace quorvel::assistant {
namespace {

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

mail::Message Message(std::vector<std::string> body) {
  mail::Message m;
  m.AccountID = kAccount;
  m.ID = "inbox-1-1";
  // The two bytes after "Budget " are not valid UTF-8, and the sender below is 300 characters
  // long, so each message built here also exercises the cleaning and clipping of the header
  // fields.
  m.Subject = "Budget \xff\xfe review";
  m.Sender = std::string(300, 's');
  m.Address = "bob@example.net";
  m.ReceivedAt = "2026-12-01T09:30:00Z";
  m.Body = std::move(body);
  return m;
}

TEST(AssistantInput, RequestChecks) {
  struct Case {
    std::string account;
    std::string id;
    std::string language;
    bool ok;
  };
  // The account must be a bare UUID: the seed name and the same UUID in braces are both refused. A
  // hyphen is fine inside a message id but not at its start.
  const Case cases[] = {
      {kAccount, "inbox-1-1", "zh-CN", true},
      {kAccount, "inbox-1-1", "en", true},
      {"demo-gmail-primary", "inbox-1-1", "zh-CN", false},
      {"{" + kAccount + "}", "inbox-1-1", "zh-CN", false},
      {kAccount, "-inbox", "zh-CN", false},
      {kAccount, std::string(81, 'a'), "zh-CN", false},
      {kAccount, "inbox-1-1", "fr", false},
  };
  for (const Case& c : cases) {
    Error err = CheckRequest({"op", {c.account, c.id}, c.language});
    EXPECT_EQ(!err, c.ok) << c.account << " " << c.id << " " << c.language;
    if (err) {
      EXPECT_TRUE(err.Is(kInvalid));
    }
  }
}

TEST(AssistantInput, ClipsAndTheFingerprint) {
  Config config;
  config.Model = "m";
  // Chosen so the cut falls inside the second paragraph: 15990 characters plus the two line feeds
  // leave 8 of the 16000 for the z's.
  std::string head(15990, 'a');
  auto prepared = Prepare(Message({"  " + head, std::string(4000, 'z') + "  "}), "en", config);
  ASSERT_TRUE(prepared);
  const Input& in = prepared->Input;
  EXPECT_TRUE(prepared->Truncated);
  EXPECT_EQ(in.Body, head + "\n\n" + std::string(8, 'z'));
  // Invalid bytes are dropped from the subject, leaving both spaces around them, whereas an
  // invalid body is refused at the end of this test.
  EXPECT_EQ(in.Subject, "Budget  review");
  EXPECT_EQ(in.Sender, std::string(200, 's'));
  EXPECT_EQ(prepared->Fingerprint.size(), 64U);

  // Past the cut, the language, any configuration member: a new fingerprint.
  auto tail = Prepare(Message({head, std::string(3999, 'z') + "y"}), "en", config);
  EXPECT_EQ(tail->Input.Body, in.Body);
  EXPECT_NE(tail->Fingerprint, prepared->Fingerprint);
  EXPECT_NE(Prepare(Message({head, std::string(4000, 'z')}), "zh-CN", config)->Fingerprint,
            prepared->Fingerprint);
  Config styled = config;
  styled.Style = "concise";
  EXPECT_NE(Prepare(Message({head, std::string(4000, 'z')}), "en", styled)->Fingerprint,
            prepared->Fingerprint);
  // The first message had outer spaces and this one has none, yet the fingerprints match: trimming
  // comes before the fingerprint.
  EXPECT_EQ(Prepare(Message({head, std::string(4000, 'z')}), "en", config)->Fingerprint,
            prepared->Fingerprint);

  auto small = Prepare(Message({"one", "two"}), "en", config);
  EXPECT_FALSE(small->Truncated);
  EXPECT_EQ(small->Input.Body, "one\n\ntwo");

  EXPECT_TRUE(Prepare(Message({" ", ""}), "en", config).error().Is(kNoText));
  EXPECT_TRUE(Prepare(Message({}), "en", config).error().Is(kNoText));
  // 0xC3 opens a two-byte sequence and '(' cannot continue it.
  EXPECT_TRUE(Prepare(Message({"bad \xc3("}), "en", config).error().Is(kInvalid));
}

TEST(AssistantInput, TheUserMessageLeavesOutTheCustomService) {
  Config config;
  config.Provider = "custom";
  config.CustomName = "Home";
  config.BaseURL = "http://127.0.0.1:8080";
  config.Model = "m";
  auto prepared = Prepare(Message({"hi"}), "zh-CN", config);
  // The provider stays visible to the model, but the custom service's name and address are
  // blanked; InputJSON below keeps the address.
  auto shown = nlohmann::json::parse(UserMessage(prepared->Input));
  EXPECT_EQ(shown["config"]["customName"], "");
  EXPECT_EQ(shown["config"]["baseUrl"], "");
  EXPECT_EQ(shown["config"]["provider"], "custom");
  auto full = nlohmann::json::parse(InputJSON(prepared->Input));
  EXPECT_EQ(full["config"]["baseUrl"], "http://127.0.0.1:8080");
}

TEST(AssistantAnalysis, ValidityRules) {
  struct Case {
    const char* name;
    Analysis analysis;
    bool ok;
  };
  // Starts from a valid analysis, so each row fails or passes because of its one change.
  auto with = [](auto change) {
    Analysis a;
    a.Summary = "s";
    change(a);
    return a;
  };
  const Case cases[] = {
      {"empty", Analysis{}, true},
      {"tab and line feed", with([](Analysis& a) { a.Summary = "a\tb\nc"; }), true},
      {"12 highlights", with([](Analysis& a) { a.Highlights.assign(12, "h"); }), true},
      {"13 tasks", with([](Analysis& a) { a.Tasks.assign(13, "t"); }), false},
      {"carriage return", with([](Analysis& a) { a.Reply = "a\r\nb"; }), false},
      {"delete", with([](Analysis& a) { a.Summary = "a\x7f"; }), false},
      {"invalid UTF-8", with([](Analysis& a) { a.Summary = "\xff"; }), false},
      {"summary of 4000", with([](Analysis& a) { a.Summary = std::string(4000, 's'); }), true},
      {"summary of 4001", with([](Analysis& a) { a.Summary = std::string(4001, 's'); }), false},
      {"reply of 8001", with([](Analysis& a) { a.Reply = std::string(8001, 'r'); }), false},
      {"item of 1000 characters", with([](Analysis& a) {
         std::string item;
         // Each of these characters takes three bytes in UTF-8, so the item is 3000 bytes long and
         // passes only because the limit counts characters.
         for (int i = 0; i < 1000; ++i) item += "点";
         a.Highlights = {item};
       }),
       true},
      {"item of 1001", with([](Analysis& a) { a.Tasks = {std::string(1001, 't')}; }), false},
      {"blank item", with([](Analysis& a) { a.Tasks = {" \t"}; }), false},
  };
  for (const Case& c : cases) {
    Error err = Validate(c.analysis);
    EXPECT_EQ(!err, c.ok) << c.name;
    if (err) {
      EXPECT_TRUE(err.Is(kResponse)) << c.name;
    }
  }
}

TEST(AssistantAnalysis, TheFinishedAnswerIsReadStrictly) {
  // White space around the object is accepted; other text around it is refused below.
  auto ok = ai::DecodeAnswer(R"( {"summary":"s","highlights":["h"],"tasks":[],"reply":"r"} )");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Highlights, std::vector<std::string>{"h"});
  // One departure per row: an extra member, null for text, a missing member, a number in a list, a
  // repeated member, trailing text, a code fence, and a carriage return, which is sound JSON but
  // breaks the validity rules.
  const char* refused[] = {
      R"({"summary":"s","highlights":[],"tasks":[],"reply":"","extra":1})",
      R"({"summary":"s","highlights":[],"tasks":[],"reply":null})",
      R"({"summary":"s","highlights":[],"tasks":[]})",
      R"({"summary":"s","highlights":[1],"tasks":[],"reply":""})",
      R"({"summary":"s","summary":"t","highlights":[],"tasks":[],"reply":""})",
      R"({"summary":"s","highlights":[],"tasks":[],"reply":""} trailing)",
      R"(```json {"summary":"s","highlights":[],"tasks":[],"reply":""} ```)",
      R"({"summary":"s","highlights":["\r"],"tasks":[],"reply":""})",
  };
  for (const char* text : refused) {
    auto bad = ai::DecodeAnswer(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().Is(kResponse)) << text;
  }
}

TEST(AssistantAnalysis, BlankingDisabledParts) {
  Analysis a{"s", {"h"}, {"t"}, "r", "m", "", false};
  // The flags run summary, highlights, tasks, reply: the second and fourth are off, so "h" and "r"
  // vanish while the model name stays.
  Blank(a, Features{true, false, true, false});
  EXPECT_EQ(a, (Analysis{"s", {}, {"t"}, "", "m", "", false}));
}

TEST(AssistantPrompt, EightLinesEndingWithTheFormat) {
  std::string_view prompt = ai::kAnalysisPrompt;
  // Counts bytes, not characters, so even a small edit to the prompt has to update this number.
  EXPECT_EQ(prompt.size(), 1002U);
  // Seven line feeds make eight lines, with none after the last; a trailing one would leave the
  // substring below empty.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 7);
  EXPECT_EQ(prompt.substr(prompt.rfind('\n') + 1),
            "格式：{\"summary\":\"邮件摘要\",\"highlights\":[\"关键信息\"],\"tasks\":[\"待办\"],"
            "\"reply\":\"建议回复\"}。");
}

}  // namespace
}  // namespace quorvel::assistant
