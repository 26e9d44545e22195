// A screen of 1024 x 768, no terminal prompts, an empty script and a fresh
// log; bitmaps with a pattern whose every pixel tells where it came from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/window.h"
#include "printer/dib.h"
#include "printer/log.h"

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setScreenSize(1024, 768);
    platform::setTerminalPrompts(false);
    platform::setScript({});
    platform::clearShownMessageBoxes();
    theLog.setLastError(0);
  }
  void TearDown() override {
    platform::setScript({});
    platform::setScreenSize(0, 0);
    theLog.setLastError(0);
  }
  static void script(std::vector<std::string> entries) { platform::setScript(entries); }
};

// Memory row m, column x: red x, green m, blue 0 (values wrap at 256).
inline std::unique_ptr<CDib> patternDib(int width, int height, int frameHeight = 480, int frameWidth = 580) {
  BITMAPINFOHEADER header{};
  header.biWidth = width;
  header.biHeight = height;
  auto dib = std::make_unique<CDib>(header, frameHeight, frameWidth);
  for (int m = 0; m < height; ++m)
    for (int x = 0; x < width; ++x) {
      BYTE* p = dib->GetBits() + static_cast<std::size_t>(m) * dib->GetStride() + 3 * x;
      p[0] = 0;
      p[1] = static_cast<BYTE>(m);
      p[2] = static_cast<BYTE>(x);
    }
  return dib;
}

// A bitmap whose top half (as displayed) is red and bottom half blue.
inline std::unique_ptr<CDib> halvesDib(int width, int height) {
  auto dib = patternDib(width, height);
  for (int m = 0; m < height; ++m)
    for (int x = 0; x < width; ++x) {
      BYTE* p = dib->GetBits() + static_cast<std::size_t>(m) * dib->GetStride() + 3 * x;
      const bool top = m >= height / 2; // rows are stored bottom-up
      p[0] = top ? 0 : 255;
      p[1] = 0;
      p[2] = top ? 255 : 0;
    }
  return dib;
}
