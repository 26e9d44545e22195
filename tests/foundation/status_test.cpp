/*
 * Checks the status layer in three parts. The first maps status codes to brief classes at each
 * range edge. The second covers the process-wide last-error record: its length cap, how it handles
 * a null text, and what Clear resets it to. The third covers the two throwing helpers, of which
 * only TNThrowStatus writes that record. LoadsClearedWithStatusCount reads the record before any
 * Set in this file, so it expects the cleared state.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/tn_status.h"

namespace {

// Each pair sits on one side of a class-table boundary, so a shifted edge fails at least one case;
// the tested codes at or past 233 and both negative codes all expect class 17.
TEST(BriefTable, ClassesAtRangeBoundaries) {
  struct Case {
    long long code;
    int briefClass;
  };
  const Case cases[] = {
      {0, 0},    {1, 1},     {13, 1},   {14, 2},   {15, 1},   {18, 1},   {19, 3},
      {20, 4},   {21, 5},    {22, 6},   {23, 1},   {37, 1},   {38, 17},  {39, 1},
      {49, 1},   {50, 7},    {52, 7},   {53, 1},   {56, 7},   {64, 18},  {65, 5},
      {66, 3},   {67, 4},    {79, 8},   {81, 1},   {82, 3},   {87, 3},   {88, 4},
      {94, 4},   {95, 1},    {102, 1},  {103, 7},  {112, 7},  {113, 1},  {139, 5},
      {140, 7},  {145, 5},   {146, 9},  {151, 9},  {152, 1},  {155, 4},  {156, 10},
      {157, 7},  {158, 7},   {161, 5},  {162, 3},  {163, 3},  {164, 1},  {165, 11},
      {166, 3},  {173, 3},   {174, 4},  {175, 9},  {180, 9},  {181, 1},  {183, 12},
      {190, 13}, {191, 14},  {192, 15}, {193, 7},  {197, 5},  {198, 5},  {199, 1},
      {202, 8},  {205, 16},  {217, 16}, {218, 1},  {227, 18}, {228, 18}, {232, 1},
      {233, 17}, {65535, 17}, {-1, 17}, {-233, 17},
  };
  for (const Case& c : cases) {
    // Labels each failure with its code, since the loop alone reports only this line.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TNBriefClass(c.code), c.briefClass);
  }
}

TEST(LastError, LoadsClearedWithStatusCount) {
  EXPECT_EQ(TNLastError::StatusCount(), 233);
  EXPECT_EQ(TNLastError::Code(), 0);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_NONE);
  EXPECT_STREQ(TNLastError::Text(), "");
}

// Index 63 holds 'y', so a cut at 64 or more would keep it; 63 x's alone prove the stored text
// stops at 63 characters.
TEST(LastError, LongTextIsCutTo63AndNullTextIsEmpty) {
  std::string longText(100, 'x');
  longText[63] = 'y';
  TNLastError::Set(21, 202, longText.c_str());
  EXPECT_EQ(TNLastError::Code(), 21);
  EXPECT_EQ(TNLastError::Detail(), 202);
  EXPECT_EQ(std::string(TNLastError::Text()), std::string(63, 'x'));

  // A null text leaves an empty string, not the previous 63 x's.
  TNLastError::Set(5, -1, nullptr);
  EXPECT_STREQ(TNLastError::Text(), "");
  TNLastError::Clear();
  EXPECT_EQ(TNLastError::Code(), 0);
  // After Clear the detail reads -2, distinct from the -1 passed to Set above.
  EXPECT_EQ(TNLastError::Detail(), -2);
}

TEST(Throw, ThrowStatusWritesRecordThrowIfErrorDoesNot) {
  TNLastError::Clear();
  try {
    TNThrowStatus(65, -1, "image.bmp");
    FAIL() << "no throw";
  } catch (const TNException& e) {
    EXPECT_EQ(e.Code(), 65);
  }
  EXPECT_EQ(TNLastError::Code(), 65);
  EXPECT_STREQ(TNLastError::Text(), "image.bmp");

  TNLastError::Clear();
  EXPECT_NO_THROW(TNThrowIfError(TNStatus(0)));
  try {
    // The high 16 bits carry other data: the exception keeps the whole word, while its code is the
    // low half, 0x0018 = 24.
    TNThrowIfError(TNStatus(0x12340000u | 24u));
    FAIL() << "no throw";
  } catch (const TNException& e) {
    EXPECT_EQ(e.Code(), 24);  // only the low 16 bits are the code
    EXPECT_EQ(e.Status().Word(), 0x12340018u);
  }
  // TNThrowIfError leaves the cleared record alone, unlike TNThrowStatus above.
  EXPECT_EQ(TNLastError::Code(), 0);
}

}  // namespace
