// The chat-completion client of the assistant: the model list and streamed
// completions (bearer key, JSON request, server-sent events) against the
// configured provider's endpoint, on the shared HTTP client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ai/proxy.h"
#include "adapters/http/client.h"
#include "modules/assistant/interfaces.h"

namespace quorvel::ai {

// The built-in providers' base addresses (each an https origin plus the path
// of its compatible API).
struct Endpoints {
  std::string DeepSeek = "https://api.deepseek.com";
  std::string OpenAI = "https://api.openai.com/v1";
  std::string Gemini = "https://generativelanguage.googleapis.com/v1beta/openai";
  std::string Qwen = "https://dashscope.aliyuncs.com/compatible-mode/v1";
  std::string Zhipu = "https://open.bigmodel.cn/api/paas/v4";
};

struct ClientOptions {
  ai::Endpoints Endpoints;
  Environment Env = ProcessEnvironment();
  // The whole exchange, and the wait for the response headers. Tests shorten
  // them; the composition root keeps these.
  std::chrono::milliseconds Timeout{100'000};
  std::chrono::milliseconds HeaderTimeout{30'000};
  // Partial results are handed over at most this often.
  std::chrono::milliseconds PartialInterval{50};
  // Tests only: libcurl connect-to entries (see http::ClientOptions).
  std::vector<std::string> ConnectTo;
};

// One message of a chat request.
struct Message {
  std::string Role;
  std::string Content;
};

// Receives the whole completion text so far.
using TextHandler = std::function<void(const std::string& text)>;

// The base address of `config`'s provider (AI_INVALID for none).
Result<std::string> BaseFor(const Endpoints& endpoints, const assistant::Config& config);

class Client : public assistant::Provider {
 public:
  explicit Client(ClientOptions options = {});

  Result<std::vector<std::string>> Models(const Context& ctx, std::string_view key,
                                          const assistant::Config& config) override;
  Error Check(const Context& ctx, std::string_view key, const assistant::Config& config) override;
  Result<assistant::Analysis> Analyze(const Context& ctx, std::string_view key,
                                      const assistant::Input& input,
                                      const PartialHandler& onPartial) override;

  // A streamed completion of `system` then `user`; the text once the stream
  // finished with "stop". `onText`, when set, sees the text so far at most
  // every PartialInterval and the whole text at the end.
  Result<std::string> Complete(const Context& ctx, std::string_view key,
                               const assistant::Config& config, const std::string& system,
                               const std::string& user, int maxTokens, const TextHandler& onText);

 private:
  Result<http::Request> request(std::string_view key, const assistant::Config& config,
                                std::string_view method, std::string_view path) const;

  ClientOptions options_;
  std::shared_ptr<http::Client> models_;
  std::shared_ptr<http::Client> stream_;
};

}  // namespace quorvel::ai
