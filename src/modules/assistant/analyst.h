// Analyses of stored messages: the cached one for the current input and
// configuration, or a fresh one streamed from the provider, checked, with the
// disabled parts blanked, and cached unless its operation ended meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/context.h"
#include "core/result.h"
#include "modules/assistant/analysis.h"
#include "modules/assistant/interfaces.h"
#include "modules/assistant/records.h"
#include "modules/assistant/service.h"

namespace quorvel::assistant {

class Analyst {
 public:
  using PartialHandler = Provider::PartialHandler;

  Analyst(std::shared_ptr<Service> config, std::shared_ptr<AnalysisRepository> repository,
          std::shared_ptr<Provider> provider);

  // None when the message has no analysis for its current fingerprint.
  Result<std::optional<Analysis>> Cached(const Context& ctx, const AnalyzeRequest& request);
  // Checks the configuration and the message before any network call.
  Result<Analysis> Analyze(const Context& ctx, const AnalyzeRequest& request,
                           const PartialHandler& onPartial);

 private:
  // The request's message read and made into the input under `config`.
  Result<Prepared> prepare(const Context& ctx, const AnalyzeRequest& request, const Config& config);

  // Both read the configuration through the service's one reading of the
  // stored row (Settings and credentials normalise it the same way), so a
  // fresh analysis is cached under the fingerprint Cached looks for.
  std::shared_ptr<Service> config_;
  std::shared_ptr<AnalysisRepository> repository_;
  std::shared_ptr<Provider> provider_;
};

}  // namespace quorvel::assistant
