/*
 * Exposes the relay service to the page as Login, Import and Release. Each call opens its own
 * deadline, passes the ready gate, calls the service and stores either data or a failure record,
 * which an EnvelopeOf overload turns into JSON text. Register adds the decoding of arguments and a
 * fallback that answers in the same shape as the method it stands for.
 */
#include "bridge/quorvel.h"

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/unavailable.h"
#include "core/codes.h"
#include "core/json.h"
#include "core/json_detail.h"

namespace quorvel::bridge {

std::string EnvelopeOf(const QuorvelCatalogResult& result) {
  return EnvelopeText(json::Encode(result.Data), result.Error);
}

// Missing data is written as null, which the page can tell apart from an empty list of items.
std::string EnvelopeOf(const QuorvelImportResult& result) {
  return EnvelopeText(result.Data ? json::Encode(*result.Data) : "null", result.Error);
}

// There is no data field here, only the error.
std::string EnvelopeOf(const QuorvelOperationResult& result) {
  Json envelope = Json::object();
  envelope["error"] = FailureJson(result.Error);
  return Dump(envelope);
}

Quorvel::Quorvel(Context app) : service_(std::move(app), Error(kAccountServiceUnavailable)) {}

void Quorvel::Ready(std::shared_ptr<relay::Service> service) {
  service_.Ready(std::move(service));
}

// The limit includes the wait at the gate, so a login made during start-up has less time left for
// the relay.
QuorvelCatalogResult Quorvel::Login(const relay::LoginRequest& request) {
  QuorvelCatalogResult result;
  auto [ctx, cancel] = service_.Deadline(kLoginLimit);
  auto service = service_.Enter(ctx);
  if (!service) {
    result.Error = accounts::FailureOf(service.error());
  } else if (auto catalog = (*service)->Login(ctx, request)) {
    result.Data = std::move(*catalog);
  } else {
    // catalog was declared in the condition above and is still in scope here, holding the error.
    result.Error = accounts::FailureOf(catalog.error());
  }
  cancel();
  return result;
}

QuorvelImportResult Quorvel::Import(const relay::ImportRequest& request) {
  QuorvelImportResult result;
  auto [ctx, cancel] = service_.Deadline(kImportLimit);
  auto service = service_.Enter(ctx);
  if (!service) {
    result.Error = accounts::FailureOf(service.error());
  } else {
    relay::ImportOutcome outcome = (*service)->Import(ctx, request);
    // Three cases: no error and no items gives an empty list, an error with no items leaves the
    // data null, and an error after 3 items returns those 3 beside the error.
    if (!outcome.Error || !outcome.Items.empty()) result.Data = std::move(outcome.Items);
    result.Error = accounts::FailureOf(outcome.Error);
  }
  cancel();
  return result;
}

QuorvelOperationResult Quorvel::Release(const std::string& connectionID) {
  QuorvelOperationResult result;
  auto [ctx, cancel] = service_.Deadline(kReleaseLimit);
  auto service = service_.Enter(ctx);
  // Both arms give an error, so a closed gate and a failed release take the same path into the
  // result.
  result.Error =
      accounts::FailureOf(service ? (*service)->Release(ctx, connectionID) : service.error());
  cancel();
  return result;
}

// Arguments are decoded before the method runs, so a malformed one is answered as invalid without
// waiting for the gate.
void Quorvel::Register(DispatchTable& table) {
  table.Register(
      "Quorvel", "Login",
      [this](const Json& args) {
        relay::LoginRequest request;
        if (DecodeArgument(args, 0, request)) {
          return EnvelopeOf(QuorvelCatalogResult{{}, accounts::FailureOf(kAccountInvalid)});
        }
        return EnvelopeOf(Login(request));
      },
      [](const Error& err) {
        return EnvelopeOf(QuorvelCatalogResult{{}, accounts::FailureOf(err)});
      });
  table.Register(
      "Quorvel", "Import",
      [this](const Json& args) {
        relay::ImportRequest request;
        if (DecodeArgument(args, 0, request)) {
          return EnvelopeOf(QuorvelImportResult{{}, accounts::FailureOf(kAccountInvalid)});
        }
        return EnvelopeOf(Import(request));
      },
      [](const Error& err) {
        return EnvelopeOf(QuorvelImportResult{{}, accounts::FailureOf(err)});
      });
  table.Register(
      "Quorvel", "Release",
      [this](const Json& args) {
        std::string id;
        if (DecodeArgument(args, 0, id)) {
          return EnvelopeOf(QuorvelOperationResult{accounts::FailureOf(kAccountInvalid)});
        }
        return EnvelopeOf(Release(id));
      },
      [](const Error& err) {
        return EnvelopeOf(QuorvelOperationResult{accounts::FailureOf(err)});
      });
}

}  // namespace quorvel::bridge
