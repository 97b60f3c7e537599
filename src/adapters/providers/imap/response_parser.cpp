/*
 * Turns the server's byte stream into Response values, byte by byte except for literal data, which
 * is taken in blocks. Feed accepts input cut at any point, because the state, the partial word and
 * the counters carry over between calls. Step counts a byte against the limits and passes it to
 * Dispatch, which acts on the current state; Complete queues the finished Response for Pop. open_
 * is the stack of lists being filled, with args_ or codeArgs_ at the bottom. After a failure no
 * more input is taken, but responses already queued stay there.
 */
#include "adapters/providers/imap/response_parser.h"

#include <algorithm>

namespace quorvel::imap {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// RFC 3501 atom characters, leniently: flags (\Seen, \*) and list wildcards
// are allowed; the delimiters of the grammar are not.
bool IsAtomChar(char c) {
  // As unsigned char, bytes from 0x80 up compare as large values, not negative ones. ']' passes
  // here, so states that treat it as a delimiter must test for it themselves.
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return c != '(' && c != ')' && c != '{' && c != '"';
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// `prefix` must be given in upper case, since only `text` is folded.
bool StartsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return Upper(text.substr(0, prefix.size())) == prefix;
}

bool IsStatusWord(std::string_view upper) {
  return upper == "OK" || upper == "NO" || upper == "BAD" || upper == "BYE" || upper == "PREAUTH";
}

constexpr std::uint64_t kMaxAnnouncedLiteral = std::uint64_t{1} << 40;

}  // namespace

std::string ParseError::Text() const {
  return std::string(code->text) + ": " + what + " at byte " + std::to_string(offset);
}

// An error from FailBound also carries kLimitExceeded, so a caller can tell a broken limit from
// malformed input; one from Fail carries only its code.
Error ParseError::Unwrap() const {
  if (bound) return Error::Join({Error(*code), Error(kLimitExceeded)});
  return *code;
}

ResponseParser::ResponseParser(Limits limits) : limits_(limits), lineLimit_(limits.maxLine) {
  args_.kind = Value::Kind::kList;
  codeArgs_.kind = Value::Kind::kList;
}

// A finished response must be waiting: front() on an empty queue is undefined.
Response ResponseParser::Pop() {
  Response r = std::move(ready_.front());
  ready_.pop_front();
  return r;
}

// offset_ still names the byte being read, because Feed moves it on only after Step has returned.
Error ResponseParser::Fail(std::string what, const Code& code) {
  state_ = State::kFailed;
  return Error::Typed<ParseError>(offset_, std::move(what), code);
}

Error ResponseParser::FailBound(std::string what) {
  state_ = State::kFailed;
  return Error::Typed<ParseError>(offset_, std::move(what), kProtocolError, true);
}

// Runs before the byte is dispatched, so a byte over a limit is never stored.
Error ResponseParser::CountLine(std::size_t n) {
  lineBytes_ += n;
  responseBytes_ += n;
  if (lineBytes_ > lineLimit_) return FailBound("response line too long");
  if (responseBytes_ > limits_.maxResponse) return FailBound("response too large");
  return {};
}

// The innermost open list. The pointers in open_ stay valid because values are added only to this
// one: a parent's vector cannot grow, and so cannot move its items, until the child list is
// closed.
Value& ResponseParser::Container() {
  return *open_.back();
}

void ResponseParser::PushValue(Value v) {
  Container().items.push_back(std::move(v));
}

Error ResponseParser::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::kFailed) return Fail("input after a failure");
    if (state_ == State::kLiteralData) {
      // Takes the rest of the literal or of the input, whichever is shorter. With 10 bytes left
      // and 4 in hand the piece is 4 bytes, and 6 remain for the next Feed.
      auto take = static_cast<std::size_t>(
          std::min<std::uint64_t>(literalLeft_, static_cast<std::uint64_t>(bytes.size() - i)));
      std::string_view piece = bytes.substr(i, take);
      if (literalStreamed_) {
        // The sink's own error is returned unchanged, so the failed state is set here and not
        // through Fail.
        if (auto err = bodySink_(piece)) {
          state_ = State::kFailed;
          return err;
        }
      } else {
        // StartLiteral pushed this value and nothing else is pushed until the literal ends, so it
        // is still the last one.
        Container().items.back().text.append(piece);
      }
      literalLeft_ -= take;
      offset_ += take;
      i += take;
      if (literalLeft_ == 0) state_ = State::kTokens;
      continue;
    }
    if (auto err = Step(bytes[i])) return err;
    ++offset_;
    ++i;
  }
  return {};
}

