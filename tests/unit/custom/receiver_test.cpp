// The composite's choices that need no server: which side a call goes to,
// a preset provider's check that never reaches SMTP, and POP3 read-state
// passes that make no traffic at all. Every dial is counted and refused.
#include "adapters/providers/custom/receiver.h"

#include <gtest/gtest.h>

#include <atomic>

#include "adapters/mime/address_list_parser.h"
#include "core/codes.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/json.h"

namespace quorvel::custom {
namespace {

// Counts connection attempts per protocol. The dial functions made by Composite hold a reference
// to this object, so it must outlive the receiver; the tests declare it first, and locals are
// destroyed in reverse order. Atomic counters stay correct even if a dial runs on another thread.
struct Dials {
  std::atomic<int> imap{0}, pop{0}, smtp{0};
};

// Wires a real Receiver from IMAP, POP3 and SMTP parts that differ from normal use in their dial
// functions, so the counters alone tell a test which side was tried. The IMAP part takes two dial
// functions that share one counter: it shows that IMAP was tried, not by which route.
std::shared_ptr<Receiver> Composite(Dials& dials) {
  auto imap = std::make_shared<imap::Receiver>(
      [&dials](const Context&, std::string_view) -> Result<std::unique_ptr<net::Connection>> {
        ++dials.imap;
        return kConnectionFailed;
      },
      [&dials](const Context&,
               const accounts::ServerEndpoint&) -> Result<std::unique_ptr<net::Connection>> {
        ++dials.imap;
        return kConnectionFailed;
      });
  pop3::Options options;
  options.dial = [&dials](
                     const Context&,
                     const accounts::ServerEndpoint&) -> Result<std::unique_ptr<net::Connection>> {
    ++dials.pop;
    return kConnectionFailed;
  };
  auto pop = std::make_shared<pop3::Receiver>(nullptr, options);
  auto sender = std::make_shared<smtp::Sender>(
      smtp::Hosts{}, std::make_shared<mime::AddressListParser>(),
      [&dials](const Context&, const smtp::Endpoint&) -> Result<std::unique_ptr<net::Connection>> {
        ++dials.smtp;
        return kConnectionFailed;
      });
  return std::make_shared<Receiver>(imap, pop, sender);
}

// Only the protocol string varies, so a difference between two results comes from that string. The
// incoming port stays 995 for "imap" as well, which does not matter here because the dial
// functions ignore the endpoint they are given.
accounts::Profile Custom(const std::string& protocol) {
  accounts::Profile profile;
  profile.Provider = "custom";
  profile.Email = "me@example.org";
  profile.Host = "mail.example.org";
  profile.ID = "4a3b2c1d-0e9f-4a8b-9c7d-6e5f4a3b2c1d";
  profile.Custom = accounts::CustomConfig{"Work",
                                          protocol,
                                          {"mail.example.org", 995, "tls", "me"},
                                          {"smtp.example.org", 465, "tls", "me"}};
  return profile;
}

// Gives an empty string when the error holds no CustomFailure, so comparing with "" checks that an
// error was not turned into a custom failure.
std::string CustomCode(const Error& err) {
  const auto* failure = err.As<accounts::CustomFailure>();
  return failure ? failure->code() : "";
}

TEST(CustomReceiver, CallsGoToPOP3ExactlyForProtocolPOP3) {
  EXPECT_TRUE(UsesPOP3(Custom("pop3")));
  EXPECT_FALSE(UsesPOP3(Custom("imap")));
  // The match is exact, so the upper-case spelling does not select POP3.
  EXPECT_FALSE(UsesPOP3(Custom("POP3")));
  accounts::Profile gmail;
  gmail.Provider = "gmail";
  EXPECT_FALSE(UsesPOP3(gmail));
}

TEST(CustomReceiver, APresetProvidersCheckIsIMAPAloneAndPassesItsErrorUnchanged) {
  Dials dials;
  auto receiver = Composite(dials);
  accounts::Profile gmail;
  gmail.Provider = "gmail";
  gmail.Email = "me@gmail.com";
  gmail.Host = "imap.gmail.com";
  Error err = receiver->Check(Context::Background(), gmail, "abcdefghijklmnop");
  EXPECT_TRUE(err.Is(kConnectionFailed)) << err.Text();
  EXPECT_EQ(CustomCode(err), "");
  // At least one rather than exactly one, which leaves open how often the IMAP side dials before
  // it gives up.
  EXPECT_GE(dials.imap.load(), 1);
  EXPECT_EQ(dials.smtp.load(), 0);
}

TEST(CustomReceiver, AFailedIncomingSideNeverReachesSMTP) {
  const std::string secret = accounts::EncodeCustomPasswords("in-pass", "out-pass");
  for (const char* protocol : {"imap", "pop3"}) {
    // Fresh counters in each round keep the IMAP dials of the first from showing up in the second.
    Dials dials;
    auto receiver = Composite(dials);
    Error err = receiver->Check(Context::Background(), Custom(protocol), secret);
    EXPECT_EQ(CustomCode(err), "CUSTOM_INCOMING_FAILED") << protocol;
    // Compares two booleans, so one line covers both rounds: with "pop3" the right side is false
    // and the IMAP count must be 0, while the next line then needs at least one POP3 dial.
    EXPECT_EQ(dials.imap.load() > 0, std::string(protocol) == "imap");
    EXPECT_EQ(dials.pop.load() > 0, std::string(protocol) == "pop3");
    EXPECT_EQ(dials.smtp.load(), 0) << protocol;
  }
  // A caller that has already given up gets its own end, never a custom failure.
  Dials dials;
  auto receiver = Composite(dials);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling before Check starts means the receiver meets a context that is already finished,
  // and the same profile that gave CUSTOM_INCOMING_FAILED above must now give Canceled.
  cancel();
  Error err = receiver->Check(ctx, Custom("pop3"), secret);
  EXPECT_TRUE(err.Is(Canceled)) << err.Text();
  EXPECT_EQ(dials.smtp.load(), 0);
}

TEST(CustomReceiver, POP3ReadStatePassesMakeNoTraffic) {
  Dials dials;
  auto receiver = Composite(dials);
  const std::string secret = accounts::EncodeCustomPasswords("in-pass", "in-pass");
  // Shared by both callbacks, so one flag shows whether the pass read or saved local state.
  bool asked = false;
  accounts::ReadStateReceiver::Pass pass;
  pass.localUIDs = [&](std::uint32_t) -> Result<std::vector<std::uint32_t>> {
    asked = true;
    return std::vector<std::uint32_t>{};
  };
  pass.saveStates = [&](std::uint32_t, const std::vector<accounts::ReadState>&) -> Error {
    asked = true;
    return {};
  };
  // An Error tests false when it holds no error, so this expects the pass to succeed without doing
  // anything.
  EXPECT_FALSE(receiver->SyncReadStates(Context::Background(), Custom("pop3"), secret, pass));
  EXPECT_FALSE(asked);
  EXPECT_EQ(dials.pop.load() + dials.imap.load() + dials.smtp.load(), 0);

  // Changing a flag always goes to IMAP, which refuses a POP3 configuration.
  Error err = receiver->SetUnread(Context::Background(), Custom("pop3"), secret, 1, 1, false);
  EXPECT_TRUE(err.Is(kAccountInvalid)) << err.Text();
  EXPECT_EQ(dials.pop.load(), 0);
}

}  // namespace
}  // namespace quorvel::custom
