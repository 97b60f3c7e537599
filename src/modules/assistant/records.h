// The assistant's configuration records as the page and the store see them:
// the enabled parts of an analysis, the chosen service and model, and the
// requests that save the configuration or try a connection.
#pragma once

#include <string>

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

}  // namespace quorvel::assistant
