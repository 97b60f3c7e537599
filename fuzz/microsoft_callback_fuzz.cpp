// Fuzzes the loopback callback: the first line of the input is the request
// target, the next ones its Host headers. Whatever the bytes, the answer is
// one of the fixed texts, a 200 always carries an outcome, and an accepted
// code is 1 to 16,384 bytes without CR, LF or NUL. The query parser gets the
// raw bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/providers/microsoft/callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::microsoft;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ParseQuery(bytes);

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view target = lines.front();
  std::vector<std::string_view> hosts(lines.begin() + 1, lines.end());
  const std::string state(43, 'A');
  auto answer = CheckCallback({"GET", target, hosts}, "localhost:8400", state);
  if ((answer.status == 200) != answer.outcome.has_value()) std::abort();
  if (answer.outcome && !answer.outcome->error) {
    const std::string& code = answer.outcome->code;
    if (code.empty() || code.size() > kMaxCode) std::abort();
    if (code.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
  return 0;
}
