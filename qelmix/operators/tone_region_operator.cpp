/*
 * Marks the dark and bright regions of a 16-bit image and computes a correction for each pixel in
 * them. Connect takes the two tone levels from the link at input 2, or from defaults for colour
 * spaces 0 and 2, and creates an output with a 16-bit correction channel and an 8-bit grade
 * channel. Process needs the whole input and the shift link at input 1; it shifts both levels by
 * the rounded exposure shift and runs ComputeMap once over the entire image. ComputeMap classes
 * samples against the levels, averages depths over 9 x 9 windows, grades each pixel's distance to
 * the other kind, joins 4-connected regions, and limits and weights each pixel by its region.
 */
#include "operators/tone_region_operator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/tn_samplearray.h"
#include "foundation/tn_samples.h"
#include "operators/edge_mirror.h"
#include "operators/shift_descriptor.h"

namespace {

// Padding on each side of the working arrays, so that 9 x 9 windows and grade distances up to 4
// stay inside them.
constexpr std::uint32_t kMargin = 4;
// Labels of one sign are 16-bit: at most 32765 provisional ones per pass.
constexpr std::int32_t kMaxLabels = 32765;

// Reads the array's row table as rows of T; T must match the sample type the array was made with.
template <class T>
T* const* RowsOf(const TNSampleArray& a) {
  return reinterpret_cast<T* const*>(a.rows);
}

// Union-find over the provisional labels of one sign; a root is the
// smallest label of its set, so roots come in raster order of their
// components' first pixels.
class Equivalences {
 public:
  Equivalences() { parent_.push_back(0); }
  std::int32_t New() {
    // Entry 0 is a placeholder so that labels start at 1; counting it, New throws when asked for
    // label 32766.
    if (static_cast<std::int32_t>(parent_.size()) > kMaxLabels) TNThrow(TN_VALUE_RANGE);
    parent_.push_back(static_cast<std::int32_t>(parent_.size()));
    return static_cast<std::int32_t>(parent_.size()) - 1;
  }
  std::int32_t Find(std::int32_t a) {
    while (parent_[a] != a) {
      // Path halving: each step points the node at its grandparent.
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  // Joins the two sets; answers the smaller root.
  std::int32_t Join(std::int32_t a, std::int32_t b) {
    a = Find(a);
    b = Find(b);
    // Hanging the larger root under the smaller keeps each root the smallest label in its set.
    if (a > b) std::swap(a, b);
    parent_[b] = a;
    return a;
  }
  // Final numbers 1, 2, ... per set in the order of their roots; the count.
  std::int32_t Number(std::vector<std::int16_t>* final) {
    final->assign(parent_.size(), 0);
    std::int32_t count = 0;
    for (std::size_t p = 1; p < parent_.size(); ++p) {
      // A root is smaller than every member of its set, so it is numbered before them. For
      // example, labels 1, 2 and 3 with 2 joined to 1 get 1, 1 and 2, and the count is 2.
      const std::int32_t root = Find(static_cast<std::int32_t>(p));
      (*final)[p] = root == static_cast<std::int32_t>(p) ? static_cast<std::int16_t>(++count) : (*final)[root];
    }
    return count;
  }

 private:
  std::vector<std::int32_t> parent_;
};

struct Component {
  double meanSum = 0;
  std::uint32_t count = 0;
  // The largest absolute grade among the member pixels, from 1 to 5; it picks the weight.
  std::int32_t largestGrade = 0;
  float mean = 0;
};

}  // namespace

TNToneRegionOperator::TNToneRegionOperator(std::int32_t unused, TNProgressSink* ownerTree) noexcept
    : TNOperator(unused, ownerTree) {}

TNObject* TNToneRegionOperator::Clone() const {
  // Copies the levels and the last connected size.
  auto* copy = new TNToneRegionOperator(0, ownerTree);
  copy->levels_ = levels_;
  copy->width_ = width_;
  copy->height_ = height_;
  return copy;
}

std::int32_t TNToneRegionOperator::Connect(TNObjectArray** outputsOut, std::int32_t*, TNObjectArray* inputsArray,
                                           TNTileCache* cache) {
  return ConnectGuarded(outputsOut, [&]() -> std::int32_t {
    TNObject* object = nullptr;
    std::int32_t status = BindImageAndObject(inputsArray, TN_CLASS_LINK, &object);
    if (status != 0) return status;
    std::uint8_t bytes[kTNChannelDescLength];
    status = GetInputChannelDescriptor(bytes, 0, 0);
    if (status != 0) return status;
    TNChannelDesc desc = TNChannelDesc::Decode(bytes);
    // Only signed 16-bit samples are accepted; the width and height come from the input
    // descriptor.
    if (desc.sampleType != TN_SAMPLE_INT16) return TN_PARAM_RANGE;
    width_ = desc.width;
    height_ = desc.height;
    std::int32_t space = 0;
    status = InputColourSpace(0, &space);
    if (status != 0) return status;

    TNObject* levelsLink = nullptr;
    const bool haveLink = GetInputObject(&levelsLink, 2, TN_CLASS_LINK) == 0;
    // Levels come from the thresholds attribute of the link at input 2; a missing link or a
    // missing attribute falls back to the defaults.
    if (!haveLink || static_cast<TNLink*>(levelsLink)->GetAttribute(TN_TAG_TONE_THRESHOLDS, kTNToneThresholdsLength,
                                                                    &levels_) != 0) {
      // Only density and 8-bit-range images have default levels.
      if (space == 2) {
        levels_ = kTNToneDefaultsDensity;
      } else if (space == 0) {
        levels_ = kTNToneDefaultsSpace0;
      } else {
        return TN_COLOUR_SPACE;
      }
    }

    AllocateOutputs(1);
    // In the output descriptor, channel 0 holds the 16-bit corrections and channel 1 the 8-bit
    // grades, two channels in all. The attribute list is destroyed if any setting throws.
    TNAttributeList* description = inputImages[0]->CopyAttributes();
    try {
      desc.bits = 16;
      desc.precision = 16;
      desc.sampleType = TN_SAMPLE_INT16;
      desc.Encode(bytes);
      SetListAttribute(description, TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes, true);
      desc.bits = 8;
      desc.precision = 8;
      desc.sampleType = TN_SAMPLE_INT8;
      desc.Encode(bytes);
      SetListAttribute(description, TN_TAG_CHANNEL_DESC + 1, kTNChannelDescLength, bytes, true);
      const std::uint8_t two = 2;
      SetListAttribute(description, TN_TAG_CHANNEL_COUNT, 1, &two, true);
    } catch (...) {
      TNObject::DestroyQuietly(description);
      throw;
    }
    // Process reports the whole height as progress in one step.
    rowsTotal += height_;
    outputImages[0] = CreateImage(description, cache);
    TNThrowIfError(BindOutputs(0x1));
    OpenInputChannelWindow(0, 0, 0, 1, TN_WINDOW_READ);
    OpenOutputChannelWindow(0, 0, 0, 0, 0, 0, TN_WINDOW_WRITE);
    OpenOutputChannelWindow(1, 0, 1, 0, 1, 0, TN_WINDOW_WRITE);
    return TN_OK;
  });
}

void TNToneRegionOperator::Process(const TNRegion& region, std::int32_t channel) {
  CheckConnected();
  TraceRegion(region, channel);
  auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(1, TN_CLASS_LINK));
  if (link == nullptr) TNThrow(TN_MISSING);
  link->Update();
  TNShiftDescriptor d;
  if (TNReadShift(link, &d) != 0) TNThrow(kTNToneUnusable);
  // Rounds half away from zero: a shift of 2.5 gives 3 and -2.6 gives -3. Both levels are lowered
  // by the result.
  const double half = d.exposureShift > 0 ? 0.5 : -0.5;
  const std::int16_t m = TNSaturate16(std::trunc(static_cast<double>(d.exposureShift) + half));

