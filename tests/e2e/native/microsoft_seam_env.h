// For the test build of the program only: Microsoft sign-in and mail routed
// to the loopback peers of the end-to-end tests.
//   QUORVEL_TEST_MICROSOFT  "AUTHORITY-PORT,IMAPS-PORT": the test authority
//   (as login.example.com, with the test client) and Dovecot's implicit-TLS
//   port (as outlook.office365.com); TLS still verifies those names.
#pragma once

#include "app/application.h"

namespace quorvel::testsupport {

// Leaves `options` alone when QUORVEL_TEST_MICROSOFT is not set.
void ApplyMicrosoftSeam(app::ApplicationOptions& options);

}  // namespace quorvel::testsupport
