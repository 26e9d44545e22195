// The English language resource library of the print monitor.
#include "strings_en.h"

extern "C" __attribute__((visibility("default"))) const char* VivoraLoadString(unsigned id) {
  return korvmon_lang::englishString(id);
}
