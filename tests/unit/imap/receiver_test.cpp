/*
 * Drives the IMAP receiver against a scripted server on the loopback address and checks both what
 * it returns and which commands it sent. A test sets the fake's options and messages, To builds a
 * Receiver that dials that fake, and Receive or a direct call runs it with callbacks that record
 * deliveries, commits and read states. Fakes default to UIDVALIDITY 7, so Cursor{7, n} means
 * "continue after UID n". Errors that end a run are checked together with the messages delivered
 * before them, because the next run's cursor depends on those. LoggedPass and PassLog do the same
 * recording for read-state passes.
 */
#include "adapters/providers/imap/receiver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/codes.h"
#include "core/time.h"
#include "fake_mailbox.h"

namespace quorvel::imap {
namespace {

using accounts::Cursor;
using accounts::Incoming;
using accounts::Profile;
using fake::FakeMailbox;
using fake::FakeMessage;
using fake::FakeOptions;
using namespace std::chrono_literals;

// Lines end in CRLF and a blank line closes the headers. The body comes last, so a test can append
// text to the source and have it land in the body. The Cc, Message-ID and "First line" parts are
// checked by the first test.
const std::string kSource =
    "From: Sender Name <sender@example.com>\r\nTo: to@example.org\r\n"
    "Cc: Copy <copy@example.org>\r\nSubject: hello\r\nMessage-ID: <m@example.com>\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nFirst line of the body.\r\n";

// With size and sendBytes left unset the fake announces the source's real length and sends the
// source. Setting only size makes a message look larger or smaller than it is without building a
// large source.
FakeMessage Msg(std::uint32_t uid, std::string flags, std::string raw,
                std::optional<std::uint64_t> size = std::nullopt,
                std::optional<std::uint64_t> sendBytes = std::nullopt) {
  FakeMessage m;
  m.uid = uid;
  m.flags = std::move(flags);
  m.raw = std::move(raw);
  m.size = size;
  m.sendBytes = sendBytes;
  return m;
}

// Captures the port by value, so the receiver holds no reference to the fake, but the fake must
// stay alive while the receiver is in use. The dialer ignores its second argument and connects to
// loopback whatever the profile says.
Receiver To(const FakeMailbox& server) {
  int port = server.port();
  return Receiver([port](const Context& ctx, std::string_view) {
    return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port));
  });
}

// The host is the same for each provider, so differences between presets come from the provider
// name and the address alone.
Profile Preset(std::string provider, std::string email = "user@example.com") {
  Profile p;
  p.Provider = std::move(provider);
  p.Email = std::move(email);
  p.Host = "imap.example.com";
  return p;
}

// Keeps what a run returned next to what its callbacks saw, since a failed run may still have
// delivered messages.
struct RunResult {
  accounts::ReceiveOutcome outcome;
  std::vector<Incoming> delivered;
  // How many messages had been delivered at each commit.
  std::vector<std::size_t> commits;
};

// Both callbacks accept everything, so an error in the outcome comes from the receiver or the
// server, not from the test's side. The null last argument asks for no read-state pass after the
// run.
RunResult Receive(Receiver& receiver, const Profile& profile, Cursor cursor,
                  const Context& ctx = Context::Background()) {
  RunResult run;
  // The limit keeps a stuck exchange from hanging the test program. It is derived from the
  // caller's context so that the cancellation test can still stop the run from outside.
  auto [bounded, cancel] = WithTimeout(ctx, 20s);
  run.outcome = receiver.Receive(
      bounded, profile, "secret-pass", cursor,
      [&](Incoming& in) {
        // Stored as a copy, because the callback only gets a reference to the receiver's message.
        run.delivered.push_back(in);
        return Error{};
      },
      [&] {
        // Records a running total, not the size of a batch: six messages followed by one commit
        // give {6}.
        run.commits.push_back(run.delivered.size());
        return Error{};
      },
      nullptr);
  cancel();
  return run;
}

std::vector<std::uint32_t> UIDs(const RunResult& run) {
  std::vector<std::uint32_t> out;
  for (const auto& in : run.delivered) out.push_back(in.UID);
  return out;
}