  const TNRegion whole(0, 0, static_cast<float>(width_), static_cast<float>(height_));
  TNRowWindow* in = inputChannelWindows[0];
  TNRowWindow* corrections = outputChannelWindows[0];
  TNRowWindow* grades = outputChannelWindows[1];
  // All three windows lock the whole image, which is why CanProcess waits for every input row.
  const auto src = reinterpret_cast<const std::int16_t* const*>(in->LockRegion(whole, nullptr));
  const auto dst0 = reinterpret_cast<std::int16_t* const*>(corrections->LockRegion(whole, nullptr));
  const auto dst1 = reinterpret_cast<std::int8_t* const*>(grades->LockRegion(whole, nullptr));
  ComputeMap(src, width_, height_, levels_.lowerLevel - m, levels_.upperLevel - m, levels_.residualFraction, dst0,
             dst1);
  in->Release();
  grades->Release();
  corrections->Release();
  ReportRows(height_);
}

bool TNToneRegionOperator::CanProcess(std::int32_t, std::int32_t, std::int32_t) {
  if (!connected) return false;
  auto* link = static_cast<TNLink*>(inputs->GetAtOfClass(1, TN_CLASS_LINK));
  return inputChannelWindows[0]->RowsReady(0, height_) && link != nullptr && link->IsReady();
}

void TNToneRegionOperator::ComputeMap(const std::int16_t* const* samples, std::uint32_t width, std::uint32_t height,
                                      float lower, float upper, float fraction, std::int16_t* const* corrections,
                                      std::int8_t* const* grades) {
  const std::uint32_t pw = width + 2 * kMargin;
  const std::uint32_t ph = height + 2 * kMargin;
  const float scale = 1.0f - fraction;

  // Classes: how far below the lower level (negative) or above the upper
  // level (positive) a sample lies, margins mirrored.
  TNRef<TNSampleArray> classArray = TNRef<TNSampleArray>::Adopt(new TNSampleArray(ph, pw, TN_SAMPLE_INT16, nullptr, true));
  std::int16_t* const* cls = RowsOf<std::int16_t>(*classArray.Get());
  for (std::uint32_t y = 0; y < height; ++y) {
    std::int16_t* row = cls[y + kMargin] + kMargin;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto v = static_cast<float>(samples[y][x]);
      std::int16_t c = 0;
      // The class is the depth past the level, truncated, plus one. With lower 100, v = 97.5 gives
      // -3 and v = 99.5 gives -1; with upper 200, v = 203 gives 4. A sample equal to a level gets
      // 0.
      if (v < lower) {
        c = TNSaturate16(std::trunc(v - lower) - 1.0);
      } else if (v - upper > 0) {
        c = TNSaturate16(std::trunc(v - upper) + 1.0);
      }
      row[x] = c;
    }
  }
  MirrorTopRows16(cls, pw, ph, kMargin);
  MirrorBottomRows16(cls, pw, ph, kMargin);
  MirrorLeftColumns16(cls, pw, ph, kMargin);
  MirrorRightColumns16(cls, pw, ph, kMargin);

