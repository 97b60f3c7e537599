/*
 * Serves an analysis from the cache or obtains a new one from the provider. Both paths go through
 * prepare, whose fingerprint is the cache key, so a changed message, language or configuration
 * leads to a miss. Analyze then validates, blanks, stamps and saves, in that order.
 */
#include "modules/assistant/analyst.h"

#include "core/time.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/validation.h"

namespace quorvel::assistant {

Analyst::Analyst(std::shared_ptr<Service> config, std::shared_ptr<AnalysisRepository> repository,
                 std::shared_ptr<Provider> provider)
    : config_(std::move(config)),
      repository_(std::move(repository)),
      provider_(std::move(provider)) {}

Result<Prepared> Analyst::prepare(const Context& ctx, const AnalyzeRequest& request,
                                  const Config& config) {
  if (Error err = CheckRequest(request)) return err;
  Result<mail::Message> message = repository_->Get(ctx, request.Key);
  if (!message) return message.error();
  return Prepare(*message, request.Language, config);
}

Result<std::optional<Analysis>> Analyst::Cached(const Context& ctx, const AnalyzeRequest& request) {
  Result<Config> config = config_->Settings(ctx);
  if (!config) return config.error();
  Result<Prepared> ready = prepare(ctx, request, *config);
  if (!ready) return ready.error();
  return repository_->AIAnalysis(ctx, request.Key, ready->Fingerprint);
}

Result<Analysis> Analyst::Analyze(const Context& ctx, const AnalyzeRequest& request,
                                  const PartialHandler& onPartial) {
  Result<Credentials> creds = config_->credentials(ctx, "");
  if (!creds) return creds.error();
  const Config& config = creds->Config;
  const Features& f = config.Features;
  // With every part turned off there is nothing to ask for, so this ends before the message is
  // read.
  if (!ValidModel(config.Model) || !(f.Summary || f.Highlights || f.Tasks || f.Reply)) {
    return kNotConfigured;
  }
  Result<Prepared> ready = prepare(ctx, request, config);
  if (!ready) return ready.error();
  const bool truncated = ready->Truncated;

  // Stays empty without a listener: a wrapper around an empty onPartial would throw when called.
  PartialHandler forward;
  if (onPartial) {
    // Captures locals by reference, so the provider must not call it after its Analyze has
    // returned.
    forward = [&](Analysis partial) {
      Blank(partial, f);
      partial.Model = config.Model;
      partial.GeneratedAt.clear();
      partial.Truncated = truncated;
      onPartial(std::move(partial));
    };
  }
  Result<Analysis> analysis = provider_->Analyze(ctx, creds->Key, ready->Input, forward);
  if (!analysis) return analysis.error();
  // Runs before blanking, so an overlong reply fails the analysis even when replies are turned
  // off.
  if (Error err = Validate(*analysis)) return err;
  Blank(*analysis, f);
  analysis->Model = config.Model;
  analysis->Truncated = truncated;
  analysis->GeneratedAt = FormatRFC3339(Now());
  // A cancelled or late operation keeps nothing.
  if (Error err = ctx.Err()) return err;
  // A failed save fails the call, and the finished analysis is not returned.
  if (Error err = repository_->SaveAIAnalysis(ctx, request.Key, ready->Fingerprint, *analysis)) {
    return err;
  }
  return analysis;
}

}  // namespace quorvel::assistant