// Message numbers 1 to 118 carry UIDs 2 to 236, number 119 is UID 1000 and number 120 is UID 999.
// The newest fifty by number are 71 to 120, which start at UID 71 * 2 = 142. The swapped pair at
// the end tells sorting by UID apart from keeping the order of the mailbox.
TEST(ImapReceiver, FirstRunTakesTheNewestFiftyBySequenceInAscendingUIDOrder) {
  FakeMailbox server;
  // Sequence order differs from UID order at the end: the last two swap.
  for (std::uint32_t i = 1; i <= 118; ++i) server.Add(Msg(i * 2, "", kSource));
  server.Add(Msg(1000, "", kSource));
  server.Add(Msg(999, "\\SEEN \\flagged", kSource));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  ASSERT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  // Seventy older messages remain in the mailbox, yet a first run reports no more: it takes the
  // newest fifty and does not go back for the rest.
  EXPECT_EQ(run.outcome.Result.Total, 50);
  EXPECT_FALSE(run.outcome.Result.HasMore);
  auto uids = UIDs(run);
  ASSERT_EQ(uids.size(), 50u);
  EXPECT_EQ(uids.front(), 71u * 2);
  EXPECT_TRUE(std::is_sorted(uids.begin(), uids.end()));
  EXPECT_EQ(uids.back(), 1000u);
  // Without a cursor the window is chosen by message number and then mapped to UIDs, so no search
  // is needed.
  EXPECT_TRUE(server.Sent("FETCH 71:120 (UID)"));
  EXPECT_FALSE(server.Sent("UID SEARCH"));

  // Numbers 71 to 118 fill indexes 0 to 47, so UID 999 is at 48 and UID 1000 at 49. Its flags are
  // written in odd case to show that they are compared without regard to case.
  const Incoming& seen = run.delivered[48];
  EXPECT_EQ(seen.UID, 999u);
  EXPECT_FALSE(seen.Message.Unread);
  EXPECT_TRUE(seen.Message.Starred);
  EXPECT_EQ(seen.UIDValidity, 7u);
  const auto& m = run.delivered.back().Message;
  EXPECT_TRUE(m.Unread);
  EXPECT_EQ(m.Subject, "Subject 1000");
  EXPECT_EQ(m.Sender, "Sender Name");
  EXPECT_EQ(m.Address, "sender@example.com");
  EXPECT_EQ(m.Initials, "S");
  EXPECT_EQ(m.ReceivedAt, "2024-07-17T07:30:00Z");
  EXPECT_EQ(m.ContentVersion, 1);
  EXPECT_EQ(m.Folder, "inbox");
  EXPECT_EQ(m.Color, "sage");
  // Header recipients extend the envelope's (lower-cased) ones.
  EXPECT_EQ(m.Recipients, (std::vector<std::string>{"to@example.org", "copy@example.org"}));
  ASSERT_TRUE(m.ReplyHeaders);
  EXPECT_EQ(m.ReplyHeaders->MessageID, "<m@example.com>");
  ASSERT_TRUE(m.Body && !m.Body->empty());
  EXPECT_NE(m.Preview.find("First line"), std::string::npos);
  EXPECT_FALSE(run.delivered.back().Skipped);
  // Bodies are read without setting \Seen.
  for (const auto& c : server.Commands()) {
    if (c.find("BODY") != std::string::npos) {
      // PEEK is what leaves the message unread on the server. The range asks for 8388609 bytes,
      // one more than 8 MiB, so a body over the limit shows itself without being read to its end.
      EXPECT_NE(c.find("BODY.PEEK[]<0.8388609>"), c.npos);
    }
  }
}

// The answer lists 620 down to 501 and then 3. The receiver has to drop the 3, which lies below
// the cursor, and sort before cutting: taking the first fifty as sent would store 620 to 571, and
// a cursor moved there would skip 501 to 570.
TEST(ImapReceiver, IncrementalRunsTakeTheFiftySmallestAboveTheCursorOfAnUnsortedAnswer) {
  FakeOptions options;
  // One above the highest UID, so the mailbox announces that there may be messages after 500 and
  // the search is worth sending.
  options.uidNext = 621;
  std::string answer;
  for (std::uint32_t uid = 620; uid >= 501; --uid) answer += " " + std::to_string(uid);
  options.searchAnswer = answer + " 3";
  FakeMailbox server(options);
  for (std::uint32_t uid = 490; uid <= 620; ++uid) server.Add(Msg(uid, "", kSource));
  Receiver receiver = To(server);

  RunResult first = Receive(receiver, Preset("qq"), Cursor{7, 500});
  ASSERT_FALSE(first.outcome.Err) << first.outcome.Err.Text();
  // 120 UIDs lie above the cursor and fifty are taken, so seventy remain and the second field,
  // HasMore, is true.
  EXPECT_EQ(first.outcome.Result, (accounts::ReceiveResult{50, true}));
  EXPECT_EQ(UIDs(first).front(), 501u);
  EXPECT_EQ(UIDs(first).back(), 550u);
  EXPECT_TRUE(server.Sent("UID SEARCH UID 501:*"));
}

