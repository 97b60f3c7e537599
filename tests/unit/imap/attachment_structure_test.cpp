/*
 * Checks how StructureFiles turns a BODYSTRUCTURE into a list of attachments and how ValidSection
 * judges part numbers. Structures are built as wire text by Leaf and Mixed, then Structure feeds
 * them through the real ResponseParser, so a parser failure shows up here too. The table tests
 * compare the listed files field by field and then probe the limits on files, nodes and depth from
 * both sides.
 */
#include "adapters/providers/imap/attachment_structure.h"

#include <gtest/gtest.h>

#include "adapters/providers/imap/response_parser.h"
#include "core/codes.h"

namespace quorvel::imap {
namespace {

// The BODYSTRUCTURE value of "* 1 FETCH (UID 9 BODYSTRUCTURE <structure>)".
Value Structure(const std::string& structure) {
  // The text is wrapped in a complete response line because the parser only yields a response once
  // the closing CRLF has been fed.
  ResponseParser parser;
  Error err = parser.Feed("* 1 FETCH (UID 9 BODYSTRUCTURE " + structure + ")\r\n");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(parser.HasResponse());
  Response response = parser.Pop();
  const Value* value = response.FetchItem("BODYSTRUCTURE");
  EXPECT_NE(value, nullptr);
  // The value is copied out since it points into the local response. A missing item fails the
  // check above but still returns an empty Value, so the caller does not dereference null.
  return value ? *value : Value{};
}

const std::string kText = R"(("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 12 1 NIL NIL NIL))";
const std::string kHTML =
    R"(("text" "html" ("charset" "utf-8") NIL NIL "quoted-printable" 40 2 NIL NIL NIL))";

// Arguments are pasted in as raw wire text, quotes included, which lets a case pass NIL or odd
// letter case for a field.
std::string Leaf(const std::string& type, const std::string& subtype, const std::string& params,
                 const std::string& id, const std::string& encoding, int size,
                 const std::string& disposition) {
  // Text parts carry a line count after the size, so the extra field appears only when the type is
  // exactly "text" in lower case with its quotes.
  std::string lines = type == "\"text\"" ? " 3" : "";
  return "(" + type + " " + subtype + " " + params + " " + id + " NIL " + encoding + " " +
         std::to_string(size) + lines + " NIL " + disposition + " NIL NIL)";
}

struct Listed {
  std::string id, name, type;
  std::int64_t bytes;
  std::string encoding;
};

struct Case {
  const char* what;
  std::string structure;
  std::vector<Listed> files;
};

