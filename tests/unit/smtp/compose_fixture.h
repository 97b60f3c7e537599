// A sendable Delivery for the composition and SMTP tests: a claimed draft of
// a plain account with one recipient, changed by each test as it needs.
#pragma once

#include <string>

#include "modules/outgoing/records.h"

namespace quorvel::smtp::testing {

inline outgoing::Delivery NewDelivery() {
  outgoing::Delivery delivery;
  delivery.Account.ID = "0b6a1f5e-7c1d-4a7e-9d55-3f0a8e2b4c61";
  delivery.Account.Provider = "custom";
  delivery.Account.Name = "Alice";
  delivery.Account.Email = "alice@example.org";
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

}  // namespace quorvel::smtp::testing