// UID 6 announces 8388609 bytes, one over the limit, so it appears in the head command 1:6 but not
// in the body command 1:5. It is still delivered, in its place, and the single commit comes after
// all six.
TEST(ImapReceiver, ARunsMessagesComeInOneHeadCommandAndOneBodyCommandAndAFailedCommitEndsIt) {
  FakeMailbox server;
  for (std::uint32_t uid = 1; uid <= 5; ++uid) server.Add(Msg(uid, "", kSource));
  server.Add(Msg(6, "", kSource, 8388609));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  ASSERT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  EXPECT_EQ(UIDs(run), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(run.commits, (std::vector<std::size_t>{6}));
  EXPECT_TRUE(server.Sent("UID FETCH 1:6 (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE)"));
  EXPECT_TRUE(server.Sent("UID FETCH 1:5 (UID BODY.PEEK[]<0.8388609>)"));

  // A commit the store refuses ends the run with its error.
  const Code refused{"TEST_COMMIT_REFUSED"};
  int commits = 0;
  auto outcome = receiver.Receive(
      Context::Background(), Preset("gmail"), "secret-pass", Cursor{},
      [](Incoming&) { return Error{}; },
      [&] {
        // Counted to show that a refused commit is not tried again within the run.
        ++commits;
        return Error(refused);
      },
      nullptr);
  EXPECT_TRUE(outcome.Err.Is(refused));
  EXPECT_EQ(commits, 1);
}

// The cursor is at 500. UIDNEXT 501 proves that nothing newer exists, so no search is sent. With
// UIDNEXT absent (0) or 502, a UID 501 is possible and the receiver has to ask. The answer is then
// 500 itself, because in IMAP the range 501:* also matches the last message when its UID is lower,
// and that must not be delivered again.
TEST(ImapReceiver, NothingNewWithoutASearchOrWhenTheAnswerHoldsOnlyTheCursor) {
  struct Case {
    std::uint32_t uidNext;
    std::optional<std::string> answer;
    bool searches;
  };
  for (const Case& c : {Case{501, std::nullopt, false}, Case{0, std::string(" 500"), true},
                        Case{502, std::string(" 500"), true}}) {
    FakeOptions options;
    options.uidNext = c.uidNext;
    options.searchAnswer = c.answer;
    FakeMailbox server(options);
    server.Add(Msg(500, "", kSource));
    Receiver receiver = To(server);
    RunResult run = Receive(receiver, Preset("gmail"), Cursor{7, 500});
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_TRUE(run.delivered.empty());
    EXPECT_EQ(run.outcome.Result, (accounts::ReceiveResult{0, false}));
    EXPECT_EQ(server.Sent("UID SEARCH"), c.searches);
  }
}

// UIDs have no meaning across a change of UIDVALIDITY. Applying the old cursor of 500 would hide
// messages 1 to 3, so the run falls back to the first-run path, seen here as a FETCH by message
// number.
TEST(ImapReceiver, AChangedValidityStartsAfresh) {
  FakeOptions options;
  options.uidValidity = 9;
  FakeMailbox server(options);
  for (std::uint32_t uid = 1; uid <= 3; ++uid) server.Add(Msg(uid, "", kSource));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{7, 500});
  ASSERT_FALSE(run.outcome.Err);
  EXPECT_EQ(UIDs(run), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(server.Sent("FETCH 1:3 (UID)"));
}

// Both runs use the same mailbox, so only the provider differs. For other providers a zero
// validity fails the run before anything is delivered, since a cursor could not be tied to it.
TEST(ImapReceiver, ZeroValidityOnlyForNaver) {
  FakeOptions options;
  options.uidValidity = 0;
  FakeMailbox server(options);
  server.Add(Msg(1, "", kSource));
  Receiver receiver = To(server);
  RunResult naver = Receive(receiver, Preset("naver", "user@naver.com"), Cursor{});
  EXPECT_FALSE(naver.outcome.Err);
  EXPECT_EQ(UIDs(naver), (std::vector<std::uint32_t>{1}));
  RunResult other = Receive(receiver, Preset("gmail"), Cursor{});
  EXPECT_TRUE(other.outcome.Err.Is(kConnectionFailed));
  EXPECT_TRUE(other.delivered.empty());
}

// The announced size decides, not the source, which is short for both messages. 8388608 is exactly
// 8 MiB and still fetched; one byte more is replaced by the placeholder body, while the subject
// from the envelope is kept and no body command is sent for it.
TEST(ImapReceiver, SizeAboveEightMiBKeepsOnlyTheEnvelope) {
  FakeMailbox server;
  server.Add(Msg(1, "", kSource, 8388609));
  server.Add(Msg(2, "", kSource, 8388608));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  ASSERT_FALSE(run.outcome.Err);
  ASSERT_EQ(run.delivered.size(), 2u);
  EXPECT_TRUE(run.delivered[0].Skipped);
  EXPECT_EQ(*run.delivered[0].Message.Body, std::vector<std::string>{kOversizeBody});
  EXPECT_EQ(run.delivered[0].Message.Subject, "Subject 1");
  EXPECT_FALSE(run.delivered[1].Skipped);
  EXPECT_FALSE(server.Sent("UID FETCH 1 (UID BODY"));
  EXPECT_TRUE(server.Sent("UID FETCH 2 (UID BODY"));
}

// UID 6 announces 1000 bytes and so passes the size check on its head; the excess shows only once
// the body arrives. The placeholder has to be delivered even though the run fails, otherwise the
// cursor would stay at 5 and each later run would stop at the same message.
TEST(ImapReceiver, ABodyLongerThanAnnouncedIsStoredAsPlaceholderAndEndsTheRun) {
  // Announced in the literal beyond the limit, or within it but then overrun.
  for (std::uint64_t literal : {std::uint64_t{9000000}, std::uint64_t{8388609}}) {
    FakeMailbox server;
    server.Add(Msg(5, "", kSource));
    server.Add(Msg(6, "", kSource, 1000, literal));
    server.Add(Msg(7, "", kSource));
    Receiver receiver = To(server);
    RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
    EXPECT_TRUE(run.outcome.Err.Is(kConnectionFailed)) << run.outcome.Err.Text();
    // Total counts the messages chosen for the run, including UID 7, which was not delivered.
    EXPECT_EQ(run.outcome.Result.Total, 3);
    ASSERT_EQ(UIDs(run), (std::vector<std::uint32_t>{5, 6})) << literal;
    EXPECT_TRUE(run.delivered[1].Skipped);
    EXPECT_EQ(*run.delivered[1].Message.Body, std::vector<std::string>{kOversizeBody});

    // The next run continues after the oversize message.
    RunResult next = Receive(receiver, Preset("gmail"), Cursor{7, 6});
    // UID 7 was behind the oversize body on the ended connection, so it is picked up here.
    EXPECT_FALSE(next.outcome.Err);
    EXPECT_EQ(UIDs(next), (std::vector<std::uint32_t>{7}));
  }
}

// Sends `piece` until the client goes away.
void Flood(testsupport::ScriptedPeer& peer, const std::string& piece) {
  // Copies are joined so that each send is large. A 12-byte piece is repeated 5462 times to reach
  // 65544 bytes. The piece must not be empty, or this loop would not end, and should be whole
  // response lines because the copies follow each other directly.
  const std::string burst = [&] {
    std::string out;
    while (out.size() < 64 * 1024) out += piece;
    return out;
  }();
  // A failed send is the only way out, so the client has to close the connection for the test to
  // finish.
  while (peer.Send(burst)) {
  }
}

// EXAMINE gets untagged lines and no tagged reply. Each line is valid on its own, so the receiver
// cannot rely on a syntax error to stop reading.
TEST(ImapReceiver, AnEndlessStreamOfUntaggedResponsesIsAConnectionFailure) {
  FakeOptions options;
  options.answer = [](testsupport::ScriptedPeer& peer, const std::string&,
                      const std::string& command, bool& closed) {
    if (!command.starts_with("EXAMINE")) return false;
    Flood(peer, "* 1 EXISTS\r\n");
    // Together with the true result this ends the connection instead of waiting for another
    // command.
    closed = true;
    return true;
  };
  FakeMailbox server(options);
  server.Add(Msg(1, "", kSource));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  EXPECT_TRUE(run.outcome.Err.Is(kConnectionFailed)) << run.outcome.Err.Text();
  EXPECT_TRUE(run.delivered.empty());
}

// UID 6 spoils the command that asks for the heads of 5 to 7. The receiver then has to find out
// which message is at fault, store that one as unreadable and still fail the run. UID 5 is
// delivered normally, and UID 7 waits for the next run.
TEST(ImapReceiver, AHeadOverABoundIsStoredAsUnreadableAndTheNextRunMovesPast) {
  const std::string twoMiB(2u << 20, 'y');
  struct Case {
    std::string name;
    std::optional<std::string> subjectItem;
    bool flood;  // endless untagged responses to the head FETCH of UID 6
  };
  // The first two cases send the same 2097152 bytes of subject in the two forms IMAP allows: as a
  // quoted string it makes one very long line, as a literal its length is announced first. The
  // third sends no oversize item but too many responses.
  const std::vector<Case> cases = {
      {"an envelope line of 2 MiB", "\"" + twoMiB + "\"", false},
      {"a subject literal of 2 MiB", "{" + std::to_string(twoMiB.size()) + "}\r\n" + twoMiB, false},
      {"endless responses to the head", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeOptions options;
    if (c.flood) {
      options.answer = [](testsupport::ScriptedPeer& peer, const std::string&,
                          const std::string& command, bool& closed) {
        // The run's heads, then the one head asked alone after the failure.
        if (!command.starts_with("UID FETCH 5:7 (UID FLAGS ENVELOPE") &&
            !command.starts_with("UID FETCH 6 (UID FLAGS ENVELOPE")) {
          return false;
        }
        // These responses carry no UID and no envelope, so none of them completes a head that was
        // asked for.
        Flood(peer, "* 3 FETCH (FLAGS ())\r\n");
        closed = true;
        return true;
      };
    }
    FakeMailbox server(options);
    server.Add(Msg(5, "", kSource));
    FakeMessage broken = Msg(6, "\\Seen", kSource);
    broken.subjectItem = c.subjectItem;
    server.Add(broken);
    server.Add(Msg(7, "", kSource));
    Receiver receiver = To(server);
    // Taken before the run: timestamps in this form sort as text in time order, so a plain
    // comparison shows that ReceivedAt was set during the run.
    const std::string before = FormatRFC3339(Now());
    RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
    EXPECT_TRUE(run.outcome.Err.Is(kConnectionFailed)) << c.name;
    ASSERT_EQ(UIDs(run), (std::vector<std::uint32_t>{5, 6})) << c.name;
    const Incoming& unreadable = run.delivered[1];
    EXPECT_TRUE(unreadable.Skipped);
    EXPECT_EQ(*unreadable.Message.Body, std::vector<std::string>{kUnreadableBody});
    // The Chinese text means "no subject". The envelope could not be read, so even the subject is
    // a placeholder, unlike an oversize body, where the real one is kept.
    EXPECT_EQ(unreadable.Message.Subject, "（无主题）");
    EXPECT_GE(unreadable.Message.ReceivedAt, before) << "received now, not at INTERNALDATE";
    EXPECT_EQ(unreadable.Message.ContentVersion, 1);
    // With no usable head, the body is not asked for either.
    EXPECT_FALSE(server.Sent("UID FETCH 6 (UID BODY"));

    RunResult next = Receive(receiver, Preset("gmail"), Cursor{7, 6});
    EXPECT_FALSE(next.outcome.Err) << c.name;
    EXPECT_EQ(UIDs(next), (std::vector<std::uint32_t>{7})) << c.name;
  }
}

// The counterpart of the previous test. A dropped connection says nothing about the message, so
// storing UID 6 as unreadable would move the cursor past a message that a later run could read.
TEST(ImapReceiver, AHeadCutOffByADropIsNotStored) {
  FakeOptions options;
  options.answer = [](testsupport::ScriptedPeer& peer, const std::string&,
                      const std::string& command, bool& closed) {
    // Accepts both spellings of the set, so the script does not depend on how the receiver writes
    // two neighbouring UIDs.
    if (!command.starts_with("UID FETCH 5:6 (UID FLAGS ENVELOPE") &&
        !command.starts_with("UID FETCH 5,6 (UID FLAGS ENVELOPE")) {
      return false;
    }
    // The response for UID 5 is complete but has no envelope, and the one for UID 6 stops inside a
    // quoted string. No tagged reply follows.
    peer.Send("* 1 FETCH (UID 5 FLAGS () RFC822.SIZE 10)\r\n* 2 FETCH (UID 6 ENVELOPE (\"Wed");
    closed = true;
    return true;
  };
  FakeMailbox server(options);
  server.Add(Msg(5, "", kSource));
  server.Add(Msg(6, "", kSource));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  EXPECT_TRUE(run.outcome.Err.Is(kConnectionFailed));
  // The run's heads come in one command: a drop in it stores none of them.
  EXPECT_TRUE(run.delivered.empty());
  // Two neighbouring UIDs are joined with a comma, while the longer runs in other tests, such as
  // 5:7, use a colon.
  EXPECT_TRUE(server.Sent("UID FETCH 5,6 (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE)"));
}

// The exception must not leave Receive or end the run: UID 2 gets the unreadable placeholder with
// its envelope, UID 3 is still parsed, and the outcome has no error, since the connection is fine.
TEST(ImapReceiver, AThrowingParserFailsOnlyItsMessage) {
  FakeMailbox server;
  server.Add(Msg(1, "", kSource));
  server.Add(Msg(2, "", kSource + "boom\r\n"));
  server.Add(Msg(3, "", kSource));
  int port = server.port();
  // Built by hand instead of with To because the third argument replaces the parser. Sources
  // without "boom" still go through the real one.
  Receiver receiver(
      [port](const Context& ctx, std::string_view) {
        return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port));
      },
      dialCustom,
      [](std::string_view raw) -> Result<mime::ParsedContent> {
        if (raw.find("boom") != std::string_view::npos) throw std::runtime_error("parser broke");
        return mime::parseMIME(raw);
      });
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  EXPECT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  ASSERT_EQ(UIDs(run), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(run.delivered[0].Skipped);
  EXPECT_TRUE(run.delivered[1].Skipped);
  EXPECT_EQ(*run.delivered[1].Message.Body, std::vector<std::string>{kUnreadableBody});
  EXPECT_EQ(run.delivered[1].Message.Subject, "Subject 2") << "the envelope is kept";
  EXPECT_FALSE(run.delivered[2].Skipped);
}

// The extra FETCH has no UID and arrives before the real reply, so it must be neither taken for
// the message nor counted as a second one. The message's source is empty, which gives an announced
// size of 0, and it is still delivered.
TEST(ImapReceiver, UnsolicitedFetchesAndBareBodiesAreTolerated) {
  FakeOptions options;
  options.unsolicited = "* 1 FETCH (FLAGS (\\Deleted))\r\n* 9 EXISTS\r\n";
  FakeMailbox server(options);
  server.Add(Msg(3, "", ""));
  Receiver receiver = To(server);
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{});
  EXPECT_FALSE(run.outcome.Err) << run.outcome.Err.Text();
  ASSERT_EQ(run.delivered.size(), 1u);
}

