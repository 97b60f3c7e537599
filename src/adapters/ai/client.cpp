/*
 * Sends chat requests to the configured provider and turns each outcome into one of the
 * assistant's error codes. Check and Analyze both go through Complete, which passes the streamed
 * body line by line into one growing text and accepts it only after a "stop" finish reason.
 * Analyze then decodes that text strictly and Check leniently. Models makes a plain request of its
 * own. Two HTTP clients with equal timeouts but different body limits carry the list and the
 * streams, and the header values, which hold the key, are wiped after each exchange.
 */
#include "adapters/ai/client.h"

#include <algorithm>

#include "adapters/ai/answer.h"
#include "adapters/ai/partial.h"
#include "adapters/ai/prompt.h"
#include "adapters/ai/stream.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/utf8.h"
#include "modules/assistant/analysis.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/validation.h"

namespace quorvel::ai {
namespace {

constexpr std::size_t kMaxModelsBody = 262144;
constexpr std::size_t kMaxModels = 1024;
// The stream carries the text in small JSON chunks: far more bytes than text.
constexpr std::size_t kMaxStreamBody = 64 * 1024 * 1024;
constexpr int kCheckTokens = 32;
constexpr int kAnalysisTokens = 4096;

// No failure: the line handler returns it at the done event to end the transfer early, and
// Complete must tell it from real errors.
constexpr Code kStreamDone{"stream done"};

// The status table of the chat-completion services.
Error statusError(int status) {
  // Only 200 passes. A status without a case of its own, such as 201 or 500, counts as a network
  // error with the number kept in its text.
  switch (status) {
    case 200:
      return {};
    case 400:
    case 404:
    case 422:
      return assistant::kModel;
    case 401:
    case 403:
      return assistant::kAuth;
    case 402:
      return assistant::kBalance;
    case 429:
      return assistant::kRateLimit;
    default:
      return Error::Wrap("HTTP status " + std::to_string(status), assistant::kNetwork);
  }
}

// The caller's own end stays itself; any other transport failure is AI_NETWORK.
Error transportError(const Context& ctx, const Error& err) {
  // The context comes first because its end may be what broke the transfer.
  if (ctx.Err()) return ctx.Err();
  if (err.Is(Canceled) || err.Is(DeadlineExceeded)) return err;
  return Error::Join({assistant::kNetwork, err});
}

struct Target {
  std::string scheme;
  std::string host;  // as in the URL, IPv6 in brackets
  std::uint16_t port = 0;
};

Target parseTarget(std::string_view url) {
  Target t;
  std::size_t sep = url.find("://");
  t.scheme = std::string(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    t.host = std::string(authority.substr(0, colon));
    t.port = static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))));
  } else {
    t.host = std::string(authority);
    t.port = t.scheme == "https" ? 443 : 80;
  }
  return t;
}

void wipeHeaders(http::Request& request) {
  for (http::Header& header : request.headers) Wipe(header.value);
}

// The body always asks for a stream, since Complete reads the answer only as event lines.
std::string chatBody(const assistant::Config& config, const std::string& system,
                     const std::string& user, int maxTokens) {
  json::ArrayWriter messages;
  {
    json::ObjectWriter s;
    s.Field("role", "system").Field("content", system);
    messages.Add(std::move(s));
    json::ObjectWriter u;
    u.Field("role", "user").Field("content", user);
    messages.Add(std::move(u));
  }
  json::ObjectWriter w;
  w.Field("model", config.Model)
      .Field("messages", std::move(messages))
      .Field("max_tokens", maxTokens)
      .Field("stream", true);
  return w.Dump();
}

}  // namespace

// An empty provider means deepseek. Only "custom" uses the configured BaseURL, and its
// normalisation may fail; an unknown name is refused rather than sent to a default.
Result<std::string> BaseFor(const Endpoints& endpoints, const assistant::Config& config) {
  const std::string& p = config.Provider;
  if (p == "deepseek" || p.empty()) return endpoints.DeepSeek;
  if (p == "openai") return endpoints.OpenAI;
  if (p == "gemini") return endpoints.Gemini;
  if (p == "qwen") return endpoints.Qwen;
  if (p == "zhipu") return endpoints.Zhipu;
  if (p == "custom") return assistant::NormalizeBaseURL(config.BaseURL);
  return assistant::kInvalid;
}

