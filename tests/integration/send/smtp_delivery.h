// Deliveries of a custom account whose outgoing server is a loopback test
// peer, with the combined custom secret, for the SMTP sender's tests.
#pragma once

#include <string>

#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/smtp/sender.h"
#include "modules/accounts/json.h"
#include "modules/outgoing/records.h"

namespace quorvel::smtp::testing {

// Builds the delivery in memory, with no store behind it. The draft looks as it does once claimed
// for sending: its state is "sending" and its Message-ID is already fixed.
inline outgoing::Delivery CustomDelivery(int port, std::string security, std::string username) {
  outgoing::Delivery delivery;
  delivery.Account.ID = "0b6a1f5e-7c1d-4a7e-9d55-3f0a8e2b4c61";
  delivery.Account.Provider = "custom";
  delivery.Account.Name = "Alice";
  delivery.Account.Email = "alice@example.org";
  accounts::CustomConfig config;
  config.Protocol = "imap";
  // The username is copied here and moved on the next line; in the reverse order the incoming side
  // would read a moved-from string.
  config.Incoming = {"localhost", 993, "tls", username};
  config.Outgoing = {"localhost", port, std::move(security), std::move(username)};
  delivery.Custom = config;
  delivery.Draft.ID = "draft-5f0e2d1c-3b4a-4c5d-8e6f-708192a3b4c5";
  delivery.Draft.AccountID = delivery.Account.ID;
  delivery.Draft.Revision = 2;
  delivery.Draft.To = "bob@example.com";
  delivery.Draft.Subject = "Hello";
  delivery.Draft.Body = "Hi Bob";
  delivery.Draft.State = "sending";
  delivery.Draft.MessageID = "<5f0e2d1c3b4a4c5d8e6f708192a3b4c5@quorvel.local>";
  return delivery;
}

// Both halves of the pair hold the same password, so their order does not matter here.
inline std::string CustomSecret(const std::string& password) {
  return accounts::EncodeCustomPasswords(password, password);
}

// A test can pass its own dial to redirect the connection; custom deliveries name their server
// themselves, so Hosts keeps its defaults.
inline Sender NewSender(Dial dial = dialServer) {
  return Sender(Hosts{}, std::make_shared<mime::AddressListParser>(), std::move(dial));
}

}  // namespace quorvel::smtp::testing