// The part before the @ is tried first. A refusal with no code or with AUTHENTICATIONFAILED may
// mean that the name was in the wrong form, so the full address follows. Another code, here ALERT,
// ends the attempt after one login.
TEST(ImapReceiver, ICloudRetriesALoginRefusedWithoutCodeWithTheFullAddress) {
  struct Case {
    std::string firstVerdict;
    bool retried;
    bool ok;
  };
  for (const Case& c : {Case{"NO", true, true}, Case{"NO [AUTHENTICATIONFAILED]", true, true},
                        Case{"NO [ALERT]", false, false}}) {
    // Declared before the mailbox, so they outlive the login callback that refers to them. The
    // mutex is needed because the callback runs while the server is answering and the test reads
    // the list afterwards.
    std::vector<std::string> users;
    std::mutex mu;
    FakeOptions options;
    options.login = [&](const std::string& user, const std::string&) {
      std::lock_guard lock(mu);
      users.push_back(user);
      // The full address is accepted in each case, so whether the check succeeds depends only on
      // whether the receiver retried.
      return user == "jane@icloud.com" ? std::string("OK") : c.firstVerdict;
    };
    FakeMailbox server(options);
    Receiver receiver = To(server);
    Error err = receiver.Check(Context::Background(), Preset("icloud", "jane@icloud.com"), "pw");
    EXPECT_EQ(!err, c.ok) << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Is(kAuthFailed));
    }
    std::vector<std::string> expected{"jane"};
    if (c.retried) expected.push_back("jane@icloud.com");
    std::lock_guard lock(mu);
    EXPECT_EQ(users, expected) << c.firstVerdict;
  }
}

