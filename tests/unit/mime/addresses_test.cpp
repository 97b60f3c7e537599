/*
 * Checks how address header text is split into mailboxes. Each row's text goes through
 * ParseAddressList, Render flattens the result into one string, and that string is compared with
 * the expected one. Group members join the plain list, comments vanish, and a name that cannot be
 * decoded stays raw without costing the address.
 */
#include "adapters/mime/addresses.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

struct Case {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* text;
  // "name|address;..." or "!" for a parse failure
  const char* want;
};

std::string Render(const std::optional<std::vector<Mailbox>>& list) {
  // Keeps failure apart from an empty success: the empty text renders as "!", while a group
  // without members renders as "".
  if (!list) return "!";
  std::string out;
  for (const Mailbox& m : *list) out += m.name + "|" + m.address + ";";
  return out;
}

class Addresses : public ::testing::TestWithParam<Case> {};

TEST_P(Addresses, Parse) {
  EXPECT_EQ(Render(ParseAddressList(GetParam().text)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Addresses,
    ::testing::Values(
        Case{"bare", "a@b.c", "|a@b.c;"},
        Case{"named", "Joe Q. Public <john.q.public@example.com>",
             "Joe Q. Public|john.q.public@example.com;"},
        Case{"quoted_name_with_comma", "\"Q, R\" <q@r.s>, t@u.v", "Q, R|q@r.s;|t@u.v;"},
        Case{"gbk_name_decoded", "=?GBK?B?1cXI/Q==?= <z@e.com>", "张三|z@e.com;"},
        Case{"hz_name_decoded", "=?hz-gb-2312?B?fntVRUh9fn0=?= <z@e.com>", "张三|z@e.com;"},
        Case{"undecodable_name_keeps_address", "=?x-none?B?YWJj?= <u@e.com>",
             "=?x-none?B?YWJj?=|u@e.com;"},
        Case{"group", "team: a@b.c, C <c@d.e>;, f@g.h", "|a@b.c;C|c@d.e;|f@g.h;"},
        Case{"empty_group", "undisclosed-recipients:;", ""},
        Case{"comments", "a@b.c (Alice), (x) <d@e.f>", "|a@b.c;|d@e.f;"},
        Case{"obsolete_route", "<@relay.example:a@b.c>", "|a@b.c;"},
        Case{"domain_literal", "a@[192.0.2.1]", "|a@[192.0.2.1];"},
        Case{"double_angle", "Bad <<x@y>", "!"}, Case{"unterminated_angle", "A <a@b.c", "!"},
        Case{"no_at", "just text", "!"}, Case{"empty", "", "!"},
        Case{"bad_domain_dots", "a@b..c", "!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::mime
