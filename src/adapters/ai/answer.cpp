/*
 * Turns a finished completion into an analysis through three gates: a strict parse, the four
 * required fields and the rules of assistant::Validate, whose error goes back as it is.
 */
#include "adapters/ai/answer.h"

#include "adapters/ai/stream.h"
#include "core/json.h"
#include "modules/assistant/analysis.h"
#include "modules/assistant/errors.h"

namespace quorvel::ai {

Result<assistant::Analysis> DecodeAnswer(std::string_view text) {
  auto reader = json::Parse(text, kMaxStreamBytes, json::Mode::Strict);
  if (!reader) return Error::Join({assistant::kResponse, reader.error()});
  assistant::Analysis a;
  reader->Required("summary", a.Summary)
      .Required("highlights", a.Highlights)
      .Required("tasks", a.Tasks)
      .Required("reply", a.Reply);
  // Finish reports the faults of the reads above, so nothing may use the fields before it.
  if (Error err = reader->Finish()) return Error::Join({assistant::kResponse, err});
  if (Error err = assistant::Validate(a)) return err;
  return a;
}

}  // namespace quorvel::ai