// Kakao logs in with the part before the @, Naver and QQ with the whole address. The fake accepts
// the login, so the exact command is what tells a wrong name.
TEST(ImapReceiver, LoginNamesFollowTheProvider) {
  for (auto [provider, email, user] : {std::tuple{"kakao", "kim@kakao.com", "kim"},
                                       std::tuple{"naver", "lee@naver.com", "lee@naver.com"},
                                       std::tuple{"qq", "10001@qq.com", "10001@qq.com"}}) {
    FakeMailbox server;
    Receiver receiver = To(server);
    ASSERT_FALSE(receiver.Check(Context::Background(), Preset(provider, email), "pw"));
    EXPECT_TRUE(server.Sent(std::string("LOGIN \"") + user + "\" \"pw\"")) << provider;
  }
}

// The two mailboxes differ only in the announced capabilities. Without ID the check still goes on
// to open INBOX, read-only by EXAMINE, so leaving the command out does not cut the check short.
TEST(ImapReceiver, IDIsSentOnlyWhenOffered) {
  FakeMailbox plain;
  Receiver toPlain = To(plain);
  ASSERT_FALSE(toPlain.Check(Context::Background(), Preset("gmail"), "pw"));
  EXPECT_FALSE(plain.Sent("ID"));
  EXPECT_TRUE(plain.Sent("EXAMINE \"INBOX\""));

  FakeOptions options;
  options.capabilities = "IMAP4rev1 ID";
  FakeMailbox withID(options);
  Receiver toID = To(withID);
  ASSERT_FALSE(toID.Check(Context::Background(), Preset("gmail"), "pw"));
  EXPECT_TRUE(
      withID.Sent("ID (\"name\" \"Quorvel\" \"version\" \"0.1.0\" \"vendor\" \"Quorvel\")"));
}

