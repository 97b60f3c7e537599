// A relay service as start-up builds it, against the test relay: the real
// relay client, device sessions in protected files under a keyring of the
// test process, and (for imports) a store and an account service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "adapters/credentials/oauth_store.h"
#include "adapters/relay/client.h"
#include "adapters/relay/session_store.h"
#include "modules/relay/service.h"
#include "support/relay_peer.h"
#include "support/secret_service_peer.h"

namespace quorvel::relay {

inline const Config kTestConfig{"qvdat_", "qvdrt_"};
inline constexpr const char* kOwner = "owner@example.com";
inline constexpr const char* kPassword = "correct horse";

class RelayRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }

  void SetUp() override {
    data = keyring->dir() /
           ("data-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(data);
    auto secrets = std::make_shared<credentials::SecretService>();
    files = std::make_shared<credentials::OAuthStore>(
        std::make_shared<credentials::DataProtection>(secrets), (data / "quorvel").string());
    peer_ = std::make_unique<testsupport::RelayPeer>();
    userID = peer_->AddUser(kOwner, kPassword);
  }

  testsupport::RelayPeer& peer() { return *peer_; }

  // The service over what the test has set up; built again on each call.
  Service& service(Dependencies deps = {}) {
    deps.api = std::make_shared<relayclient::Client>();
    deps.sessions = std::make_shared<relayclient::SessionStore>(files);
    deps.config = kTestConfig;
    service_ = std::make_unique<Service>(std::move(deps));
    return *service_;
  }

  LoginRequest Login() const {
    LoginRequest request;
    request.Origin = peer_->Origin() + "/api/";
    request.Email = kOwner;
    request.Password = kPassword;
    return request;
  }

  static inline testsupport::SecretServicePeer* keyring = nullptr;
  std::filesystem::path data;
  std::shared_ptr<credentials::OAuthStore> files;
  std::string userID;
  Context ctx = Context::Background();

 private:
  std::unique_ptr<testsupport::RelayPeer> peer_;
  std::unique_ptr<Service> service_;
};

}  // namespace quorvel::relay
