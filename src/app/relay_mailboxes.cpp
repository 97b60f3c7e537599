/*
 * Connects the relay's mailbox operations to the relay service and the HTTP client. A caller first
 * gets a bearer from Authorize, then passes it to JSON or Download, which send its origin and
 * token with the request.
 */
#include "app/relay_mailboxes.h"

#include "adapters/mime/address_list_parser.h"
#include "adapters/relay/client.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/relay/failure.h"

namespace quorvel::app {

// Origin and token come from the same session and travel together, so a token is used with the
// origin it was issued for.
Result<relay::Bearer> RelayConnections::Authorize(const Context& ctx,
                                                  std::string_view connectionID) {
  auto session = service_->authorize(ctx, connectionID);
  if (!session) return session.error();
  return relay::Bearer(session->Origin, session->AccessToken);
}

Error RelayConnections::JSON(const Context& ctx, const relay::Bearer& bearer,
                             std::string_view method, std::string_view path,
                             const json::ObjectWriter* body, const relay::AnswerReader* read) {
  return api_->JSON(ctx, bearer.Origin, bearer.AccessToken, method, path, body, read);
}

Result<std::string> RelayConnections::Download(const Context& ctx, const relay::Bearer& bearer,
                                               std::string_view path, std::size_t limit) {
  return api_->Download(ctx, bearer.Origin, bearer.AccessToken, path, limit);
}

// Gives 0 when the error holds no relay failure, so callers can tell it from a status the relay
// reported.
int RelayConnections::FailureStatus(const Error& err) const {
  const auto* failure = err.As<relay::Failure>();
  return failure ? failure->status() : 0;
}

// The connections object shares ownership of the relay service, which therefore lives at least as
// long as the mailboxes using it.
std::shared_ptr<relay::Mailboxes> BuildMailboxes(std::shared_ptr<relay::Service> relay,
                                                 std::shared_ptr<sqlite::Store> store) {
  auto connections =
      std::make_shared<RelayConnections>(std::move(relay), std::make_shared<relayclient::Client>());
  return std::make_shared<relay::Mailboxes>(std::move(store), std::move(connections),
                                            std::make_shared<mime::AddressListParser>());
}

}  // namespace quorvel::app