// Both clients start from one set of options, so a new timeout or connection option belongs in
// base, before the copies are made.
Client::Client(ClientOptions options) : options_(std::move(options)) {
  http::ClientOptions base;
  base.timeout = options_.Timeout;
  base.headerTimeout = options_.HeaderTimeout;
  base.connectTo = options_.ConnectTo;
  http::ClientOptions models = base;
  models.maxBodyBytes = kMaxModelsBody;
  http::ClientOptions stream = base;
  stream.maxBodyBytes = kMaxStreamBody;
  models_ = std::make_shared<http::Client>(models);
  stream_ = std::make_shared<http::Client>(stream);
}

Result<http::Request> Client::request(std::string_view key, const assistant::Config& config,
                                      std::string_view method, std::string_view path) const {
  Result<std::string> base = BaseFor(options_.Endpoints, config);
  if (!base) return base.error();
  std::string url = *base;
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  Target target = parseTarget(url);
  http::Request req;
  req.method = std::string(method);
  req.url = std::move(url);
  req.headers = {{"Authorization", "Bearer " + std::string(key)},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
  req.proxy = ProxyFor(target.scheme, target.host, options_.Env);
  // localhost must mean this machine, whatever a resolver says.
  if (target.host == "localhost") {
    req.pins.push_back({target.host, target.port, {http::IPAddress::V4(127, 0, 0, 1)}});
  }
  return req;
}

Result<std::vector<std::string>> Client::Models(const Context& ctx, std::string_view key,
                                                const assistant::Config& config) {
  Result<http::Request> req = request(key, config, "GET", "/models");
  if (!req) return req.error();
  Result<http::Response> resp = models_->Do(ctx, *req);
  // Wiped before the result is looked at, so every return below leaves no key in the request.
  wipeHeaders(*req);
  if (!resp) {
    // An oversized list is a bad answer rather than a network fault, unless the context has ended,
    // which transportError then reports.
    if (!ctx.Err() && resp.error().Is(http::kBodyTooLarge)) {
      return Error::Join({assistant::kResponse, resp.error()});
    }
    return transportError(ctx, resp.error());
  }
  if (Error err = statusError(resp->status)) return err;
  std::vector<std::string> ids;
  std::size_t entries = 0;
  auto reader = json::Parse(resp->body, kMaxModelsBody, json::Mode::Lenient);
  if (!reader) return Error::Join({assistant::kResponse, reader.error()});
  reader->Objects("data", [&](json::ObjectReader& model) {
    // Counts entries with unusable ids too, so the limit applies to what the service sent: 1025
    // entries are refused even if one id is valid.
    ++entries;
    std::string id;
    model.Get("id", id);
    if (assistant::ValidModel(id)) ids.push_back(std::move(id));
  });
  if (Error err = reader->Finish()) return Error::Join({assistant::kResponse, err});
  if (entries < 1 || entries > kMaxModels) return assistant::kResponse;
  // unique removes only neighbouring duplicates, so the sort must come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A list that has entries but no valid id is refused like an empty one.
  if (ids.empty()) return assistant::kResponse;
  return ids;
}

// onLine runs inside Do and fills the locals declared here, so they must outlive the transfer. The
// verdict on the text comes only after the stream has ended.
Result<std::string> Client::Complete(const Context& ctx, std::string_view key,
                                     const assistant::Config& config, const std::string& system,
                                     const std::string& user, int maxTokens,
                                     const TextHandler& onText) {
  Result<http::Request> req = request(key, config, "POST", "/chat/completions");
  if (!req) return req.error();
  req->body = chatBody(config, system, user, maxTokens);

  std::string text;
  bool finished = false;
  bool sentPartial = false;
  auto lastPartial = std::chrono::steady_clock::now();
  // Kept outside the HTTP client, so a content fault can be returned as it was raised, whatever
  // error Do ends with.
  Error streamError;  // a fault of the stream's content: AI_RESPONSE

  auto onLine = [&](std::string_view line) -> Error {
    EventLine event = ParseEventLine(line);
    if (event.kind == EventLine::Kind::Ignore) return {};
    if (event.kind == EventLine::Kind::Done) return kStreamDone;
    Result<std::vector<Choice>> choices = DecodeChunk(event.data);
    if (!choices) {
      streamError = Error::Join({assistant::kResponse, choices.error()});
      return streamError;
    }
    for (const Choice& choice : *choices) {
      if (!choice.Content.empty()) {
        text += choice.Content;
        // Checked after the append, so the text may exceed the bound by one choice's content
        // before the stream is refused.
        if (text.size() > kMaxStreamBytes) {
          streamError = Error::Wrap("completion too long", assistant::kResponse);
          return streamError;
        }
        auto now = std::chrono::steady_clock::now();
        // The first text goes out at once, later ones only after the interval. With 50 ms, texts
        // at 0, 20 and 60 ms are sent at 0 and 60; nothing is lost, as each call carries the whole
        // text.
        if (onText && (!sentPartial || now - lastPartial >= options_.PartialInterval)) {
          sentPartial = true;
          lastPartial = now;
          onText(text);
        }
      }
      if (!choice.FinishReason.empty()) {
        // Another reason, such as "length" for a completion cut at the token limit, means the text
        // can't be relied on as complete.
        if (choice.FinishReason != "stop") {
          streamError = Error::Wrap("finish reason " + utf8::Clip(choice.FinishReason, 40),
                                    assistant::kResponse);
          return streamError;
        }
        // Does not end the reading, which goes on to the done event or the end of the body.
        finished = true;
      }
    }
    return {};
  };

  LineReader lines;
  // Refusing the status at the headers keeps an error body from being read as events.
  req->onHeaders = [](const http::Response& head) -> Error { return statusError(head.status); };
  // A chunk may end in the middle of a line, so one LineReader serves them all.
  req->onBody = [&](std::string_view chunk) -> Error { return lines.Feed(chunk, onLine); };
  Result<http::Response> resp = stream_->Do(ctx, *req);
  wipeHeaders(*req);
  if (!resp) {
    const Error& err = resp.error();
    // The order matters: the caller's end first, then faults of the content, then status codes,
    // and only then the general transport error.
    if (ctx.Err()) return ctx.Err();
    if (!streamError && !err.Is(kStreamDone)) {
      // A status refused in onHeaders comes back as its own code.
      for (const Code* code : {&assistant::kModel, &assistant::kAuth, &assistant::kBalance,
                               &assistant::kRateLimit, &assistant::kNetwork}) {
        if (err.Is(*code)) return err;
      }
      return transportError(ctx, err);
    }
    // What gets past this check is kStreamDone, a normal end that the test of finished below still
    // has to judge.
    if (streamError) return streamError;
  } else if (Error err = lines.Finish(onLine); err && !err.Is(kStreamDone)) {
    // Finish may run onLine once more on what is left, so a content fault can first appear here.
    if (streamError) return streamError;
    return transportError(ctx, err);
  }
  // The done event alone is not enough, and a stream without it passes if "stop" and some text
  // arrived.
  if (!finished || text.empty())
    return Error::Wrap("stream ended unfinished", assistant::kResponse);
  // Sent regardless of the interval, so the handler's last text equals the returned one.
  if (onText) onText(text);
  return text;
}

Error Client::Check(const Context& ctx, std::string_view key, const assistant::Config& config) {
  Result<std::string> text = Complete(ctx, key, config, std::string(kCheckPrompt),
                                      std::string(kCheckMessage), kCheckTokens, nullptr);
  if (!text) return text.error();
  auto reader = json::Parse(*text, kMaxStreamBytes, json::Mode::Lenient);
  if (!reader) return Error::Join({assistant::kResponse, reader.error()});
  // Starts false, so an answer without the field does not confirm the connection.
  bool ok = false;
  reader->Get("ok", ok);
  if (Error err = reader->Finish()) return Error::Join({assistant::kResponse, err});
  if (!ok) return Error::Wrap("connection test not confirmed", assistant::kResponse);
  return {};
}

Result<assistant::Analysis> Client::Analyze(const Context& ctx, std::string_view key,
                                            const assistant::Input& input,
                                            const PartialHandler& onPartial) {
  // Stays empty without onPartial, which spares Complete the repeated partial decoding.
  TextHandler onText;
  if (onPartial) {
    // Holds onPartial by reference, which is sound because Complete calls it only before
    // returning.
    onText = [&onPartial](const std::string& text) {
      PartialAnalysis p = DecodePartial(text);
      assistant::Analysis partial;
      partial.Summary = std::move(p.Summary);
      partial.Highlights = std::move(p.Highlights);
      partial.Tasks = std::move(p.Tasks);
      partial.Reply = std::move(p.Reply);
      // Partial results skip the checks of DecodeAnswer; only the returned analysis has passed
      // them.
      onPartial(std::move(partial));
    };
  }
  Result<std::string> text = Complete(ctx, key, input.Config, std::string(kAnalysisPrompt),
                                      assistant::UserMessage(input), kAnalysisTokens, onText);
  if (!text) return text.error();
  return DecodeAnswer(*text);
}

}  // namespace quorvel::ai
