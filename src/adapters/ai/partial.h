// Reading an analysis out of a completion that is still arriving: the four
// fields as far as the model has written them, from the text so far. The
// model is told to write summary, highlights, tasks and reply in that order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai {

struct PartialAnalysis {
  std::string Summary;
  std::vector<std::string> Highlights;
  std::vector<std::string> Tasks;
  std::string Reply;
};

PartialAnalysis DecodePartial(std::string_view text);

}  // namespace quorvel::ai
