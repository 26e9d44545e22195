// A language library for the tests: a few texts of its own, the rest missing.
#include <cstddef>

extern "C" __attribute__((visibility("default"))) const char* VivoraLoadString(unsigned id) {
  switch (id) {
    case 705: return "xx: door open";
    case 710: return "xx: port not supported";
    default: return nullptr;
  }
}
