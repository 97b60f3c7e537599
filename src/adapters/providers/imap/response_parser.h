// A streaming parser for IMAP server responses: bytes go in as they arrive, in
// pieces of any size, and complete responses come out. It can stop anywhere,
// even inside a literal, and resume with the next piece. Every size a server
// announces or sends is checked against a limit before memory is committed; a
// body literal can be handed to a sink in pieces instead of being held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/providers/imap/response.h"
#include "core/error.h"

namespace quorvel::imap {

// The server broke the protocol or a limit; the connection cannot be trusted.
inline constexpr Code kProtocolError{"IMAP_PROTOCOL_ERROR"};
// A body literal announced more bytes than the body limit allows.
inline constexpr Code kBodyTooLarge{"IMAP_BODY_TOO_LARGE"};
// The server sent more than a bound allows (a line, a literal, a response,
// list depth, a search answer, the responses of one command). Always seen
// together with kProtocolError.
inline constexpr Code kLimitExceeded{"IMAP_LIMIT_EXCEEDED"};

// Where parsing stopped and why; Is(kProtocolError) or Is(kBodyTooLarge)
// holds, and Is(kLimitExceeded) too when a bound was broken.
struct ParseError : ErrorPayload {
  ParseError(std::uint64_t offset, std::string what, const Code& code, bool bound = false)
      : offset(offset), what(std::move(what)), code(&code), bound(bound) {}
  std::string Text() const override;
  Error Unwrap() const override;
  std::uint64_t offset;
  std::string what;
  const Code* code;
  bool bound;
};

class ResponseParser {
 public:
  struct Limits {
    std::size_t maxLine = 1u << 20;          // bytes of one response line between literals
    std::size_t maxResponse = 16u << 20;     // one response outside streamed body literals
    std::size_t maxLiteral = 1u << 20;       // a literal that is buffered
    std::uint64_t maxBodyLiteral = 8388608;  // a body literal handed to the sink
    std::size_t maxDepth = 32;               // nested parenthesised lists
    std::size_t maxSearch = 1'000'000;       // numbers in one SEARCH answer
  };
  // Receives a body literal in pieces; an error stops parsing with that error.
  using BodySink = std::function<Error(std::string_view piece)>;

  ResponseParser() : ResponseParser(Limits{}) {}
  explicit ResponseParser(Limits limits);

  // Literals that follow a BODY[...], BINARY[...] or RFC822 item of a FETCH
  // go to `sink` (the value keeps only the size). Without a sink they are
  // buffered under maxLiteral like any other.
  void SetBodySink(BodySink sink) { bodySink_ = std::move(sink); }
  void SetBodyLimit(std::uint64_t maxBodyLiteral) { limits_.maxBodyLiteral = maxBodyLiteral; }

  // Consumes all of `bytes`. After an error the parser refuses further input.
  Error Feed(std::string_view bytes);
  bool HasResponse() const { return !ready_.empty(); }
  Response Pop();
  // Bytes of a literal still expected (0 outside literals).
  std::uint64_t LiteralRemaining() const {
    return state_ == State::kLiteralData ? literalLeft_ : 0;
  }
  std::uint64_t offset() const { return offset_; }
  // The serial number the response being read will carry (Response::serial).
  std::uint64_t serial() const { return completed_; }

 private:
  enum class State : std::uint8_t {
    kStart,
    kTag,
    kFirstWord,
    kNameWord,
    kStatusAfter,
    kCodeName,
    kCodeAfter,
    kText,
    kSearch,
    kTokens,
    kAtom,
    kAtomBracket,
    kQuoted,
    kQuotedEscape,
    kLiteralSize,
    kLiteralCR,
    kLiteralLF,
    kLiteralData,
    kLF,
    kFailed,
  };

  Error Fail(std::string what, const Code& code = kProtocolError);
  Error FailBound(std::string what);
  Error CountLine(std::size_t n);
  Error Step(char c);
  Error Dispatch(char c);
  Error FinishWord();
  Error FinishAtom();
  Error StartLiteral();
  Error EndOfLine();
  void Complete();
  Value& Container();
  bool InCode() const { return inCode_; }
  void PushValue(Value v);

  Limits limits_;
  BodySink bodySink_;
  State state_ = State::kStart;
  std::uint64_t offset_ = 0;
  std::size_t lineBytes_ = 0;
  std::size_t lineLimit_;
  // Bytes of the current response, literals included, streamed bodies not.
  std::uint64_t responseBytes_ = 0;
  std::uint64_t completed_ = 0;

  Response current_;
  std::deque<Response> ready_;
  std::string word_;
  std::string quoted_;
  std::uint64_t literalSize_ = 0;
  std::uint64_t literalLeft_ = 0;
  bool literalStreamed_ = false;
  bool literalDigits_ = false;
  int bracketDepth_ = 0;
  bool inCode_ = false;
  // Lists being filled, innermost last; the first is the response's args or code args.
  std::vector<Value*> open_;
  Value args_;
  Value codeArgs_;
  std::uint64_t searchNumber_ = 0;
  bool searchDigits_ = false;
};

}  // namespace quorvel::imap
