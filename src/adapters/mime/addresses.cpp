/*
 * Parses an address list by recursive descent over one cursor, i_, which the methods of a
 * single-use parser share. The list loop hands each member to Address, which tries a group first
 * and then a mailbox; a mailbox is tried as a bare address and then as a phrase with an angle
 * address. A failed alternative rewinds the cursor before the next one starts. Mailboxes are
 * appended to one output vector, and a syntax error in any member discards the whole list.
 */
#include "adapters/mime/addresses.h"

#include "adapters/mime/encoded_words.h"

namespace quorvel::mime {
namespace {

// RFC 5322 §3.2.3 atext, plus UTF-8 (RFC 6532).
bool IsAtext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    // With '=' and '?' in the set, an encoded word such as =?utf-8?Q?Ann?= is read as one atom and
    // reaches DecodeHeader whole.
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsWSP(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<std::vector<Mailbox>> List() {
    std::vector<Mailbox> out;
    // Records that a member was parsed, not that it held a mailbox: "a:;" gives an empty list,
    // while "" and ",," give nullopt.
    bool any = false;
    for (;;) {
      if (!SkipCFWS()) return std::nullopt;
      if (AtEnd()) break;
      if (Peek() == ',') {  // obs-addr-list allows empty members
        ++i_;
        continue;
      }
      if (!Address(out)) return std::nullopt;
      any = true;
      if (!SkipCFWS()) return std::nullopt;
      if (AtEnd()) break;
      if (Peek() != ',') return std::nullopt;
      ++i_;
    }
    if (!any) return std::nullopt;
    return out;
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  // Has no bounds check, so callers test AtEnd first.
  char Peek() const { return s_[i_]; }

  // White space and nested comments; false on an unterminated comment.
  bool SkipCFWS() {
    while (!AtEnd()) {
      if (IsWSP(Peek())) {
        ++i_;
      } else if (Peek() == '(') {
        // For "(a (b) c)" the depth runs 1, 2, 1, 0 and the scan stops behind the last
        // parenthesis. A backslash hides the character after it, so "\)" closes nothing.
        int depth = 0;
        while (!AtEnd()) {
          char c = s_[i_++];
          if (c == '\\') {
            if (AtEnd()) return false;
            ++i_;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')' && --depth == 0) {
            break;
          }
        }
        if (depth != 0) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. Escaped
  // characters lose their backslash and line breaks are dropped; a missing closing quote gives
  // nullopt.
  std::optional<std::string> Quoted() {
    std::string out;
    ++i_;
    while (!AtEnd() && Peek() != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (AtEnd()) return std::nullopt;
        c = s_[i_++];
      }
      if (c != '\r' && c != '\n') out.push_back(c);
    }
    if (AtEnd()) return std::nullopt;
    ++i_;
    return out;
  }

  // An atom; with `dots`, a dot-atom-like run (obs-local-part allows loose dots).
  std::string Atom(bool dots) {
    std::size_t start = i_;
    while (!AtEnd() && (IsAtext(static_cast<unsigned char>(Peek())) || (dots && Peek() == '.'))) {
      ++i_;
    }
    return std::string(s_.substr(start, i_ - start));
  }

  // addr-spec = local-part "@" domain.
  std::optional<std::string> AddrSpec() {
    if (!SkipCFWS()) return std::nullopt;
    std::string local;
    if (!AtEnd() && Peek() == '"') {
      auto q = Quoted();
      if (!q) return std::nullopt;
      local = *q;
    } else {
      local = Atom(true);
      if (local.empty()) return std::nullopt;
    }
    if (!SkipCFWS() || AtEnd() || Peek() != '@') return std::nullopt;
    ++i_;
    if (!SkipCFWS() || AtEnd()) return std::nullopt;
    std::string domain;
    if (Peek() == '[') {
      std::size_t close = s_.find(']', i_);
      if (close == std::string_view::npos) return std::nullopt;
      domain = std::string(s_.substr(i_, close + 1 - i_));
      i_ = close + 1;
    } else {
      domain = Atom(true);
      if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
          domain.find("..") != std::string::npos) {
        return std::nullopt;
      }
    }
    return local + "@" + domain;
  }

  // display-name words: atoms and quoted strings, joined by one space.
  std::optional<std::string> Phrase() {
    std::string out;
    for (;;) {
      if (!SkipCFWS()) return std::nullopt;
      if (AtEnd()) break;
      std::string word;
      if (Peek() == '"') {
        auto q = Quoted();
        if (!q) return std::nullopt;
        word = *q;
      } else if (IsAtext(static_cast<unsigned char>(Peek())) || Peek() == '.') {
        word = Atom(true);  // obs-phrase allows "."
      } else {
        break;
      }
      if (!out.empty()) out.push_back(' ');
      out += word;
    }
    return out;
  }

  bool AngleAddr(std::string name, std::vector<Mailbox>& out) {
    ++i_;  // "<"
    if (!SkipCFWS()) return false;
    // obs-route: "@a,@b:" before the address.
    if (!AtEnd() && Peek() == '@') {
      std::size_t colon = s_.find(':', i_);
      std::size_t close = s_.find('>', i_);
      if (colon == std::string_view::npos || colon > close) return false;
      i_ = colon + 1;
    }
    auto addr = AddrSpec();
    if (!addr || !SkipCFWS() || AtEnd() || Peek() != '>') return false;
    ++i_;
    out.push_back({DecodeHeader(name), *addr});
    return true;
  }

  bool Mailbox1(std::vector<Mailbox>& out) {
    std::size_t start = i_;
    if (auto addr = AddrSpec()) {
      std::size_t after = i_;
      if (SkipCFWS() && (AtEnd() || Peek() == ',' || Peek() == ';')) {
        out.push_back({"", *addr});
        return true;
      }
      i_ = after;
    }
    i_ = start;
    auto phrase = Phrase();
    if (!phrase || AtEnd() || Peek() != '<') return false;
    return AngleAddr(*phrase, out);
  }

  // Only a non-empty phrase followed by ':' opens a group, and a group must be closed by ';'
  // before the text ends. The phrase is otherwise thrown away and read again by Mailbox1.
  bool Address(std::vector<Mailbox>& out) {
    std::size_t start = i_;
    auto phrase = Phrase();
    if (phrase && !phrase->empty() && !AtEnd() && Peek() == ':') {
      ++i_;  // group: display-name ":" [mailbox-list] ";"
      for (;;) {
        if (!SkipCFWS() || AtEnd()) return false;
        if (Peek() == ';') {
          ++i_;
          return true;
        }
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        if (!Mailbox1(out)) return false;
      }
    }
    i_ = start;
    return Mailbox1(out);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::vector<Mailbox>> ParseAddressList(std::string_view text) {
  return Parser(text).List();
}

}  // namespace quorvel::mime
