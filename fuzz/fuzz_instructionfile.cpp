// Fuzzes the instruction text file reader: the input is the file's text. A
// read either fails with one of the reader's statuses or yields a record
// whose texts are terminated within their fields; the validation then runs
// over whatever was read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/tn_instructionfile.h"
#include "foundation/tn_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TNInstructionRecord record;
  try {
    ReadInstructionText(record, reinterpret_cast<const char*>(data), size, "fuzz.txt");
  } catch (const TNException& e) {
    switch (e.Code()) {
      case 19:
      case 32:
      case 64:
        return 0;
      default:
        std::abort();
    }
  }
  for (const char* text : {record.inputPath, record.outputPath, record.sourceProfileName,
                           record.destinationProfileName, record.secondSourceProfileName,
                           record.secondDestinationProfileName})
    if (!std::memchr(text, '\0', TN_INSTRUCTION_TEXT_SIZE)) std::abort();
  ValidateInstructions(record);
  return 0;
}