  // Region means over the 9 x 9 neighbourhood by running column and row
  // sums; each pixel keeps the mean of its own kind (dark or bright).
  TNRef<TNSampleArray> meanArray = TNRef<TNSampleArray>::Adopt(new TNSampleArray(height, width, TN_SAMPLE_FLOAT, nullptr, true));
  float* const* means = RowsOf<float>(*meanArray.Get());
  {
    // For each padded column, this holds counts and depth sums over the nine rows of the current
    // vertical window.
    std::vector<std::uint32_t> column(std::size_t{pw} * 4, 0);  // dark n, dark sum, bright n, bright sum
    auto add = [&](std::uint32_t i, std::int32_t sign) {
      const std::int16_t* row = cls[i];
      for (std::uint32_t j = 0; j < pw; ++j) {
        const std::int32_t c = row[j];
        std::uint32_t* col = &column[std::size_t{j} * 4];
        if (c < 0) {
          col[0] += static_cast<std::uint32_t>(sign);
          // Depth is |class| - 1. A sign of -1 subtracts through unsigned wraparound, which is
          // exact modulo 2^32.
          col[1] += static_cast<std::uint32_t>(sign * (-c - 1));
        } else if (c > 0) {
          col[2] += static_cast<std::uint32_t>(sign);
          col[3] += static_cast<std::uint32_t>(sign * (c - 1));
        }
      }
    };
    // Primes the window with padded rows 0 to 7. Each output row then adds row y + 8 and later
    // drops row y, so it covers rows y to y + 8, centred on its own padded row.
    for (std::uint32_t i = 0; i < 2 * kMargin; ++i) add(i, 1);
    for (std::uint32_t y = 0; y < height; ++y) {
      add(y + 2 * kMargin, 1);
      std::uint32_t s[4] = {};
      for (std::uint32_t j = 0; j < 2 * kMargin; ++j)
        for (int q = 0; q < 4; ++q) s[q] += column[std::size_t{j} * 4 + q];
      const std::int16_t* own = cls[y + kMargin] + kMargin;
      for (std::uint32_t x = 0; x < width; ++x) {
        // The horizontal slide works the same way: columns x to x + 8, centred on padded column x
        // + 4.
        for (int q = 0; q < 4; ++q) s[q] += column[std::size_t{x + 2 * kMargin} * 4 + q];
        if (own[x] < 0) {
          // Example: dark depths 0, 1 and 2 in the window with fraction 0.25 give -(3 / 3) x 0.75
          // = -0.75. Class 0 pixels get no mean.
          means[y][x] = s[0] ? -(static_cast<float>(s[1]) / static_cast<float>(s[0])) * scale : 0.0f;
        } else if (own[x] > 0) {
          means[y][x] = s[2] ? (static_cast<float>(s[3]) / static_cast<float>(s[2])) * scale : 0.0f;
        }
        for (int q = 0; q < 4; ++q) s[q] -= column[std::size_t{x} * 4 + q];
      }
      add(y, -1);
    }
  }

