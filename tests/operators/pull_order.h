// Reads a channel band by band from the last band up, so tests can check
// that an operator's output does not depend on the order rows are pulled.
#pragma once

#include <vector>

#include "kit/tn_testkit.h"

inline std::vector<std::int64_t> ReadBottomUp(TNImage* image, std::uint32_t channel) {
  TNPlane* plane = image->GetChannel(channel);
  const std::uint32_t w = plane->Width(), h = plane->Height(), step = plane->RowsPerBand();
  std::vector<std::int64_t> out(std::size_t{w} * h);
  TNRowWindow window(TN_WINDOW_READ, plane, 0);
  for (std::uint32_t band = (h - 1) / step + 1; band-- > 0;) {
    const std::uint32_t first = band * step, last = std::min(first + step, h) - 1;
    TNRow* rows = window.LockRows(first, last, nullptr);
    for (std::uint32_t y = first; y <= last; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        out[std::size_t{y} * w + x] =
            tnkit::LoadSample(rows[y - first] + std::size_t{x} * plane->BytesPerSampleOf(), plane->SampleType());
    window.Release();
  }
  return out;
}
