// The POP3 receiver against scripted servers, for what a real server will
// not do on request: malformed or oversize status lines, a refused STLS,
// busy maildrops, missing UIDL or TOP, silence, oversize and unreadable
// messages, cancellation, and messages gone from the server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "adapters/providers/pop3/client.h"
#include "core/codes.h"
#include "integration/pop3/pop3_harness.h"
#include "integration/pop3/scripted_pop3.h"
#include "modules/accounts/failure.h"
#include "modules/attachments/errors.h"

namespace quorvel::pop3 {
namespace {

using testing::POP3Harness;
using testing::Script;
using testing::ScriptedPOP3;
using testing::Wire;

// Gives an error as text for the tables: "" for success, then a custom failure's own code, then
// the first listed code that matches. Anything else becomes "other: " with its text, so an
// unexpected error shows up in the mismatch.
std::string FailureCode(const Error& err) {
  if (!err) return "";
  if (const auto* custom = err.As<accounts::CustomFailure>()) return custom->code();
  for (const Code* code : {&kAccountInvalid, &kAuthFailed, &kConnectionFailed,
                           &kCredentialUnavailable, &kMessageTooLarge, &Canceled}) {
    if (err.Is(*code)) return std::string(code->text);
  }
  return "other: " + err.Text();
}

Script WithMessages(int count) {
  Script script;
  for (int i = 1; i <= count; ++i) {
    script.messages.push_back({"uid-" + std::to_string(i), Wire("Message " + std::to_string(i))});
  }
  return script;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty store. Tests
// that loop over cases build further harnesses for the same reason.
class POP3FaultsTest : public ::testing::Test, protected POP3Harness {};

TEST_F(POP3FaultsTest, ProtocolTable) {
  // The length counts the CR LF the server adds: 4 bytes of "+OK ", 4,090 of 'x' and 2 of line end
  // make 4,096. One more 'x' gives the 4,097 that must be refused.
  const std::string longest = "+OK " + std::string(4096 - 2 - 4, 'x');
  struct Case {
    const char* name;
    std::function<void(Script&)> bend;
    const char* want;
    // A command that must never have reached the server.
    const char* never;
  } cases[] = {
      {"a plain greeting", [](Script& s) { s.greeting = "+OK"; }, "", nullptr},
      {"a greeting of 4,096 bytes", [&](Script& s) { s.greeting = longest; }, "", nullptr},
      {"+OK directly followed by a letter", [](Script& s) { s.greeting = "+OKx"; },
       "CONNECTION_FAILED", "USER"},
      {"a greeting of 4,097 bytes", [&](Script& s) { s.greeting = longest + "x"; },
       "CONNECTION_FAILED", "USER"},
      {"an error greeting", [](Script& s) { s.greeting = "-ERR go away"; }, "CONNECTION_FAILED",
       "USER"},
      {"STLS refused",
       [](Script& s) {
         // Also makes the loop below choose "starttls" for the profile. After the refusal the
         // connection is still plain text, so PASS must not be sent on it.
         s.implicitTLS = false;
         s.stlsReply = "-ERR not today";
       },
       "CONNECTION_FAILED", "PASS"},
      {"STLS accepted", [](Script& s) { s.implicitTLS = false; }, "", nullptr},
      {"a wrong password", [](Script& s) { s.passReply = "-ERR [AUTH] invalid login"; },
       "AUTH_FAILED", "UIDL"},
      {"a locked maildrop", [](Script& s) { s.passReply = "-ERR [IN-USE] maildrop locked"; },
       "CONNECTION_FAILED", "UIDL"},
      {"a busy server", [](Script& s) { s.passReply = "-ERR [SYS/TEMP] try later"; },
       "CONNECTION_FAILED", "UIDL"},
      {"no UIDL", [](Script& s) { s.uidl = false; }, "POP3_UIDL_REQUIRED", "QUIT"},
      {"a repeated UIDL",
       [](Script& s) {
         // The listing replaces the mailbox's own, so two numbers share one UIDL although the
         // script holds a single message. Such a UIDL cannot identify a message, and the check
         // fails without sending QUIT.
         s.listing = {"1 same", "2 same"};
       },
       "POP3_UIDL_REQUIRED", "QUIT"},
      {"a UIDL with a space inside", [](Script& s) { s.listing = {"1 two words"}; },
       "POP3_UIDL_REQUIRED", "QUIT"},
  };
  for (const auto& c : cases) {
    Script script = WithMessages(1);
    c.bend(script);
    ScriptedPOP3 server(script);
    Receiver receiver = NewReceiver();
    // Read after the bend, because a case may have switched the script to plain text, and the
    // profile has to match what the server speaks first.
    const std::string security = script.implicitTLS ? "tls" : "starttls";
    Error err = receiver.Check(ctx, Profile(server.port(), security), Secret("pw-alice"));
    EXPECT_EQ(FailureCode(err), c.want) << c.name;
    if (c.never) EXPECT_FALSE(server.Received(c.never)) << c.name;
    // A successful check must close the session with QUIT, whereas the failing cases are judged by
    // the command they must not reach.
    if (!err) EXPECT_TRUE(server.Received("QUIT")) << c.name;
    EXPECT_FALSE(server.Received("DELE")) << c.name;
  }
}

TEST_F(POP3FaultsTest, ALineBreakInACommandIsRefusedBeforeAnythingIsSent) {
  ScriptedPOP3 server(WithMessages(1));
  // A stored secret with a line break never leaves the vault's reading.
  Receiver receiver = NewReceiver();
  // Sent as it stands, this password would become two lines, "PASS pw" and "DELE 1", and the
  // second would mark a message for deletion.
  Error err = receiver.Check(ctx, Profile(server.port()), Secret("pw\nDELE 1"));
  EXPECT_TRUE(err.Is(kCredentialUnavailable)) << err.Text();
  EXPECT_EQ(server.Connections(), 0);

  // The client itself refuses such a command before sending USER.
  auto dialled = dialServer(ctx, Profile(server.port()).Custom->Incoming);
  ASSERT_TRUE(dialled) << dialled.error().Text();
  auto client = Client::Start(ctx, ctx, std::move(*dialled));
  ASSERT_TRUE(client) << client.error().Text();
  // Covers LF, CR and NUL. The last string is given its length of 4, since otherwise it would end
  // at the NUL and be plain "pw".
  for (const std::string& password :
       {std::string("pw\nDELE 1"), std::string("pw\rDELE 1"), std::string("pw\0x", 4)}) {
    auto login = (*client)->Login("alice", password);
    EXPECT_TRUE(!login && login.error().Is(kAccountInvalid)) << password;
  }
  // This name has no forbidden character, so its length of 1,096 is what gets it refused.
  auto login = (*client)->Login(std::string(1096, 'u'), "pw");
  EXPECT_TRUE(!login && login.error().Is(kAccountInvalid));
  EXPECT_TRUE((*client)->Quit());
  // QUIT is the only line received, so no refused login sent even its USER, and the session was
  // still usable afterwards.
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
}

TEST_F(POP3FaultsTest, DotStuffingIsRemovedAndLineEndsReachTheParserAsLF) {
  Script script;
  // On the wire "..x" stands for ".x" and "..." for "..", as POP3 doubles a dot at the start of a
  // line.
  script.messages.push_back(
      {"u1", "Subject: dots\r\nFrom: a@example.com\r\n\r\n..x\r\n...\r\nplain\r\n"});
  ScriptedPOP3 server(script);
  Receiver receiver = NewReceiver();
  auto run = Receive(receiver, Profile(server.port()), Secret("pw"));
  ASSERT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  ASSERT_EQ(run.delivered.size(), 1u);
  const auto& body = run.delivered[0].Message.Body.value();
  std::string joined;
  for (const auto& p : body) joined += p + "|";
  EXPECT_NE(joined.find(".x"), std::string::npos) << joined;
  // The check above would also pass on "..x", which contains ".x"; this one shows that the extra
  // dot is really gone.
  EXPECT_EQ(joined.find("..x"), std::string::npos) << joined;
  EXPECT_EQ(joined.find('\r'), std::string::npos) << joined;
  EXPECT_EQ(run.delivered[0].Message.Subject, "dots");
}

TEST_F(POP3FaultsTest, ASilentServerIsCutOffByTheConversationBoundAndEarlierMailStays) {
  Script script = WithMessages(4);
  // The server answers two RETR commands and stays silent on the third, so messages 1 and 2 arrive
  // and 3 never does.
  script.silentAfterRetrievals = 2;
  ScriptedPOP3 server(script);
  // A bound of two seconds in place of the default keeps the wait for the silent server short.
  Receiver receiver = NewReceiver(std::chrono::seconds(2));
  auto run = Receive(receiver, Profile(server.port()), Secret("pw"));
  EXPECT_EQ(FailureCode(run.outcome.Err), "CONNECTION_FAILED");
  // A run that fails still reports the two messages it stored, and they stay in the database.
  EXPECT_EQ(run.outcome.Result, (accounts::ReceiveResult{2, false}));
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"inbox-1-1", "inbox-1-2"}));
}

