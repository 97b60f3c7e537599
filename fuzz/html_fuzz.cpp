// Fuzzes the HTML readers: the text extraction of HTML bodies and the image
// reference test, both on the HTML5 tokenizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/images/referenced.h"
#include "adapters/mime/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)quorvel::mime::htmlText(html);
  (void)quorvel::images::referenced(html, "https://example.com/a.png");
  return 0;
}
