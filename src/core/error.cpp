/*
 * Builds and inspects error values as immutable trees shared through shared_ptr: success is a null
 * node, and a failure points at a Node holding one of five kinds. The factories drop successes
 * before they make a node, so a wrap or join never holds an empty cause. Is, VisitPayloads and
 * Text then recurse from the outermost node towards the causes, and the first two also follow a
 * payload's Unwrap.
 */
#include "core/error.h"

#include <variant>

namespace quorvel {

struct Error::Node {
  struct CodeKind {
    // Kept as an address because Is compares addresses; the Code must therefore outlive every
    // error made from it, as the inline constants do.
    const Code* code;
  };
  struct MessageKind {
    std::string text;
  };
  struct WrapKind {
    std::string context;
    Error cause;
  };
  struct JoinKind {
    std::vector<Error> causes;
  };
  struct PayloadKind {
    std::shared_ptr<const ErrorPayload> payload;
  };
  std::variant<CodeKind, MessageKind, WrapKind, JoinKind, PayloadKind> kind;
};

Error ErrorPayload::Unwrap() const {
  return {};
}

Error::Error(const Code& code) : node_(std::make_shared<const Node>(Node{Node::CodeKind{&code}})) {}

Error Error::Message(std::string text) {
  return Error(std::make_shared<const Node>(Node{Node::MessageKind{std::move(text)}}));
}

Error Error::Wrap(std::string context, Error cause) {
  if (!cause) return {};
  return Error(
      std::make_shared<const Node>(Node{Node::WrapKind{std::move(context), std::move(cause)}}));
}

Error Error::Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  // A lone survivor is returned without a join around it, so code() still recognises it when it is
  // a plain sentinel.
  if (kept.size() == 1) return kept.front();
  return Error(std::make_shared<const Node>(Node{Node::JoinKind{std::move(kept)}}));
}

Error Error::FromPayload(std::shared_ptr<const ErrorPayload> payload) {
  if (!payload) return {};
  return Error(std::make_shared<const Node>(Node{Node::PayloadKind{std::move(payload)}}));
}

bool Error::Is(const Code& code) const {
  if (!node_) return false;
  const auto& kind = node_->kind;
  if (auto* c = std::get_if<Node::CodeKind>(&kind)) return c->code == &code;
  if (auto* w = std::get_if<Node::WrapKind>(&kind)) return w->cause.Is(code);
  if (auto* j = std::get_if<Node::JoinKind>(&kind)) {
    for (const auto& cause : j->causes) {
      if (cause.Is(code)) return true;
    }
    return false;
  }
  // A chain of Unwrap calls must end in an error without a payload cause, as nothing else stops
  // this recursion.
  if (auto* p = std::get_if<Node::PayloadKind>(&kind)) return p->payload->Unwrap().Is(code);
  return false;
}

bool Error::VisitPayloads(bool (*fn)(void*, const ErrorPayload&), void* closure) const {
  if (!node_) return false;
  const auto& kind = node_->kind;
  if (auto* w = std::get_if<Node::WrapKind>(&kind)) return w->cause.VisitPayloads(fn, closure);
  if (auto* j = std::get_if<Node::JoinKind>(&kind)) {
    for (const auto& cause : j->causes) {
      if (cause.VisitPayloads(fn, closure)) return true;
    }
    return false;
  }
  if (auto* p = std::get_if<Node::PayloadKind>(&kind)) {
    // The payload itself is offered before its cause, so As finds the outer match first; true from
    // fn ends the whole walk.
    if (fn(closure, *p->payload)) return true;
    return p->payload->Unwrap().VisitPayloads(fn, closure);
  }
  return false;
}

std::string Error::Text() const {
  if (!node_) return {};
  const auto& kind = node_->kind;
  if (auto* c = std::get_if<Node::CodeKind>(&kind)) return std::string(c->code->text);
  if (auto* m = std::get_if<Node::MessageKind>(&kind)) return m->text;
  if (auto* w = std::get_if<Node::WrapKind>(&kind)) return w->context + ": " + w->cause.Text();
  if (auto* j = std::get_if<Node::JoinKind>(&kind)) {
    std::string text;
    for (const auto& cause : j->causes) {
      // Separates causes without a leading newline: "a" and "b" give "a\nb".
      if (!text.empty()) text += '\n';
      text += cause.Text();
    }
    return text;
  }
  return std::get<Node::PayloadKind>(kind).payload->Text();
}

const Code* Error::code() const noexcept {
  if (!node_) return nullptr;
  if (auto* c = std::get_if<Node::CodeKind>(&node_->kind)) return c->code;
  return nullptr;
}

}  // namespace quorvel
