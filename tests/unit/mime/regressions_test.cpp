// Inputs that once crashed a reader of received mail, kept in
// fixtures/mime/regressions/<reader>/: each reader must take its inputs again
// without throwing (the sanitizers watch the memory they touch).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "adapters/mime/addresses.h"
#include "adapters/mime/date.h"
#include "adapters/mime/encoded_words.h"
#include "adapters/mime/headers.h"
#include "adapters/mime/html_text.h"
#include "adapters/mime/params.h"
#include "adapters/mime/parse.h"

namespace quorvel::mime {
namespace {

namespace fs = std::filesystem;

using Reader = std::function<void(std::string_view)>;

// Maps a fixture folder's name to the reader its files go through. The map is built on the first
// call and kept, so the reference and its iterators stay valid for the whole run. The mime entry
// sends the same bytes through five functions, and results are cast to void because a throw or a
// memory error is what counts as failure.
const std::map<std::string, Reader>& Readers() {
  static const std::map<std::string, Reader> readers = {
      {"mime",
       [](std::string_view raw) {
         (void)parseMIME(raw);
         (void)ParseRawMessage(raw);
         (void)ParseRawFiles(raw);
         (void)replyHeaders(raw);
         (void)headerRecipients(raw, {});
       }},
      {"html", [](std::string_view raw) { (void)htmlText(raw); }},
      {"params", [](std::string_view raw) { (void)ParseParams(raw); }},
      {"addresses", [](std::string_view raw) { (void)ParseAddressList(raw); }},
      {"date", [](std::string_view raw) { (void)ParseDate(raw); }},
      {"encoded_words", [](std::string_view raw) { (void)DecodeHeader(raw); }},
  };
  return readers;
}

// Binary mode keeps line endings and control bytes as stored. The braces pick the string's
// iterator-range constructor.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Regressions, EveryKeptInputIsReadAgain) {
  const fs::path root = fs::path(QUORVEL_FIXTURES_DIR) / "mime" / "regressions";
  // Counted so that a run over empty folders fails instead of passing without reading a file.
  std::size_t inputs = 0;
  for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
    std::string name = folder.path().filename().string();
    auto reader = Readers().find(name);
    // A new folder needs its entry in Readers() first. This stops the test, because the iterator
    // is dereferenced below.
    ASSERT_NE(reader, Readers().end()) << "no reader for " << folder.path();
    std::vector<fs::path> files;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      files.push_back(file.path());
    }
    // Directory iteration has no defined order; sorting keeps the order of failures the same
    // between runs.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string raw = ReadAll(file);
      // A throw is reported with its file and the loop goes on to the next one.
      EXPECT_NO_THROW(reader->second(raw)) << file;
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace quorvel::mime
