/*
 * Checks which link texts OpenableURL accepts, by running a table of URLs through it and comparing
 * the yes or no answers.
 */
#include "shell/desktop.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

TEST(OpenableURL, OnlyWebAndMailLinks) {
  struct Case {
    const char* name;
    const char* url;
    bool openable;
  } cases[] = {
      {"https link", "https://example.com/a?b#c", true},
      {"http link in capitals", "HTTP://EXAMPLE.COM", true},
      {"mailto", "mailto:someone@example.com", true},
      {"bare mailto", "mailto:", false},
      {"javascript", "javascript:alert(1)", false},
      {"file", "file:///etc/passwd", false},
      {"custom scheme", "quorvel://app/index.html", false},
      {"no host", "https:///path", false},
      {"port only", "https://:443/", false},
      {"space smuggled", "https://example.com/ --arg", false},
      {"newline smuggled", "https://example.com/\n", false},
      {"empty", "", false},
  };
  // The name is streamed into each check because every row fails on this one line. Rows are
  // independent: the call gets nothing but the URL.
  for (const auto& c : cases) EXPECT_EQ(OpenableURL(c.url), c.openable) << c.name;
}

}  // namespace
}  // namespace quorvel::shell
