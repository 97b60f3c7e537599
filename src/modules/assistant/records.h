// The assistant's configuration records as the page and the store see them:
// the enabled parts of an analysis, the chosen service and model, and the
// requests that save the configuration or try a connection.
#pragma once

#include <string>
#include <vector>

#include "modules/mail/records.h"

namespace quorvel::assistant {

struct Features {
  bool Summary = true;
  bool Highlights = true;
  bool Tasks = true;
  bool Reply = true;
};

struct Config {
  std::string Provider = "deepseek";
  std::string CustomName;
  std::string BaseURL;
  std::string Model;
  assistant::Features Features;
  std::string Style = "balanced";
  bool HasKey = false;
};

// The single row of ai_settings. The key itself lives only in the vault.
struct StoredConfig {
  assistant::Config Config;
  std::string CredentialRef;
};

struct SaveRequest {
  assistant::Config Config;
  std::string APIKey;  // empty keeps the stored key
};

struct ConnectionRequest {
  std::string OperationID;
  std::string Provider;
  std::string CustomName;
  std::string BaseURL;
  std::string Model;
  std::string APIKey;  // empty uses the stored key
};

// One analysis the page asks for: the operation's identifier (for Cancel and
// the stream's event name), the message and the answer's language.
struct AnalyzeRequest {
  std::string OperationID;
  mail::MessageKey Key;
  std::string Language;  // "zh-CN" or "en"
};

// A disabled part is empty. Partial results carry no GeneratedAt.
struct Analysis {
  std::string Summary;
  std::vector<std::string> Highlights;
  std::vector<std::string> Tasks;
  std::string Reply;
  std::string Model;
  std::string GeneratedAt;
  bool Truncated = false;

  bool operator==(const Analysis&) const = default;
};

// What the model is given (and what the fingerprint covers), each text clipped.
struct Input {
  std::string Subject;
  std::string Sender;
  std::string Address;
  std::string ReceivedAt;
  std::string Body;
  std::string Language;
  assistant::Config Config;
};

}  // namespace quorvel::assistant
