// The names the test authority answers to, shared with the test build of the
// program that reaches it.
#pragma once

namespace quorvel::testsupport {

// The client identifier the authority expects, and the host it stands for.
inline constexpr char kTestClientID[] = "3f6d2b1a-9c8e-4d7f-b6a5-0e1f2a3b4c5d";
inline constexpr char kTestAuthorityHost[] = "login.example.com";

}  // namespace quorvel::testsupport
