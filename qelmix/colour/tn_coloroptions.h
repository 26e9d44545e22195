// "clropt.dat", the optional colour options file of the imaging data folder,
// and the library-wide keep-precision switch it may set.
#pragma once

#include <cstdint>

struct TNColorOptions {
  double densityParams[4] = {0, 0, 0, 0};  // line 2 in line order (E, F, G, H)
  double unused = 0;                       // line 3
  std::uint8_t optimize = 1;               // letter 1
  std::uint8_t useFileDensity = 0;         // letter 3
  std::uint8_t letter4 = 0;                // letter 4
  std::uint8_t keepPrecision = 0;          // letter 2
};

// Resets the switches to their defaults and reads the file: 0 when read, 65
// when it cannot be opened. A malformed file throws 225; the imaging folder
// missing from the registry throws 79.
std::int32_t TNReadColorOptions(TNColorOptions& options);
// The options, or the defaults when no imaging folder is registered (other
// failures pass on).
TNColorOptions TNCurrentColorOptions();
// True when the file was read and any switch differs from its default.
bool TNColorOptionsActive();

// Curve tables keep their precision and no colour cache is built. Once set it
// stays set for the life of the process.
void TNSetKeepLutPrecision();
bool TNKeepLutPrecision();
