// For the test build of the program only: the image loader's test network
// described by the environment of the end-to-end tests.
//   QUORVEL_TEST_IMAGE_SERVER  "HTTPS-PORT,HTTP-PORT" of the loopback image server
//   QUORVEL_TEST_IMAGE_HOSTS   "name=address,address;name=address"
#pragma once

#include <memory>

#include "adapters/images/network.h"

namespace quorvel::testsupport {

// Null when QUORVEL_TEST_IMAGE_SERVER is not set.
std::shared_ptr<images::Network> ImageNetworkFromEnvironment();

}  // namespace quorvel::testsupport