// A wrong password has to be told apart from a broken connection, which other tests expect as
// kConnectionFailed.
TEST(ImapReceiver, ARefusedLoginIsAuthFailed) {
  FakeOptions options;
  options.login = [](const std::string&, const std::string&) { return std::string("NO"); };
  FakeMailbox server(options);
  Receiver receiver = To(server);
  EXPECT_TRUE(receiver.Check(Context::Background(), Preset("gmail"), "pw").Is(kAuthFailed));
}

// CR and LF would break the command line, and byte 1 separates the fields of an XOAUTH2 message,
// so a token holding them could change what is sent. The empty token and one of 65537 bytes, 64
// KiB plus one, are refused as well. In "a\x01z" the z ends the hex escape; a hex digit there
// would become part of it.
TEST(ImapReceiver, XOAuth2TokensWithControlBytesAreRefusedLocally) {
  FakeMailbox server;
  Receiver receiver = To(server);
  for (std::string token : {std::string("abc\r\ndef"), std::string("a\x01z"), std::string(""),
                            std::string(65537, 't')}) {
    EXPECT_TRUE(receiver.Check(Context::Background(), Preset("microsoft"), token).Is(kAuthFailed));
  }
  // Must come before the good token is tried, because the same server records that command too.
  EXPECT_FALSE(server.Sent("AUTHENTICATE"));
  ASSERT_FALSE(receiver.Check(Context::Background(), Preset("microsoft"), "good-token"));
  EXPECT_TRUE(server.Sent("AUTHENTICATE XOAUTH2 "));
}

// The numbers after the password are the UIDVALIDITY and the UID. Marking as read adds \Seen and
// marking as unread removes it, which leaves \Flagged alone. The mailbox is opened with SELECT
// because EXAMINE would make it read-only.
TEST(ImapReceiver, SetUnreadStoresAndReadsBack) {
  FakeMailbox server;
  server.Add(Msg(4, "\\Flagged", kSource));
  Receiver receiver = To(server);
  auto ctx = Context::Background();
  ASSERT_FALSE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 7, 4, false));
  EXPECT_TRUE(server.Sent("SELECT \"INBOX\""));
  EXPECT_TRUE(server.Sent("UID STORE 4 +FLAGS.SILENT (\\Seen)"));
  EXPECT_NE(server.FlagsOf(4).find("\\Seen"), std::string::npos);
  ASSERT_FALSE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 7, 4, true));
  EXPECT_TRUE(server.Sent("UID STORE 4 -FLAGS.SILENT (\\Seen)"));

  // Validity 8 does not match the mailbox's 7 and UID 40 does not exist, so both are kNotFound. A
  // zero in either place is an invalid request, a different error.
  EXPECT_TRUE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 8, 4, true).Is(kNotFound));
  EXPECT_TRUE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 7, 40, true).Is(kNotFound));
  EXPECT_TRUE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 0, 4, true).Is(kAccountInvalid));
  EXPECT_TRUE(receiver.SetUnread(ctx, Preset("gmail"), "pw", 7, 0, true).Is(kAccountInvalid));
}

// The \* entry permits new keywords but does not stand for \Seen, so the list here means that a
// change to it would not last. The receiver reports that instead of sending a STORE.
TEST(ImapReceiver, SetUnreadWithoutStorableSeenSendsNoStore) {
  FakeOptions options;
  options.permanentFlags = "(\\Flagged \\Deleted \\*)";
  FakeMailbox server(options);
  server.Add(Msg(4, "", kSource));
  Receiver receiver = To(server);
  EXPECT_TRUE(receiver.SetUnread(Context::Background(), Preset("gmail"), "pw", 7, 4, false)
                  .Is(kReadStateSyncFailed));
  EXPECT_FALSE(server.Sent("UID STORE"));

  // No PERMANENTFLAGS at all is accepted; \seen in any case counts.
  for (std::optional<std::string> flags :
       {std::optional<std::string>{}, std::optional<std::string>{"(\\SEEN)"}}) {
    FakeOptions o;
    o.permanentFlags = flags;
    FakeMailbox other(o);
    other.Add(Msg(4, "", kSource));
    Receiver r = To(other);
    EXPECT_FALSE(r.SetUnread(Context::Background(), Preset("gmail"), "pw", 7, 4, false));
  }
}