// Sorts the word just read into number, status or name. For "* 12 FETCH" the first call stores 12
// and leaves state_ at kFirstWord, from which Dispatch knows that a name must follow; the second
// call stores FETCH. A status word after a number is kept as a name.
Error ResponseParser::FinishWord() {
  std::string upper = Upper(word_);
  if (state_ == State::kFirstWord && current_.kind == Response::Kind::kUntagged && !word_.empty() &&
      std::all_of(word_.begin(), word_.end(), IsDigit)) {
    // The length is tested first because std::stoull throws on a value it cannot hold; ten digits
    // always fit in 64 bits.
    if (word_.size() > 10 || std::stoull(word_) > 0xffffffffULL) return Fail("number too large");
    current_.number = static_cast<std::uint32_t>(std::stoull(word_));
    word_.clear();
    return {};
  }
  if (state_ == State::kFirstWord && IsStatusWord(upper)) {
    current_.status = upper;
  } else if (current_.kind == Response::Kind::kTagged) {
    return Fail("tagged response without a status");
  } else if (word_.empty()) {
    return Fail("missing response name");
  } else {
    current_.name = upper;
  }
  word_.clear();
  return {};
}

// NIL is recognised only here, so a quoted "NIL" stays a string.
Error ResponseParser::FinishAtom() {
  Value v;
  if (Upper(word_) == "NIL") {
    v.kind = Value::Kind::kNil;
  } else {
    v.kind = Value::Kind::kAtom;
    v.text = std::move(word_);
  }
  word_.clear();
  PushValue(std::move(v));
  state_ = State::kTokens;
  return {};
}

// Chooses where the literal goes by the atom just before it: after "BODY[]" in a FETCH it streams
// to the sink, after other names it is kept in `text`. Without a sink every literal is kept.
Error ResponseParser::StartLiteral() {
  bool body = false;
  auto& items = Container().items;
  if (bodySink_ && current_.name == "FETCH" && !items.empty() &&
      items.back().kind == Value::Kind::kAtom) {
    const std::string& item = items.back().text;
    body = StartsWithFold(item, "BODY[") || StartsWithFold(item, "BINARY[") ||
           StartsWithFold(item, "RFC822");
  }
  // A body has its own limit and error code, and is refused on its announced size before any of
  // its data is read.
  if (body && literalSize_ > limits_.maxBodyLiteral) {
    return Fail("body literal of " + std::to_string(literalSize_) + " bytes", kBodyTooLarge);
  }
  if (!body && literalSize_ > limits_.maxLiteral) {
    return FailBound("literal of " + std::to_string(literalSize_) + " bytes");
  }
  // The line counter starts again after each literal; this total is what
  // keeps a response of many literals bounded.
  if (!body && responseBytes_ + literalSize_ > limits_.maxResponse) {
    return FailBound("response too large");
  }
  if (!body) responseBytes_ += literalSize_;
  Value v;
  v.kind = Value::Kind::kString;
  v.streamed = body;
  v.literalSize = literalSize_;
  // Reserving comes after the limit checks, so an announced size alone cannot force a huge
  // allocation.
  if (!body) v.text.reserve(static_cast<std::size_t>(literalSize_));
  PushValue(std::move(v));
  literalStreamed_ = body;
  literalLeft_ = literalSize_;
  lineBytes_ = 0;
  // An empty literal has no data to wait for; the sink is not called for it.
  state_ = literalSize_ == 0 ? State::kTokens : State::kLiteralData;
  return {};
}

// A list may continue across a literal but not across a line end. The CRLF after "{12}" is
// consumed by the literal states and never gets here.
Error ResponseParser::EndOfLine() {
  if (open_.size() > 1 || inCode_) return Fail("unbalanced list at end of line");
  state_ = State::kLF;
  return {};
}

// Moves both trees into current_, then clears the moved-from lists and the stack, whose pointers
// no longer lead to lists being filled.
void ResponseParser::Complete() {
  current_.args = std::move(args_.items);
  current_.codeArgs = std::move(codeArgs_.items);
  current_.bytes = responseBytes_;
  args_.items.clear();
  codeArgs_.items.clear();
  open_.clear();
  inCode_ = false;
  current_.serial = completed_++;
  ready_.push_back(std::move(current_));
  current_ = Response{};
  state_ = State::kStart;
}

Error ResponseParser::Step(char c) {
  if (auto err = CountLine(1)) return err;
  return Dispatch(c);
}

