// Prints rendered through the film: the tables, the film model the profiles
// are sampled from and the emulator's picture of a print agree, and the
// print check's film step judges such a print.
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/emu_image_lut.h"
#include "emulator/lut_file.h"
#include "film_model.h"
#include "print_model.h"

namespace {

using P = emu::PrinterImage;

// A page whose three planes are f(colour, x, line).
template <class F>
P Page(F&& f) {
  P page;
  std::vector<std::uint8_t>* planes[3] = {&page.red, &page.green, &page.blue};
  for (int c = 0; c < 3; ++c)
    for (int line = 0; line < P::kHeight; ++line)
      for (int x = 0; x < P::kWidth; ++x) planes[c]->push_back(f(c, x, line));
  return page;
}

std::uint8_t Ramp(int c, int x, int line) { return static_cast<std::uint8_t>((x + 37 * c + line) % 256); }

TEST(FilmPrint, WithoutATableOrForAnUnknownFilmThePrintShowsTheCodes) {
  const P page = Page(Ramp);
  EXPECT_EQ(emu::ImageLutModule::render(page, {}), emu::ImageLutModule::expose(page, {}));
  emu::LutFile other = emu::makeLut('H', 2, 2);
  other.film = 'Q';
  const std::vector<std::uint8_t> table = emu::encodeLut(other);
  EXPECT_EQ(emu::ImageLutModule::render(page, table), emu::ImageLutModule::expose(page, table));
}

// At the middle temperature and intensity a film's own table brings every
// layer to the code's level, so the print shows the colour the film's
// profile gives the code (the profiles sample FilmToLab); blue's codes from
// 248 up all reach the table's top.
TEST(FilmPrint, TheMiddleTableShowsEachFilmAsItsProfileDescribesIt) {
  for (int type = 0; type < film::kFilmTypes; ++type) {
    SCOPED_TRACE("film type " + std::to_string(type));
    const film::Film stock = film::FilmOfType(type);
    const film::FilmPrint onFilm(stock, emu::makeLut(film::kFilmLetters[type], 2, 2).exposure);
    double worst = 0;
    for (int r = 0; r < 256; r += 17)
      for (int g = 0; g < 256; g += 17)
        for (int b = 0; b < 247; b += 13) {
          const film::Vec3 code{double(r), double(g), double(b)};
          const film::Vec3 level{r / 255.0, g / 255.0, b / 255.0};
          worst = std::max(worst, film::DeltaE76(onFilm.Lab(code), film::FilmToLab(stock, level)));
        }
    EXPECT_LT(worst, 0.05);
    // The table at intensity 4 gives more light: a lighter print.
    const film::FilmPrint brighter(stock, emu::makeLut(film::kFilmLetters[type], 2, 4).exposure);
    EXPECT_GT(brighter.Lab({128, 128, 128})[0], onFilm.Lab({128, 128, 128})[0] + 3);
  }
}

TEST(FilmPrint, CodesGiveBackTheColoursInsideTheGamutAndSayWhenOutside) {
  const film::FilmPrint onFilm(film::FilmOfType(1), emu::makeLut('Z', 2, 2).exposure);
  bool inside = false;
  for (const film::Vec3 rgb : {film::Vec3{128, 128, 128}, film::Vec3{170, 90, 80}, film::Vec3{80, 130, 90}}) {
    const film::Vec3 lab = film::MonitorToLab(rgb);
    const film::Vec3 code = onFilm.Codes(lab, &inside);
    EXPECT_TRUE(inside);
    EXPECT_LT(film::DeltaE76(onFilm.Lab(code), lab), 0.01);
  }
  // The monitor's white and black and a pure blue lie beyond the film.
  for (const film::Vec3 rgb : {film::Vec3{255, 255, 255}, film::Vec3{0, 0, 0}, film::Vec3{0, 0, 255}}) {
    onFilm.Codes(film::MonitorToLab(rgb), &inside);
    EXPECT_FALSE(inside);
  }
}

// The print check takes a pixel's difference as the codes the model may
// move each way, which holds only while the print rises with every code.
TEST(FilmPrint, EveryColourOfThePrintRisesWithEveryCode) {
  const film::FilmPrint onFilm(film::FilmOfType(2), emu::makeLut('P', 3, 1).exposure);
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 256; a += 15)
      for (int b = 0; b < 256; b += 15) {
        std::uint8_t code[3], before[3] = {0, 0, 0}, now[3];
        code[(c + 1) % 3] = static_cast<std::uint8_t>(a);
        code[(c + 2) % 3] = static_cast<std::uint8_t>(b);
        for (int v = 0; v < 256; ++v) {
          code[c] = static_cast<std::uint8_t>(v);
          onFilm.Render(code, now);
          for (int k = 0; k < 3; ++k) ASSERT_GE(now[k], before[k]) << c << " " << a << " " << b << " " << v;
          std::copy(now, now + 3, before);
        }
      }
}

// A 580 x 480 page needs no resampling: printed as it is, the check finds no
// difference; printed three codes darker in every colour, three.
TEST(FilmPrint, TheCheckMeasuresAPrintThroughTheFilmInCodesBeforeTheTable) {
  const std::vector<std::uint8_t> table = emu::encodeLut(emu::makeLut('H', 2, 2));
  const film::FilmPrint onFilm(film::FilmOfType(0), emu::makeLut('H', 2, 2).exposure);
  // The page's rows top row first: image line 0 is its bottom row.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(P::kWidth) * P::kHeight * 3);
  const auto at = [&](int c, int x, int line) -> std::uint8_t& {
    return bits[(static_cast<std::size_t>(P::kHeight - 1 - line) * P::kWidth + x) * 3 + 2 - c];
  };
  for (int line = 0; line < P::kHeight; ++line)
    for (int x = 0; x < P::kWidth; ++x)
      for (int c = 0; c < 3; ++c) at(c, x, line) = static_cast<std::uint8_t>(3 + Ramp(c, x, line) % 250);
  const auto codes = [&](int shift) {
    return Page([&](int c, int x, int line) { return static_cast<std::uint8_t>(at(c, x, line) - shift); });
  };
  for (const int shift : {0, 3}) {
    SCOPED_TRACE("printed " + std::to_string(shift) + " codes darker");
    const auto print = emu::ImageLutModule::render(codes(shift), table);
    const print_model::Comparison r =
        print_model::CompareThroughFilm(bits, P::kWidth, P::kHeight, {}, print, onFilm);
    EXPECT_EQ(r.printedLines, P::kHeight);
    EXPECT_EQ(r.worstBeforeTable, shift);
    if (shift == 0) {
      EXPECT_EQ(r.worstAfterTable, 0);
    }
  }
}

}  // namespace