  // Grades: the distance (square rings, at most 4) to the nearest class of
  // another kind, 5 beyond. Row distances first (dark pixels look for
  // classes >= 0, bright ones for classes <= 0), then the columns.
  {
    TNRef<TNSampleArray> distArray = TNRef<TNSampleArray>::Adopt(new TNSampleArray(ph, pw, TN_SAMPLE_UINT8, nullptr, false));
    std::uint8_t* const* dist = RowsOf<std::uint8_t>(*distArray.Get());
    for (std::uint32_t i = 0; i < ph; ++i) {
      const std::int16_t* row = cls[i];
      std::uint8_t* out = dist[i];
      // Starting at -100 puts a row with no such column at the cap of 5.
      std::int32_t lastDark = -100, lastBright = -100;
      for (std::uint32_t j = 0; j < pw; ++j) {
        // The low nibble is the distance to the nearest column whose class is not dark, and the
        // high nibble the distance to one that is not bright. Both are capped at 5, so each fits
        // in four bits.
        if (row[j] >= 0) lastDark = static_cast<std::int32_t>(j);
        if (row[j] <= 0) lastBright = static_cast<std::int32_t>(j);
        const std::int32_t dd = std::min<std::int32_t>(5, static_cast<std::int32_t>(j) - lastDark);
        const std::int32_t db = std::min<std::int32_t>(5, static_cast<std::int32_t>(j) - lastBright);
        out[j] = static_cast<std::uint8_t>(dd | (db << 4));
      }
      // The right-to-left pass keeps the smaller distance of the two directions.
      lastDark = lastBright = static_cast<std::int32_t>(pw) + 100;
      for (std::uint32_t j = pw; j-- > 0;) {
        if (row[j] >= 0) lastDark = static_cast<std::int32_t>(j);
        if (row[j] <= 0) lastBright = static_cast<std::int32_t>(j);
        const std::int32_t dd = std::min<std::int32_t>({5, lastDark - static_cast<std::int32_t>(j), out[j] & 15});
        const std::int32_t db = std::min<std::int32_t>({5, lastBright - static_cast<std::int32_t>(j), out[j] >> 4});
        out[j] = static_cast<std::uint8_t>(dd | (db << 4));
      }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::int16_t* own = cls[y + kMargin] + kMargin;
      for (std::uint32_t x = 0; x < width; ++x) {
        if (own[x] == 0) {
          grades[y][x] = 0;
          continue;
        }
        const int shift = own[x] < 0 ? 0 : 4;
        std::int32_t g = 5;
        for (std::int32_t di = -4; di <= 4; ++di) {
          const std::int32_t d = (dist[y + kMargin + di][x + kMargin] >> shift) & 15;
          // The ring distance is the larger of the row offset and the column distance, minimised
          // over the nine rows. A dark pixel whose right neighbour is not dark gets 1; one with a
          // non-dark pixel two rows up in its column gets 2 if nothing is nearer.
          g = std::min(g, std::max(std::abs(di), d));
        }
        // The sign flips here: dark pixels get positive grades and bright ones negative.
        grades[y][x] = static_cast<std::int8_t>(own[x] < 0 ? g : -g);
      }
    }
  }
  classArray.Reset();