TEST(AttachmentStructure, ListsTheFilesOfTheWalk) {
  const std::string pdf = Leaf(R"("application")", R"("pdf")", R"(("name" "report.pdf"))", "NIL",
                               R"("base64")", 4096, R"(("attachment" ("filename" "report.pdf")))");
  const std::string alternative =
      "(" + kText + kHTML + R"( "alternative" ("boundary" "b2") NIL NIL))";
  // This image and the next both have a Content-ID. Only the disposition differs, and that decides
  // which one is listed.
  const std::string cidImage = Leaf(R"("image")", R"("png")", R"(("name" "logo.png"))",
                                    R"("<logo@x>")", R"("base64")", 300, R"(("inline" NIL))");
  // Upper case throughout, while the expected type and encoding are lower case, so the case also
  // covers normalisation.
  const std::string attachedImage =
      Leaf(R"("IMAGE")", R"("PNG")", R"(("name" "photo.png"))", R"("<photo@x>")", R"("BASE64")",
           500, R"(("ATTACHMENT" NIL))");
  // The charset stands only in segment 0 and applies to segment 1 as well; the percent-encoded
  // bytes are joined into one name.
  const std::string continued = Leaf(
      R"("application")", R"("octet-stream")", "NIL", "NIL", R"("base64")", 10,
      R"(("attachment" ("filename*0*" "utf-8''%E5%B9%B4%E5%BA%A6" "filename*1*" "%E6%8A%A5%E5%91%8A.txt")))");
  // With no disposition at all, the name has to come from the "name" parameter of the content
  // type.
  const std::string gbk =
      Leaf(R"("application")", R"("vnd.ms-excel")", R"(("name" "=?GBK?B?yv2+3bHtLnhscw==?="))",
           "NIL", R"("base64")", 20, "NIL");
  // A NIL encoding is expected back as an empty string, and the missing name as a fixed
  // placeholder.
  const std::string unnamed = Leaf(R"("application")", R"("octet-stream")", "NIL", "NIL", "NIL", 7,
                                   R"(("attachment" NIL))");
  const std::string inner =
      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 900 "
      "(NIL \"Inner\" NIL NIL NIL NIL NIL NIL NIL NIL) " +
      kText + " 20 NIL NIL NIL NIL)";
  // Expected ids count every sibling, listed or not: in the related case the HTML is 1, the inline
  // image 2, and so the attached photo is 3.
  const Case cases[] = {
      {"a single-part PDF is section 1",
       pdf,
       {{"1", "report.pdf", "application/pdf", 4096, "base64"}}},
      {"text and HTML of an alternative are the body",
       "(" + alternative + pdf + unnamed + R"( "mixed" ("boundary" "b1") NIL NIL))",
       {{"2", "report.pdf", "application/pdf", 4096, "base64"},
        {"3", "未命名附件", "application/octet-stream", 7, ""}}},
      {"an inline image with a Content-ID belongs to the body",
       "(" + kHTML + cidImage + attachedImage + R"( "related" NIL NIL NIL))",
       {{"3", "photo.png", "image/png", 500, "base64"}}},
      {"RFC 2231 continued and encoded, RFC 2047 in GBK",
       "(" + kText + continued + gbk + R"( "mixed" NIL NIL NIL))",
       {{"2", "年度报告.txt", "application/octet-stream", 10, "base64"},
        {"3", "数据表.xls", "application/vnd.ms-excel", 20, "base64"}}},
      {"an attached message is one file, not walked",
       "(" + kText + inner + R"( "mixed" NIL NIL NIL))",
       {{"2", "未命名附件", "message/rfc822", 900, "7bit"}}},
      {"a file name with a path stays one safe name",
       Leaf(R"("text")", R"("plain")", R"(("name" "../../x"))", "NIL", "NIL", 3, "NIL"),
       {{"1", "_.._x", "text/plain", 3, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = StructureFiles(Structure(c.structure));
    ASSERT_TRUE(files) << files.error().Text();
    // Must be fatal, because the loop below indexes the result by the expected count.
    ASSERT_EQ(files->size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ((*files)[i].ID, c.files[i].id);
      EXPECT_EQ((*files)[i].Name, c.files[i].name);
      EXPECT_EQ((*files)[i].Type, c.files[i].type);
      EXPECT_EQ((*files)[i].Bytes, c.files[i].bytes);
      EXPECT_EQ((*files)[i].Encoding, c.files[i].encoding);
      EXPECT_FALSE((*files)[i].Cached);
    }
  }
}

// Children are joined without separators, as BODYSTRUCTURE writes them; each gets its 1-based
// position as its part number.
std::string Mixed(const std::vector<std::string>& children) {
  std::string out = "(";
  for (const auto& c : children) out += c;
  return out + " \"mixed\" NIL NIL NIL)";
}

TEST(AttachmentStructure, Bounds) {
  const std::string file =
      Leaf(R"("application")", R"("zip")", R"(("name" "a.zip"))", "NIL", R"("base64")", 1, "NIL");
  // Each multipart around the file adds one number to its path.
  std::string deep = file;
  // 21 wrappers give the file a path of 21 numbers, one past the deepest that is examined.
  for (int i = 0; i < 21; ++i) deep = Mixed({deep});
  std::string twenty = file;
  for (int i = 0; i < 20; ++i) twenty = Mixed({twenty});
  struct Bound {
    const char* what;
    std::string structure;
    std::optional<std::size_t> files;  // nullopt: MESSAGE_TOO_LARGE
  };
  // Text parts list no file but still count as nodes: 399 plus the root makes 400 and passes, 401
  // is refused. Too many files or nodes is an error, whereas a part nested too deep is just left
  // out, hence 0 and not nullopt.
  const Bound bounds[] = {
      {"200 files", Mixed(std::vector<std::string>(200, file)), 200},
      {"201 files", Mixed(std::vector<std::string>(201, file)), std::nullopt},
      {"399 children and the root", Mixed(std::vector<std::string>(399, kText)), 0},
      {"400 children and the root", Mixed(std::vector<std::string>(400, kText)), std::nullopt},
      {"a path of 20 numbers is examined", twenty, 1},
      {"a deeper node is not", deep, 0},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.what);
    auto files = StructureFiles(Structure(b.structure));
    if (!b.files) {
      ASSERT_FALSE(files);
      EXPECT_TRUE(files.error().Is(kMessageTooLarge));
    } else {
      ASSERT_TRUE(files) << files.error().Text();
      EXPECT_EQ(files->size(), *b.files);
    }
  }
  // A default Value is not a structure at all, which is reported as invalid rather than as an
  // empty list.
  EXPECT_TRUE(StructureFiles(Value{}).error().Is(kMessageInvalid));
}

// Each number of a path must lie in 1 to 10000, written in digits only and separated by single
// dots.
TEST(AttachmentStructure, SectionPaths) {
  for (const char* good : {"1", "2.10", "10000", "1.2.3"}) EXPECT_TRUE(ValidSection(good)) << good;
  for (const char* bad : {"", "0", "10001", "1..2", "1.", ".1", "+1", "1.a", "1 2", "-1"}) {
    EXPECT_FALSE(ValidSection(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel::imap
