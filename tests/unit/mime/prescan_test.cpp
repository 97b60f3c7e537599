#include "adapters/mime/prescan.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mime {
namespace {

std::string Parts(const std::string& contentType, const std::string& delimiter, int n) {
  std::string s = "Content-Type: " + contentType + "\r\n\r\n";
  for (int i = 0; i < n; ++i) s += delimiter + "\r\n\r\n";
  return s;
}

TEST(Prescan, BoundsDelimiterLines) {
  struct Case {
    const char* name;
    std::string raw;
    bool within;
  } cases[] = {
      {"ordinary multipart", Parts("multipart/mixed; boundary=x", "--x", 300), true},
      {"at the bound", Parts("multipart/mixed; boundary=x", "--x", kMaxEntities), true},
      {"past the bound", Parts("multipart/mixed; boundary=x", "--x", kMaxEntities + 1), false},
      {"close delimiters count", Parts("multipart/mixed; boundary=x", "--x--", kMaxEntities + 1),
       false},
      {"transport padding",
       Parts("multipart/mixed; boundary=\"x y\"", "--x y \t", kMaxEntities + 1), false},
      {"mixed-case parameter", Parts("multipart/mixed; BoUnDaRy=x", "--x", kMaxEntities + 1),
       false},
      {"rfc2231 boundary",
       Parts("multipart/mixed; boundary*0=x; boundary*1=y", "--xy", kMaxEntities + 1), false},
      {"other dash lines are not delimiters", Parts("multipart/mixed; boundary=x", "-- sig", 5000),
       true},
      {"no multipart at all", Parts("text/plain", "--x", 5000), true},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinEntityBound(c.raw), c.within) << c.name;
}

// The scan compares many offsets at once; the parameter and the delimiter
// lines are found wherever they fall, the very start and end included.
TEST(Prescan, FindsBoundariesAndDelimitersAtEveryOffset) {
  for (std::size_t pad = 0; pad <= 65; ++pad) {
    std::string head = std::string(pad, 'x') + "\nContent-Type: multipart/mixed; BOUNDARY=q\n\n";
    std::string delimiters;
    for (std::size_t i = 0; i <= kMaxEntities; ++i) delimiters += "--q\n";
    EXPECT_FALSE(WithinEntityBound(head + delimiters)) << pad;
    // A delimiter line that starts the input counts like any other.
    EXPECT_FALSE(WithinEntityBound(delimiters + std::string(pad, 'y') + " boundary=q")) << pad;
    EXPECT_TRUE(WithinEntityBound(head + delimiters.substr(4))) << pad;
  }
  EXPECT_TRUE(WithinEntityBound(""));
  EXPECT_TRUE(WithinEntityBound("boundar"));
  EXPECT_TRUE(WithinEntityBound("b"));
}

// Far more dash lines than the scan keeps: they are counted all the same,
// those before the declaration too.
TEST(Prescan, CountsDelimitersAmongManyDashLines) {
  std::string other;
  for (int i = 0; i < 70000; ++i) other += "--z\n";
  std::string known;
  for (std::size_t i = 0; i < kMaxEntities; ++i) known += "--q\n";
  const std::string declared = "Content-Type: multipart/mixed; boundary=q\n\n";
  EXPECT_TRUE(WithinEntityBound(declared + other + known));
  EXPECT_FALSE(WithinEntityBound(declared + other + known + "--q--\n"));
  EXPECT_FALSE(WithinEntityBound("\n--q\n" + other + declared + known));
}

TEST(Prescan, BoundsDeclaredBoundaries) {
  std::string raw;
  for (std::size_t i = 0; i <= kMaxEntities; ++i) raw += "boundary=b" + std::to_string(i) + "\r\n";
  EXPECT_FALSE(WithinEntityBound(raw));
}

}  // namespace
}  // namespace quorvel::mime
