// Status codes raised by the engine that the foundation's list lacks.
#pragma once

#include <cstdint>

enum : std::uint16_t {
  TN_TREE_CHOICE = 165,      // no processing tree fits the switches, or a default profile is refused
  TN_TEXT_UNTERMINATED = 187,
  TN_JPEG_QUALITY = 194,
  TN_COLOUR_ARGUMENT = 229,  // a colour-cache or precision argument outside its values
};