// The second field of a ReadState is true for unread. UIDs 1 and 3 are read despite the odd case
// of their flags. The unsolicited FETCH claims \Seen for message 2 but has no UID, so UID 2 must
// stay unread. UID 99 is not on the server and gets no state at all.
TEST(ImapReceiver, ReadStatePassWalksBatchesAndComparesFlagsIgnoringCase) {
  FakeOptions options;
  options.unsolicited = "* 2 FETCH (FLAGS (\\Seen))\r\n";
  FakeMailbox server(options);
  server.Add(Msg(1, "\\SEEN", kSource));
  server.Add(Msg(2, "", kSource));
  server.Add(Msg(3, "\\seen \\Flagged", kSource));
  Receiver receiver = To(server);
  std::vector<std::vector<std::uint32_t>> pages{{1, 2}, {3, 99}, {}};
  // Counts the batches asked for. The empty third page ends the walk; a fourth request would make
  // at() throw.
  std::size_t next = 0;
  std::vector<accounts::ReadState> saved;
  Error err =
      receiver.SyncReadStates(Context::Background(), Preset("gmail"), "pw",
                              {[&](std::uint32_t validity) -> Result<std::vector<std::uint32_t>> {
                                 EXPECT_EQ(validity, 7u);
                                 return pages.at(next++);
                               },
                               [&](std::uint32_t, const std::vector<accounts::ReadState>& states) {
                                 saved.insert(saved.end(), states.begin(), states.end());
                                 return Error{};
                               }});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(next, 3u);
  // Sorted by UID so that the comparison does not depend on the order in which states were saved.
  std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.UID < b.UID; });
  EXPECT_EQ(saved, (std::vector<accounts::ReadState>{{1, false}, {2, true}, {3, false}}));
}

// Each batch breaks one rule: 101 UIDs are too many, 4 appears twice, and 0 is not a valid UID.
// The check has to come before the UIDs are put into a command, so the mailbox can stay empty.
TEST(ImapReceiver, BadReadStateBatchesAreRefusedBeforeAnyFetch) {
  FakeMailbox server;
  Receiver receiver = To(server);
  std::vector<std::uint32_t> tooMany(101);
  for (std::uint32_t i = 0; i < 101; ++i) tooMany[i] = i + 1;
  for (const auto& batch :
       {tooMany, std::vector<std::uint32_t>{4, 4}, std::vector<std::uint32_t>{0}}) {
    Error err = receiver.SyncReadStates(
        Context::Background(), Preset("gmail"), "pw",
        {[&](std::uint32_t) -> Result<std::vector<std::uint32_t>> { return batch; },
         [](std::uint32_t, const std::vector<accounts::ReadState>&) { return Error{}; }});
    EXPECT_TRUE(err.Is(kAccountInvalid)) << err.Text();
  }
  EXPECT_FALSE(server.Sent("UID FETCH"));
}

