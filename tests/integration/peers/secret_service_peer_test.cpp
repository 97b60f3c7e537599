/*
 * Stores one secret in a started peer's default collection through libsecret, reads it back by the
 * same attribute, and checks that an attribute never stored gives neither a secret nor an error.
 */
#include "support/secret_service_peer.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

namespace quorvel::testsupport {
namespace {

const SecretSchema* TestSchema() {
  // The schema is static because callers keep using the returned pointer. The zeroed attribute
  // slots after the first end the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.quorvel.PeerTest";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

TEST(SecretServicePeer, StoresAndFindsASecretInTheUnlockedLoginCollection) {
  auto peer = SecretServicePeer::Start();
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_sync(TestSchema(), SECRET_COLLECTION_DEFAULT, "label", "s3cret value",
                                 nullptr, &error, "target", "Quorvel/IMAP/peer-test", nullptr);
  ASSERT_TRUE(stored) << (error ? error->message : "");
  gchar* found = secret_password_lookup_sync(TestSchema(), nullptr, &error, "target",
                                             "Quorvel/IMAP/peer-test", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), "s3cret value");
  // The checks on the value use EXPECT, so a mismatch still reaches this release of the libsecret
  // string.
  secret_password_free(found);

  gchar* missing = secret_password_lookup_sync(TestSchema(), nullptr, &error, "target",
                                               "Quorvel/IMAP/absent", nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace quorvel::testsupport
