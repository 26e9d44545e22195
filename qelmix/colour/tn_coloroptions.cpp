/*
 * Reads clropt.dat from the imaging data files location into TNColorOptions. It keeps one
 * process-wide flag, set from the file's second letter, which stays on once set.
 * TNCurrentColorOptions returns value-initialized options when reading throws TN_DATA_LOCATION and
 * lets other exceptions propagate.
 */
#include "colour/tn_coloroptions.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "colour/tn_iccfile.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_status.h"

namespace {

bool keepLutPrecision = false;

bool Is(char letter, char wanted) { return std::toupper(static_cast<unsigned char>(letter)) == wanted; }

}  // namespace

void TNSetKeepLutPrecision() { keepLutPrecision = true; }
bool TNKeepLutPrecision() { return keepLutPrecision; }

// Defaults are set first, so a too-long path or unopenable file returns TN_DATA_FILE with them in
// place. The file must hold four comma-separated letters, four comma-separated numbers, one number
// and a format of 4; anything else throws. Letters are case-insensitive: a first N disables
// optimize, a second Y keeps precision, a third Y takes density from the file, and a fourth Y sets
// letter4. Other letters keep the defaults.
std::int32_t TNReadColorOptions(TNColorOptions& options) {
  options.optimize = 1;
  options.useFileDensity = 0;
  options.letter4 = 0;
  options.keepPrecision = 0;

  char path[kTNPathSize];
  TNReadDataLocation(kTNImagingFilesLocation, path, sizeof path);
  if (std::strlen(path) + std::strlen("clropt.dat") >= sizeof path) return TN_DATA_FILE;
  std::strcat(path, "clropt.dat");
  TNFilePtr file(TNOpenFile(path, "r"));
  if (!file) return TN_DATA_FILE;

  char letter[4] = {'Y', 'N', 'N', 'N'};
  int format = 0;
  // %c does not skip whitespace, so the first letter must be the file's first byte.
  const int letters = std::fscanf(file.get(), "%c,%c,%c,%c", &letter[0], &letter[1], &letter[2], &letter[3]);
  const int numbers = std::fscanf(file.get(), "%lf,%lf,%lf,%lf", &options.densityParams[0],
                                  &options.densityParams[1], &options.densityParams[2],
                                  &options.densityParams[3]);
  const int third = std::fscanf(file.get(), "%lf", &options.unused);
  const int fourth = std::fscanf(file.get(), "%d", &format);
  file.reset();
  if (letters != 4 || numbers != 4 || third != 1 || fourth != 1 || format != 4)
    TNThrowStatus(TN_COLOR_OPTIONS, TN_DETAIL_NONE, "clropt.dat");

  if (Is(letter[0], 'N')) options.optimize = 0;
  if (Is(letter[2], 'Y')) options.useFileDensity = 1;
  if (Is(letter[3], 'Y')) options.letter4 = 1;
  if (Is(letter[1], 'Y')) {
    options.keepPrecision = 1;
    TNSetKeepLutPrecision();
  }
  return 0;
}

// A missing file counts as inactive, while a malformed one throws.
bool TNColorOptionsActive() {
  TNColorOptions options;
  if (TNReadColorOptions(options) != 0) return false;
  return options.optimize == 0 || options.useFileDensity || options.letter4 || options.keepPrecision;
}

TNColorOptions TNCurrentColorOptions() {
  TNColorOptions options;
  try {
    TNReadColorOptions(options);
  } catch (const TNException& e) {
    if (e.Code() != TN_DATA_LOCATION) throw;
    options = TNColorOptions{};
  }
  return options;
}