// Handles a byte that Step has already counted. Where a byte ends one state but belongs to the
// next, the code changes state_ and calls Dispatch again, not Step, so that the byte is counted
// once.
Error ResponseParser::Dispatch(char c) {
  switch (state_) {
    case State::kStart:
      current_ = Response{};
      current_.offset = offset_;
      // Both counters start at 1 because the byte in hand is the first of this response.
      lineBytes_ = 1;
      responseBytes_ = 1;
      lineLimit_ = limits_.maxLine;
      word_.clear();
      state_ = State::kTag;
      [[fallthrough]];
    case State::kTag:
      if (c == ' ' || c == '\r' || c == '\n') {
        if (word_ == "*") {
          current_.kind = Response::Kind::kUntagged;
        } else if (word_ == "+") {
          current_.kind = Response::Kind::kContinuation;
        } else if (!word_.empty() && word_.find('+') == std::string::npos) {
          current_.kind = Response::Kind::kTagged;
          current_.tag = word_;
        } else {
          return Fail("bad tag");
        }
        word_.clear();
        // Only a continuation may end right after its tag, as a bare "+"; the other kinds need a
        // word after it.
        if (current_.kind == Response::Kind::kContinuation) {
          if (c == ' ') {
            state_ = State::kText;
            return {};
          }
        } else if (c == ' ') {
          state_ = State::kFirstWord;
          return {};
        } else {
          return Fail("response without content");
        }
        if (c == '\n') {
          Complete();
          return {};
        }
        state_ = State::kLF;
        return {};
      }
      if (!IsAtomChar(c)) return Fail("bad tag character");
      word_ += c;
      return {};

    case State::kFirstWord:
    case State::kNameWord: {
      if (c != ' ' && c != '\r' && c != '\n') {
        if (!IsAtomChar(c)) return Fail("bad response name");
        word_ += c;
        return {};
      }
      bool numberBefore = current_.number.has_value();
      if (auto err = FinishWord()) return err;
      if (state_ == State::kFirstWord && !numberBefore && current_.number) {
        if (c != ' ') return Fail("number without a name");
        state_ = State::kNameWord;
        return {};
      }
      if (c == '\r') return EndOfLine();
      if (c == '\n') {
        Complete();
        return {};
      }
      if (!current_.status.empty()) {
        state_ = State::kStatusAfter;
      } else if (current_.name == "SEARCH") {
        // A number takes at most ten digits and a space, so a SEARCH line gets its own limit in
        // place of maxLine: a maxSearch of 1000 allows 11064 bytes.
        lineLimit_ = limits_.maxSearch * 11 + 64;
        searchNumber_ = 0;
        searchDigits_ = false;
        state_ = State::kSearch;
      } else {
        open_ = {&args_};
        state_ = State::kTokens;
      }
      return {};
    }

    case State::kStatusAfter:
      if (c == '[') {
        word_.clear();
        state_ = State::kCodeName;
        return {};
      }
      state_ = State::kText;
      return Dispatch(c);

    case State::kCodeName:
      if (c == ' ' || c == ']') {
        if (word_.empty()) return Fail("empty response code");
        current_.code = Upper(word_);
        word_.clear();
        if (c == ']') {
          state_ = State::kCodeAfter;
        } else {
          // While inCode_ is set, ']' ends the code instead of being an atom character.
          inCode_ = true;
          open_ = {&codeArgs_};
          state_ = State::kTokens;
        }
        return {};
      }
      if (!IsAtomChar(c)) return Fail("bad response code");
      word_ += c;
      return {};

    case State::kCodeAfter:
      if (c == ' ') {
        state_ = State::kText;
        return {};
      }
      state_ = State::kText;
      return Dispatch(c);

    case State::kText:
      if (c == '\r') {
        state_ = State::kLF;
      } else if (c == '\n') {
        Complete();
      } else {
        current_.text += c;
      }
      return {};

    case State::kSearch:
      if (IsDigit(c)) {
        searchNumber_ = searchNumber_ * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the next multiplication starts from at most 4294967295 and
        // cannot overflow 64 bits.
        if (searchNumber_ > 0xffffffffULL) return Fail("search result out of range");
        searchDigits_ = true;
        return {};
      }
      if (c == ' ' || c == '\r' || c == '\n') {
        // Repeated or trailing spaces bring no digits and so add no result.
        if (searchDigits_) {
          if (current_.search.size() >= limits_.maxSearch) {
            return FailBound("search result too long");
          }
          current_.search.push_back(static_cast<std::uint32_t>(searchNumber_));
        }
        searchNumber_ = 0;
        searchDigits_ = false;
        if (c == '\r') {
          state_ = State::kLF;
        } else if (c == '\n') {
          Complete();
        }
        return {};
      }
      return Fail("bad search result");

    case State::kTokens:
      switch (c) {
        case ' ':
          return {};
        case '(': {
          // open_ also holds the bottom list, so its size is one more than the number of open
          // parentheses. With maxDepth 2, two lists may be open and a third fails.
          if (open_.size() > limits_.maxDepth) return FailBound("lists nested too deeply");
          Value list;
          list.kind = Value::Kind::kList;
          PushValue(std::move(list));
          open_.push_back(&Container().items.back());
          return {};
        }
        case ')':
          // The bottom list was not opened by '(' and must stay, since Container needs it.
          if (open_.size() <= 1) return Fail("unexpected )");
          open_.pop_back();
          return {};
        case '"':
          quoted_.clear();
          state_ = State::kQuoted;
          return {};
        case '{':
          literalSize_ = 0;
          literalDigits_ = false;
          state_ = State::kLiteralSize;
          return {};
        case ']':
          if (inCode_) {
            if (open_.size() != 1) return Fail("unbalanced response code");
            inCode_ = false;
            state_ = State::kCodeAfter;
            return {};
          }
          break;
        case '\r':
          return EndOfLine();
        case '\n':
          // A bare LF also ends the line. EndOfLine is called for its balance check; Complete then
          // replaces the kLF state it set.
          if (auto err = EndOfLine()) return err;
          Complete();
          return {};
        default:
          break;
      }
      if (!IsAtomChar(c)) return Fail("unexpected character");
      word_.clear();
      state_ = State::kAtom;
      return Dispatch(c);

    case State::kAtom:
      if (c == '[' && !inCode_) {
        word_ += c;
        bracketDepth_ = 1;
        state_ = State::kAtomBracket;
        return {};
      }
      if (IsAtomChar(c) && !(c == ']' && inCode_)) {
        word_ += c;
        return {};
      }
      // The delimiter ends the atom and is then handled as a token of its own: in "(UID 7)" the
      // ')' first stores 7, then closes the list.
      if (auto err = FinishAtom()) return err;
      return Dispatch(c);

    case State::kAtomBracket:
      // Section specs hold spaces and lists: BODY[HEADER.FIELDS (DATE FROM)].
      if (c == '\r' || c == '\n') return Fail("unterminated section");
      word_ += c;
      if (c == '[') {
        ++bracketDepth_;
      } else if (c == ']' && --bracketDepth_ == 0) {
        // Back to kAtom, not kTokens, so that the "<0>" of "BODY[]<0>" joins the same atom.
        state_ = State::kAtom;
      }
      return {};

    case State::kQuoted:
      if (c == '"') {
        Value v;
        v.kind = Value::Kind::kString;
        v.text = std::move(quoted_);
        quoted_.clear();
        PushValue(std::move(v));
        state_ = State::kTokens;
        return {};
      }
      if (c == '\\') {
        state_ = State::kQuotedEscape;
        return {};
      }
      if (c == '\r' || c == '\n') return Fail("line break in a quoted string");
      quoted_ += c;
      return {};

    case State::kQuotedEscape:
      if (c == '\r' || c == '\n') return Fail("line break in a quoted string");
      // The byte after a backslash is taken as it is, so an escaped quote does not end the string.
      quoted_ += c;
      state_ = State::kQuoted;
      return {};

    case State::kLiteralSize:
      if (IsDigit(c)) {
        literalSize_ = literalSize_ * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the size far below 64-bit overflow, also when
        // StartLiteral adds it to responseBytes_.
        if (literalSize_ > kMaxAnnouncedLiteral) return FailBound("literal size out of range");
        literalDigits_ = true;
        return {};
      }
      // Accepts "{12+}" as well as "{12}"; the plus does not change the size.
      if (c == '+' && literalDigits_) return {};
      if (c == '}' && literalDigits_) {
        state_ = State::kLiteralCR;
        return {};
      }
      return Fail("bad literal size");

    case State::kLiteralCR:
      if (c != '\r') return Fail("literal size not followed by CRLF");
      state_ = State::kLiteralLF;
      return {};

    case State::kLiteralLF:
      if (c != '\n') return Fail("literal size not followed by CRLF");
      return StartLiteral();

    case State::kLF:
      if (c != '\n') return Fail("CR without LF");
      Complete();
      return {};

    case State::kLiteralData:
    case State::kFailed:
      break;
  }
  return Fail("parser in a bad state");
}

}  // namespace quorvel::imap
