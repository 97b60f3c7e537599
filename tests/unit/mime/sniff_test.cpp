/*
 * Checks how received bytes are classified: first the content type guessed from the bytes, then
 * the format and pixel size read from an image header. Both tests run a table of small inputs,
 * with images built by the shared fixtures at a chosen size, and name the failing case in the
 * message. The header test also feeds damaged images, which must give no result.
 */
#include "adapters/mime/sniff.h"

#include <gtest/gtest.h>

#include "adapters/mime/image_header.h"
#include "unit/mime/fixtures.h"

namespace quorvel::mime {
namespace {

using namespace quorvel::mime::testing;

// Text is the fallback, even for empty input, while a control byte such as 0x01 makes the result
// binary. The binary literal is split in two because \x01 followed directly by c and d would be
// read as one longer hex escape.
TEST(Sniff, ContentTypes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"png", PNG(1, 1), "image/png"},
      {"jpeg", JPEG(1, 1), "image/jpeg"},
      {"gif", GIF(1, 1), "image/gif"},
      {"webp", WebPExtended(1, 1), "image/webp"},
      {"bmp", "BM\x00\x00", "image/bmp"},
      {"html after white space", "  \n<HTML><body>", "text/html"},
      {"html comment", "<!-- x -->", "text/html"},
      {"svg is xml", "<?xml version=\"1.0\"?><svg/>", "text/xml"},
      {"bare svg is text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "text/plain"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"zip", "PK\x03\x04rest", "application/zip"},
      {"gzip", "\x1F\x8B\x08\x00", "application/x-gzip"},
      {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain"},
      {"plain text", "hello, world\r\n", "text/plain"},
      {"binary",
       std::string("ab\x01"
                   "cd",
                   5),
       "application/octet-stream"},
      {"empty", "", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.bytes), c.want) << c.name;
}

// The size is reported as the header claims it, up to the largest 32-bit value, so a caller that
// allocates by it has to set its own limit.
TEST(ImageHeader, Dimensions) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
    std::uint32_t width, height;
  } cases[] = {
      {"png", PNG(640, 480), "png", 640, 480},
      {"jpeg", JPEG(1024, 768), "jpeg", 1024, 768},
      {"gif", GIF(320, 200), "gif", 320, 200},
      {"webp extended", WebPExtended(4000, 3000), "webp", 4000, 3000},
      {"huge claimed png", PNG(0xFFFFFFFF, 0xFFFFFFFF), "png", 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    auto h = ReadImageHeader(c.bytes);
    // Stops here on an empty result, since the lines below dereference it.
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(h->format, c.format) << c.name;
    EXPECT_EQ(h->width, c.width) << c.name;
    EXPECT_EQ(h->height, c.height) << c.name;
  }
  // Inputs that end before the size is complete. A PNG keeps width and height in bytes 16 to 23,
  // so a cut to 23 bytes loses the last byte of the height; the final JPEG goes from its start
  // marker straight to its end marker and has no frame.
  for (const std::string& broken :
       {PNG(1, 1).substr(0, 23), JPEG(1, 1).substr(0, 10), std::string("GIF89a\x01"),
        std::string("RIFF....WEBPVP8 "), std::string("\xFF\xD8\xFF\xD9")}) {
    EXPECT_FALSE(ReadImageHeader(broken));
  }
}

}  // namespace
}  // namespace quorvel::mime