  // 4-connected components of the dark and of the bright pixels, one raster
  // pass with equivalences, then the final numbers: dark -1, -2, ..., bright
  // 1, 2, ..., in the order the scan meets them.
  TNRef<TNSampleArray> labelArray = TNRef<TNSampleArray>::Adopt(new TNSampleArray(ph, pw, TN_SAMPLE_INT16, nullptr, true));
  std::int16_t* const* labels = RowsOf<std::int16_t>(*labelArray.Get());
  Equivalences dark, bright;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::int16_t* row = labels[y + kMargin] + kMargin;
    const std::int16_t* above = labels[y + kMargin - 1] + kMargin;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int32_t g = grades[y][x];
      if (g == 0) continue;
      // Dark labels are stored negative and bright ones positive. Multiplying by sign makes only
      // neighbours of the same kind positive.
      const std::int32_t sign = g > 0 ? -1 : 1;
      Equivalences& eq = g > 0 ? dark : bright;
      const std::int32_t up = above[x] * sign;
      const std::int32_t left = row[static_cast<std::ptrdiff_t>(x) - 1] * sign;
      std::int32_t label;
      if (up > 0 && left > 0) {
        // When both neighbours are labelled, they are joined unless equal, and the pixel takes the
        // smaller root.
        label = up == left ? up : eq.Join(up, left);
      } else if (up > 0) {
        label = up;
      } else if (left > 0) {
        label = left;
      } else {
        label = eq.New();
      }
      row[x] = static_cast<std::int16_t>(label * sign);
    }
  }
  std::vector<std::int16_t> darkFinal, brightFinal;
  // One entry per final number, plus an unused entry 0.
  std::vector<Component> darkParts(static_cast<std::size_t>(dark.Number(&darkFinal)) + 1);
  std::vector<Component> brightParts(static_cast<std::size_t>(bright.Number(&brightFinal)) + 1);
  auto partOf = [&](std::int32_t label) -> Component& {
    return label < 0 ? darkParts[static_cast<std::size_t>(darkFinal[static_cast<std::size_t>(-label)])]
                     : brightParts[static_cast<std::size_t>(brightFinal[static_cast<std::size_t>(label)])];
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int16_t* row = labels[y + kMargin] + kMargin;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      Component& part = partOf(row[x]);
      part.meanSum += means[y][x];
      ++part.count;
      part.largestGrade = std::max<std::int32_t>(part.largestGrade, std::abs(grades[y][x]));
    }
  }
  for (auto* parts : {&darkParts, &brightParts})
    for (Component& part : *parts)
      if (part.count) part.mean = static_cast<float>(part.meanSum / part.count);

  // Pixels deeper than their component's mean are limited to it, then
  // weighted by the component's largest grade.
  const float weights[5] = {0.1f, static_cast<float>(std::pow(0.25, 0.2)), static_cast<float>(std::pow(0.5, 0.2)),
                            static_cast<float>(std::pow(0.75, 0.2)), 1.0f};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int16_t* row = labels[y + kMargin] + kMargin;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x] == 0) {
        corrections[y][x] = 0;
        continue;
      }
      const Component& part = partOf(row[x]);
      float mean = means[y][x];
      // Dark means are negative, so a deeper dark pixel has a smaller mean, while a deeper bright
      // pixel has a larger one.
      if (row[x] < 0 ? mean < part.mean : mean > part.mean) mean = part.mean;
      // largestGrade is at least 1 for a labelled pixel; the weights run 0.1, about 0.758, 0.871,
      // 0.944 and 1. Example: grade 2 with pixel mean -25 and part mean -20 limits to -20, which
      // gives 0.758 x 20 = 15.2, stored as 15.
      const float value = -(weights[part.largestGrade - 1] * mean);
      corrections[y][x] = TNSaturate16(std::round(static_cast<double>(value)));
    }
  }
}
