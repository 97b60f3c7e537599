// Which URLs the sign-in hands to the browser, and how each shell gets them:
// the window's default browser, or "shell:open-url" to the page over the
// HTTP bridge.
#include "app/microsoft_browser.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::app {
namespace {

// The host must match as a whole: a longer name that merely begins with it is refused, and so is
// one placed before '@', where the real host is evil.example. Plain http, a URL with no path, a
// space and a file URL are refused too.
TEST(MicrosoftBrowser, OnlyTheAuthorityOverHTTPS) {
  microsoft::Config config;
  config.authorityHost = "login.example.com";
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://login.example.com/common/oauth2/v2.0/authorize?client_id=x", true},
      {"http://login.example.com/common/oauth2/v2.0/authorize", false},
      {"https://login.example.com.evil.example/common", false},
      {"https://login.example.com@evil.example/", false},
      {"https://login.example.com", false},
      {"https://login.example.com/a b", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuthorizationURL(config, c.url), c.opened) << c.url;
  }
}

// The desktop facilities the opener uses; dialogs are never reached.
class RecordingDesktop : public shell::Desktop {
 public:
  explicit RecordingDesktop(bool window) : window_(window) {}
  void Emit(std::string_view name, std::string_view payload) override {
    // Name and payload are joined by one space, so a single string comparison covers both.
    events.emplace_back(std::string(name) + " " + std::string(payload));
  }
  Error OpenURL(const std::string& url) override {
    // This answer stands for a shell without a browser of its own and is what sends the opener to
    // the page event instead.
    if (!window_) return shell::kUnsupported;
    opened.push_back(url);
    return {};
  }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }

  std::vector<std::string> events, opened;

 private:
  bool window_;
};

TEST(MicrosoftBrowser, EachShell) {
  microsoft::Config config;
  // Built from the default authority host, so the test keeps working if that default changes.
  const std::string url = "https://" + config.authorityHost + "/common/oauth2/v2.0/authorize?a=1";
  RecordingDesktop window(true);
  BrowserOpener(&window, config)(url);
  // Another host: the list below must still hold only the first URL, and no event may be sent in
  // its place.
  BrowserOpener(&window, config)("https://evil.example.com/");
  EXPECT_EQ(window.opened, std::vector<std::string>{url});
  EXPECT_TRUE(window.events.empty());

  RecordingDesktop served(false);
  BrowserOpener(&served, config)(url);
  // The exact text matters here, as the page receives the URL inside a JSON object.
  EXPECT_EQ(served.events, std::vector<std::string>{"shell:open-url {\"url\":\"" + url + "\"}"});

  // With no desktop there is nothing to record; the call only has to return normally.
  BrowserOpener(nullptr, config)(url);
}

}  // namespace
}  // namespace quorvel::app
