// Fixture of the nodes that filter 8-bit RGB row by row (median, unsharp):
// pictures held as three planes, input images made by a stand-in producer,
// a node prepared on an input with one parameter record, and the output
// compared with a picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/tn_node.h"
#include "foundation_fixture.h"
#include "kit/tn_testkit.h"

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px[3];
  std::uint8_t At(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return px[c][std::size_t{y} * w + x]; }
  tnkit::PixelFn Fn() const {
    return [this](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return std::int64_t{At(x, y, c)}; };
  }
};

inline Picture Make(std::uint32_t w, std::uint32_t h, const tnkit::PixelFn& fn) {
  Picture p;
  p.w = w, p.h = h;
  for (std::uint32_t c = 0; c < 3; ++c) {
    p.px[c].resize(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) p.px[c][std::size_t{y} * w + x] = static_cast<std::uint8_t>(fn(x, y, c));
  }
  return p;
}

class RgbNodeTest : public FoundationTest {
 protected:
  void TearDown() override {
    for (TNNode* node : nodes_) TNRefObject::Release(node);
    producers_.clear();
    for (TNImage* image : images_) TNRefObject::Release(image);
    TNObject::DestroyQuietly(cache_);
    FoundationTest::TearDown();
  }

  TNImage* Input(const Picture& p, std::uint32_t rowsPerTile = 0, std::uint32_t colourSpace = 0) {
    TNImageDesc desc = tnkit::Desc(3, p.w, p.h, TN_SAMPLE_UINT8, rowsPerTile);
    desc.colourSpace = colourSpace;
    return Input(desc, p.Fn());
  }
  TNImage* Input(const TNImageDesc& desc, const tnkit::PixelFn& fn) {
    TNImage* image = CreateImageFromDesc(desc, cache_);
    images_.push_back(image);
    producers_.push_back(std::make_unique<tnkit::FakeProducer>(image, fn));
    return image;
  }

  // Prepares a node (kept until the end) on `input` with the parameter
  // `tag` set to `bytes` when given; its status, and the output in *out.
  std::int32_t PrepareNode(TNNode* node, TNImage* input, std::uint32_t tag, const std::uint8_t* bytes,
                           std::uint32_t size, TNImage** out) {
    nodes_.push_back(node);
    if (bytes) {
      EXPECT_EQ(node->SetParameter(tag, size, bytes), 0);
    }
    if (input) {
      EXPECT_EQ(node->SetLink(TN_TAG_NODE_INPUT, input), 0);
    }
    const std::int32_t status = node->Prepare();
    if (out) {
      TNObject* object = nullptr;
      *out = status == 0 && node->GetLink(TN_TAG_NODE_OUTPUT, &object) == 0 ? static_cast<TNImage*>(object) : nullptr;
    }
    return status;
  }

  static void ExpectPicture(TNImage* out, const Picture& want) {
    ASSERT_NE(out, nullptr);
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::vector<std::int64_t> got = tnkit::ReadChannel(out, c);
      std::size_t bad = 0, first = got.size();
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want.px[c][i]) {
          ++bad;
          first = std::min(first, i);
        }
      }
      ASSERT_EQ(bad, 0u) << "channel " << c << ", first at x " << first % want.w << " y " << first / want.w;
    }
  }

  // Asks the bands of one output channel from the bottom up: the last band
  // gives the node's work state back, the others take it again.
  static void PullBandsUpwards(TNImage* out, std::uint32_t channel) {
    TNPlane* plane = out->GetChannel(channel);
    ASSERT_GT(plane->BandCount(), 2u);
    TNRowWindow window(TN_WINDOW_READ, plane, 0);
    for (std::uint32_t k = plane->BandCount(); k-- > 0;) {
      const std::uint32_t first = k * plane->RowsPerBand();
      window.LockRows(first, std::min(first + plane->RowsPerBand(), plane->Height()) - 1, nullptr);
      window.Release();
    }
  }

  TNTileCache* cache_ = new TNTileCache(65535, 0, nullptr);
  std::vector<TNImage*> images_;
  std::vector<TNNode*> nodes_;
  std::vector<std::unique_ptr<tnkit::FakeProducer>> producers_;
};
