// Whether a message's HTML body refers to an image address: an img src, a
// background attribute, or a CSS url() in a style attribute or style element.
// Pure; the remote image loader fetches only addresses that pass.
#pragma once

#include <string_view>

namespace quorvel::images {

bool referenced(std::string_view html, std::string_view source);

}  // namespace quorvel::images
