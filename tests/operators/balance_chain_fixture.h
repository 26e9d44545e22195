// Fixture of the balance-chain tests: library pools and a tile cache, density
// images made from a function, links carrying a shift descriptor (fixed, or
// owner-computed by a stub that counts its updates), and inputs arrays.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "foundation/tn_attributes.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"
#include "operators/shift_descriptor.h"

// Owns a link that it fills with a shift descriptor on the first update, as
// the scene balance does; `ready` answers the link's readiness.
class ShiftOwner : public TNElement {
 public:
  explicit ShiftOwner(const TNShiftDescriptor& d) : descriptor(d) {
    link = new TNLink(TN_LINK_OWNER_COMPUTED);
    link->SetOwner(this, 0);
  }
  ~ShiftOwner() override { TNRefObject::Release(link); }
  void Evaluate() override {}
  bool IsTreeNode() const override { return false; }
  void UpdateLink(std::uint16_t) override {
    ++updates;
    TNStoreShift(link, descriptor);
    link->SetKind(TN_LINK_FIXED);
  }
  bool CanUpdateLink(std::uint16_t) override { return ready; }

  TNShiftDescriptor descriptor;
  TNLink* link;
  bool ready = true;
  int updates = 0;
};

class BalanceChainTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    cache_ = new TNTileCache(65535, 0, nullptr);
  }
  void TearDown() override {
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }

  // An image of `channels` channels in colour space `space` whose samples
  // come from fn; the caller owns one reference.
  TNImage* Image(std::uint32_t channels, std::uint32_t width, std::uint32_t height, const tnkit::PixelFn& fn,
                 std::int32_t type = TN_SAMPLE_INT16, std::uint32_t space = 2, std::uint32_t rowsPerTile = 0) {
    TNImageDesc d = tnkit::Desc(channels, width, height, type, rowsPerTile);
    d.colourSpace = space;
    return tnkit::ImageFromFunction(d, cache_, fn);
  }

  static TNShiftDescriptor Shift(float exposure, std::uint8_t exposureApplied = 0, std::uint8_t colourOn = 0,
                                 float colour1 = 0, float colour2 = 0, std::uint8_t colourApplied = 0) {
    TNShiftDescriptor d{};
    d.exposureShift = exposure;
    d.exposureApplied = exposureApplied;
    d.colourShiftOn = colourOn;
    d.colourShift[0] = colour1;
    d.colourShift[1] = colour2;
    d.colourApplied = colourApplied;
    return d;
  }

  static TNLink* FixedShiftLink(const TNShiftDescriptor& d) {
    auto* link = new TNLink(TN_LINK_FIXED);
    TNStoreShift(link, d);
    return link;
  }

  // Items in order; null leaves a slot empty. The array takes its own
  // references.
  static TNObjectArray* Inputs(std::initializer_list<TNRefObject*> items) {
    auto* array = new TNObjectArray;
    std::uint32_t i = 0;
    for (TNRefObject* item : items) array->SetAt(item, i++);
    return array;
  }

  static std::uint32_t ColourSpaceOf(const TNImage* image) {
    std::uint8_t b[4] = {};
    image->GetAttribute(TN_TAG_COLOUR_SPACE, 4, b);
    return TNGetLE32(b);
  }

  TNTileCache* cache_ = nullptr;
};