TEST_F(POP3FaultsTest, ACancelEndsTheRunWithTheCancellation) {
  Script script = WithMessages(3);
  script.silentAfterRetrievals = 1;
  ScriptedPOP3 server(script);
  Receiver receiver = NewReceiver();
  auto [within, cancel] = WithCancel(ctx);
  // The init-capture gives the lambda an ordinary reference, since a structured binding cannot be
  // captured by name in every language version.
  std::thread canceller([&, &cancel = cancel] {
    while (StoredIDs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // By now the first message is stored. The pause gives the run time to reach the second RETR,
    // which the server leaves unanswered, so the cancel should arrive during a blocked read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto run = Receive(receiver, Profile(server.port()), Secret("pw"), within);
  canceller.join();
  // A cancel must come back as itself and not as CONNECTION_FAILED, although it too ends a read
  // that got no answer.
  EXPECT_EQ(FailureCode(run.outcome.Err), "context canceled");
  EXPECT_EQ(run.outcome.Result.Total, 1);
  EXPECT_EQ(StoredIDs(), std::vector<std::string>{"inbox-1-1"});
}

TEST_F(POP3FaultsTest, OversizeAndUnreadableMessagesArePlaceholdersAndLaterMailArrives) {
  // Grows by lines of 1,000 bytes, line end included, until it reaches 9 MiB: 46 bytes of headers
  // and 9,438 lines.
  std::string huge = "Subject: huge\r\nFrom: Big <big@example.com>\r\n\r\n";
  const std::string line = std::string(998, 'a') + "\r\n";
  while (huge.size() < 9 * 1024 * 1024) huge += line;
  for (bool top : {true, false}) {
    // Both rounds use the same UIDLs, so a shared store would treat the second round's messages as
    // already received.
    POP3Harness fresh;
    Script script;
    script.top = top;
    script.messages = {
        {"big", huge}, {"broken", "this is no header block\r\n"}, {"fine", Wire("after them")}};
    ScriptedPOP3 server(script);
    Receiver receiver = fresh.NewReceiver();
    auto run = fresh.Receive(receiver, fresh.Profile(server.port()), Secret("pw"));
    ASSERT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
    ASSERT_EQ(run.delivered.size(), 3u);
    const auto& big = run.delivered[0];
    EXPECT_TRUE(big.Skipped);
    EXPECT_EQ(big.Message.Body, std::vector<std::string>{kOversizeBody});
    // With TOP the placeholder still gets the real subject from the headers. Without it the
    // headers cannot be read, and the subject falls back to the Chinese text for "no subject".
    EXPECT_EQ(big.Message.Subject, top ? "huge" : "（无主题）") << top;
    EXPECT_TRUE(run.delivered[1].Skipped);
    EXPECT_EQ(run.delivered[1].Message.Body, std::vector<std::string>{kUnreadableBody});
    EXPECT_FALSE(run.delivered[2].Skipped);
    EXPECT_EQ(run.delivered[2].Message.Subject, "after them");
    // Placeholders are stored under numbers like other mail. That is why the run after this one
    // finds nothing to do instead of trying the bad messages again.
    EXPECT_EQ(fresh.StoredIDs().size(), 3u);
    // Asked for the headers either way; refused without TOP.
    EXPECT_TRUE(server.Received("TOP 1 0"));

    // The next run has nothing left to do.
    auto again = fresh.Receive(receiver, fresh.Profile(server.port()), Secret("pw"));
    EXPECT_FALSE(again.outcome.Err);
    EXPECT_TRUE(again.delivered.empty());
  }
}

TEST_F(POP3FaultsTest, AMessageFarOverTheBoundIsNeverDownloadedAndALyingSizeEndsTheRun) {
  // Filled until it is larger than kMaxRetrieved, the bound above which a message is not to be
  // downloaded at all.
  std::string vast = "Subject: vast\r\nFrom: a@example.com\r\n\r\n";
  const std::string line = std::string(998, 'a') + "\r\n";
  while (vast.size() <= kMaxRetrieved) vast += line;
  struct Case {
    const char* name;
    // With -1 the scripted server reports the true size, so the receiver can skip RETR. With 1,000
    // it understates the size, the receiver asks for the message, and the bound is met only during
    // the download.
    int listedSize;
    bool retrieved;
    const char* firstRunError;
  } cases[] = {
      {"an honest size", -1, false, ""},
      {"a size far below the truth", 1000, true, "CONNECTION_FAILED"},
  };
  for (const auto& c : cases) {
    POP3Harness fresh;
    Script script;
    script.listedSize = c.listedSize;
    script.messages = {{"vast", vast}, {"next", Wire("next")}};
    ScriptedPOP3 server(script);
    Receiver receiver = fresh.NewReceiver();
    auto run = fresh.Receive(receiver, fresh.Profile(server.port()), Secret("pw"));
    // Cutting off a download leaves the rest of the message unread on the connection, so the lying
    // case ends with CONNECTION_FAILED, yet the placeholder for message 1 must already have been
    // delivered.
    EXPECT_EQ(FailureCode(run.outcome.Err), c.firstRunError) << c.name;
    EXPECT_EQ(server.Received("RETR 1"), c.retrieved) << c.name;
    ASSERT_FALSE(run.delivered.empty()) << c.name;
    EXPECT_TRUE(run.delivered[0].Skipped) << c.name;
    EXPECT_EQ(run.delivered[0].Message.Subject, "vast") << c.name;
    EXPECT_EQ(run.delivered[0].Message.Body, std::vector<std::string>{kOversizeBody}) << c.name;
    // Whatever the first run did, the next message arrives and nothing twice.
    auto again = fresh.Receive(receiver, fresh.Profile(server.port()), Secret("pw"));
    // In the lying case this run brings message 2; in the honest case both were there already.
    // Either way the store ends with the same two numbers.
    EXPECT_FALSE(again.outcome.Err) << c.name;
    EXPECT_EQ(fresh.StoredIDs(), (std::vector<std::string>{"inbox-1-1", "inbox-1-2"})) << c.name;
  }
}

TEST_F(POP3FaultsTest, SessionsOfOneMaildropTakeTurns) {
  ScriptedPOP3 server(WithMessages(5));
  Receiver receiver = NewReceiver();
  auto check = [&] { return receiver.Check(ctx, Profile(server.port()), Secret("pw")); };
  std::vector<std::future<Error>> runs;
  // The async policy forces a thread for each check. Under the default policy they could be
  // deferred and run one after another in get(), and the limit of one session would hold without
  // being tested.
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, check));
  for (auto& r : runs) EXPECT_FALSE(r.get());
  // Four connections show that each check had a session of its own, and a peak of one shows that
  // they waited for each other.
  EXPECT_EQ(server.Connections(), 4);
  EXPECT_EQ(server.MostAtOnce(), 1);
}

TEST_F(POP3FaultsTest, StoredMessagesAreFetchedAgainByTheirUIDL) {
  Script script;
  script.messages = {
      {"first", Wire("plain")},
      {"second",
       "Subject: with file\r\nFrom: a@example.com\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
       "see attached\r\n--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename=report.pdf\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n"}};
  ScriptedPOP3 server(script);
  Receiver receiver = NewReceiver();
  auto run = Receive(receiver, Profile(server.port()), Secret("pw"));
  ASSERT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  ASSERT_EQ(run.delivered.size(), 2u);

  // The arguments 1 and 2 are the validity and the local number, which stands for the UIDL
  // "second" stored by the run above.
  auto content = receiver.FetchContent(ctx, Profile(server.port()), Secret("pw"), 1, 2);
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(content->Subject, "with file");
  auto files = receiver.ListFiles(ctx, Profile(server.port()), Secret("pw"), 1, 2);
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].Name, "report.pdf");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto file = receiver.FetchFile(
      ctx, Profile(server.port()), Secret("pw"), 1, 2, (*files)[0],
      [&](std::int64_t current, std::int64_t total) { progress.emplace_back(current, total); });
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(file->Data, "%PDF-1.4\n");
  // Progress counts decoded bytes: the 12 base64 characters become the 9 bytes of "%PDF-1.4" and a
  // line feed, reported in one call.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{9, 9}}));
  EXPECT_FALSE(server.Received("DELE"));

  // The run gave out numbers 1 and 2 under validity 1. Another validity or a zero number is an
  // invalid request, while 9 is well formed but unknown, hence the different code.
  struct Case {
    const char* name;
    std::uint32_t validity, uid;
    const Code* want;
  } refused[] = {
      {"another validity", 2, 2, &kAccountInvalid},
      {"UID 0", 1, 0, &kAccountInvalid},
      {"a number never given", 1, 9, &kNotFound},
  };
  for (const auto& c : refused) {
    auto got = receiver.FetchContent(ctx, Profile(server.port()), Secret("pw"), c.validity, c.uid);
    EXPECT_TRUE(!got && got.error().Is(*c.want)) << c.name;
  }

  // The server no longer holds the second message.
  Script gone;
  // The new server holds only "first", while the local store still knows number 2 as "second". The
  // message is looked for by its UIDL, so it is reported as unavailable and no other message is
  // returned in its place.
  gone.messages = {script.messages[0]};
  ScriptedPOP3 later(gone);
  auto missing = receiver.FetchContent(ctx, Profile(later.port()), Secret("pw"), 1, 2);
  EXPECT_TRUE(!missing && missing.error().Is(attachments::kAttachmentUnavailable));
  // The file description comes from the earlier listing, so the failure arises when the message
  // itself is fetched. No progress callback is given here.
  auto missingFile =
      receiver.FetchFile(ctx, Profile(later.port()), Secret("pw"), 1, 2, (*files)[0], nullptr);
  EXPECT_TRUE(!missingFile && missingFile.error().Is(attachments::kAttachmentUnavailable));
}

}  // namespace
}  // namespace quorvel::pop3