TEST(ImapReceiver, CancellingDuringABodyClosesTheConnection) {
  FakeOptions options;
  // Zero differs from unset: the fake stops before the first body byte, which leaves the receiver
  // waiting in the middle of the literal.
  options.stallBodyAfter = 0;
  FakeMailbox server(options);
  // The literal of 5000000 bytes is above the announced 100 but below the 8 MiB limit, so the run
  // is not ended as oversize before the cancellation arrives.
  server.Add(Msg(1, "", kSource, 100, 5000000));
  Receiver receiver = To(server);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Copies cancel into the lambda under its own name instead of capturing the structured binding
  // by reference.
  std::thread canceller([&, cancel = cancel] {
    while (!server.Sent("UID FETCH 1 (UID BODY")) std::this_thread::sleep_for(5ms);
    // The command is recorded before the receiver has begun to wait for the body, so this short
    // pause lets it get there.
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  RunResult run = Receive(receiver, Preset("gmail"), Cursor{}, ctx);
  canceller.join();
  // The caller's cancellation keeps its own error and is not reported as a failed connection,
  // although the connection is closed.
  EXPECT_TRUE(run.outcome.Err.Is(Canceled)) << run.outcome.Err.Text();
  EXPECT_TRUE(run.delivered.empty());
  // The server notices the close in its own time, so this polls for up to 200 * 10 ms, or two
  // seconds, before checking.
  for (int i = 0; i < 200 && !server.SawCloseDuringBody(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.SawCloseDuringBody());
}

// What a read-state pass did against the store's side.
struct PassLog {
  std::vector<accounts::ReadState> saved;
  std::vector<std::uint64_t> marks;
  int pages = 0;
};

// Builds a pass with a one-page store: the first request returns the stored UIDs and later ones an
// empty list, which ends the walk. The log is held by reference and must outlive the pass, while
// the UIDs and the known mark are copied.
accounts::ReadStateReceiver::Pass LoggedPass(PassLog& log, std::vector<std::uint32_t> stored,
                                             std::uint64_t known) {
  accounts::ReadStateReceiver::Pass pass;
  pass.localUIDs = [&log, stored](std::uint32_t) -> Result<std::vector<std::uint32_t>> {
    return log.pages++ == 0 ? stored : std::vector<std::uint32_t>{};
  };
  pass.saveStates = [&log](std::uint32_t, const std::vector<accounts::ReadState>& states) {
    log.saved.insert(log.saved.end(), states.begin(), states.end());
    return Error{};
  };
  // The mark kept from an earlier pass; 0 stands for none.
  pass.knownModSeq = [known](std::uint32_t) -> Result<std::uint64_t> { return known; };
  pass.saveModSeq = [&log](std::uint32_t, std::uint64_t modseq) {
    log.marks.push_back(modseq);
    return Error{};
  };
  return pass;
}

// The pass is started from inside the last callback, while the run's connection is still open,
// hence the single connection counted. By then both messages have been delivered, so a store could
// already hold the UIDs that the pass compares.
TEST(ImapReceiver, TheReadStatePassAfterARunUsesTheRunsConnection) {
  FakeMailbox server;
  server.Add(Msg(1, "\\Seen", kSource));
  server.Add(Msg(2, "", kSource));
  Receiver receiver = To(server);
  PassLog log;
  int after = 0;
  std::size_t deliveredBeforePass = 0;
  std::vector<Incoming> delivered;
  auto outcome = receiver.Receive(
      Context::Background(), Preset("gmail"), "secret-pass", Cursor{},
      [&](Incoming& in) {
        delivered.push_back(in);
        return Error{};
      },
      [] { return Error{}; },
      [&](const accounts::MailReceiver::PassOnRun& runPass) {
        ++after;
        deliveredBeforePass = delivered.size();
        return runPass(LoggedPass(log, {1, 2}, 0));
      });
  ASSERT_FALSE(outcome.Err) << outcome.Err.Text();
  EXPECT_EQ(after, 1);
  EXPECT_EQ(deliveredBeforePass, 2u);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(log.saved, (std::vector<accounts::ReadState>{{1, false}, {2, true}}));

  // A run that fails offers no pass, and its error stays its own.
  const Code refused{"TEST_COMMIT_REFUSED"};
  // Reset, because the first run has already called the hook once and only a call from the failing
  // run should count.
  after = 0;
  outcome = receiver.Receive(
      Context::Background(), Preset("gmail"), "secret-pass", Cursor{},
      [](Incoming&) { return Error{}; }, [&] { return Error(refused); },
      [&](const accounts::MailReceiver::PassOnRun&) {
        ++after;
        return Error{};
      });
  EXPECT_TRUE(outcome.Err.Is(refused));
  EXPECT_EQ(after, 0);
}

TEST(ImapReceiver, ReadStatePassFollowsTheServersModificationSequence) {
  struct Case {
    const char* name;
    std::string openLines;
    std::uint64_t known;
    bool changedSince;  // only the changes were asked for
    bool walked;        // every stored UID was asked for
    std::vector<std::uint64_t> marks;
  };
  // The server's mark is 90. A known 90 means no change, so nothing is fetched or saved. A known
  // 50 is behind, so only changes since 50 are asked for. A known 0 gives no starting point, and
  // 120 is above the server's mark and cannot be trusted, so both walk all stored UIDs and then
  // save 90. NOMODSEQ also walks and saves 0, so the old 50 is not used again.
  const std::vector<Case> cases = {
      {"unchanged", "* OK [HIGHESTMODSEQ 90] m\r\n", 90, false, false, {}},
      {"changed", "* OK [HIGHESTMODSEQ 90] m\r\n", 50, true, false, {90}},
      {"no mark yet", "* OK [HIGHESTMODSEQ 90] m\r\n", 0, false, true, {90}},
      {"server went below", "* OK [HIGHESTMODSEQ 90] m\r\n", 120, false, true, {90}},
      {"NOMODSEQ forgets the mark", "* OK [NOMODSEQ] none\r\n", 50, false, true, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOptions options;
    options.capabilities = "IMAP4rev1 CONDSTORE";
    options.openLines = c.openLines;
    // Only the CHANGEDSINCE request is answered here; false leaves the other commands to the fake.
    // The closed flag is untouched, so the connection stays open. The sequence 80 for UID 2 lies
    // between the known 50 and the server's 90, as a real change would.
    options.answer = [](testsupport::ScriptedPeer& peer, const std::string& tag,
                        const std::string& command, bool&) {
      if (command.find("CHANGEDSINCE") == std::string::npos) return false;
      return peer.Send("* 2 FETCH (UID 2 FLAGS (\\Seen) MODSEQ (80))\r\n" + tag + " OK done\r\n");
    };
    FakeMailbox server(options);
    server.Add(Msg(1, "", kSource));
    server.Add(Msg(2, "\\Seen", kSource));
    Receiver receiver = To(server);
    PassLog log;
    Error err = receiver.SyncReadStates(Context::Background(), Preset("gmail"), "pw",
                                        LoggedPass(log, {1, 2}, c.known));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(server.Sent("EXAMINE \"INBOX\" (CONDSTORE)"));
    // The value 50 is fixed because only the "changed" case should ask this way. The NOMODSEQ case
    // also knows 50 and must not.
    EXPECT_EQ(server.Sent("UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 50)"), c.changedSince);
    EXPECT_EQ(server.Sent("UID FETCH 1,2 (UID FLAGS)"), c.walked);
    // UID 1 is missing because the server did not report it as changed; its stored state is left
    // as it was.
    if (c.changedSince) EXPECT_EQ(log.saved, (std::vector<accounts::ReadState>{{2, false}}));
    if (c.walked) {
      EXPECT_EQ(log.saved, (std::vector<accounts::ReadState>{{1, true}, {2, false}}));
    }
    EXPECT_EQ(log.marks, c.marks);
  }
}

}  // namespace
}  // namespace quorvel::imap
