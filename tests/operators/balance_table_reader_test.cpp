/*
 * Tests for the balance table reader. Each table file is built in memory as a four-byte magic, a
 * width and a height, then little-endian floats, and is written under the fixture's data root. The
 * fixture's Connect creates a reader fed by one link that carries a balance params record. Record
 * and Values then read back what the reader stored in that record. Each test keeps one reader and
 * one link at a time, and TearDown releases them.
 */
#include "operators/balance_table_reader.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "data_root_fixture.h"
#include "foundation/tn_bytes.h"
#include "foundation/tn_link.h"
#include "foundation/tn_objectarray.h"
#include "foundation/tn_samples.h"
#include "operators/balance_params.h"

namespace {

// Writes through TNPutLE32, so the file's byte order does not depend on the host's.
std::string LE32(std::uint32_t v) {
  std::uint8_t b[4];
  TNPutLE32(b, v);
  return std::string(reinterpret_cast<const char*>(b), 4);
}
// Copies the float's bit pattern instead of converting its value, so NaN and infinity reach the
// file unchanged.
std::string Float(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return LE32(bits);
}
// A table file: magic, the two dimensions, then the values.
std::string Table(std::int32_t width, std::int32_t height, std::initializer_list<float> values,
                  const char* magic = "SAWT") {
  // Casting to unsigned stores a negative dimension as its two's-complement bits, which the
  // negative-width case relies on. For example, Table(3, 2, six values) is 4 + 4 + 4 + 24 = 36
  // bytes.
  std::string s = std::string(magic, 4) + LE32(static_cast<std::uint32_t>(width)) +
                  LE32(static_cast<std::uint32_t>(height));
  for (float v : values) s += Float(v);
  return s;
}

class TableReaderTest : public DataRootTest {
 protected:
  void TearDown() override {
    TNObject::Destroy(reader_);
    TNRefObject::Release(link_);
    DataRootTest::TearDown();
  }
  // Connects a new reader with one link carrying `record`; answers the status.
  std::int32_t Connect(const TNBalanceParams& record) {
    // Drops the previous reader and link first, so one test can connect many times, as the
    // bad-file loop does.
    TNObject::Destroy(reader_);
    TNRefObject::Release(link_);
    reader_ = new TNBalanceTableReader(0, nullptr);
    link_ = new TNLink;
    link_->SetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &record);
    auto* inputs = new TNObjectArray;
    inputs->SetAt(link_, 0);
    // Cleared before the call so outputs_ only shows what this Connect produced.
    outputs_ = nullptr;
    return reader_->Connect(&outputs_, nullptr, inputs, nullptr);
  }
  std::int32_t ConnectDefault(const std::string& contents) {
    // The default file is nswtab.dat in the imaging directory; an empty record names no file, so
    // the reader falls back to it.
    WriteFile(std::string(kImaging) + "nswtab.dat", contents);
    return Connect(TNBalanceParams{});
  }
  TNBalanceParams Record() const {
    TNBalanceParams r{};
    link_->GetAttribute(TN_TAG_BALANCE_PARAMS, kTNBalanceParamsLength, &r);
    return r;
  }
  std::vector<float> Values() const {
    TNBuffer* table = Record().table;
    auto* v = static_cast<const float*>(table->Lock());
    // The element count is width A times height B, widened to size_t before the multiply.
    std::vector<float> out(v, v + std::size_t{table->A()} * table->B());
    table->Unlock();
    return out;
  }

  TNBalanceTableReader* reader_ = nullptr;
  TNLink* link_ = nullptr;
  TNObjectArray* outputs_ = nullptr;
};

TEST_F(TableReaderTest, LoadsTheDefaultFileUnderAnyCase) {
  // The bytes after the six floats must be ignored rather than rejected.
  ASSERT_EQ(ConnectDefault(Table(3, 2, {1, 2, 3, 4, 5, 6}) + "extra bytes are not read"), 0);
  ASSERT_NE(outputs_, nullptr);
  EXPECT_EQ(outputs_->GetAt(0), link_) << "the input link is the output";
  const TNBalanceParams r = Record();
  EXPECT_EQ(r.tableEntries, 6);
  ASSERT_EQ(r.table, reader_->Table());
  EXPECT_EQ(r.table->A(), 3u) << "the first dimension is the width";
  EXPECT_EQ(r.table->B(), 2u);
  EXPECT_EQ(r.table->SampleType(), TN_SAMPLE_FLOAT);
  EXPECT_EQ(Values(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(reader_->ClassId(), 0x2024);
}

TEST_F(TableReaderTest, ARecordNamingAFileLoadsThatFile) {
  const std::string other = std::string(kToolbox) + "mine.dat";
  WriteFile(other, Table(1, 1, {0.5f}));
  TNBalanceParams record{};
  // The record holds only other's pointer, so other must outlive the Connect call.
  record.tableFileName = other.c_str();
  // No default file exists: it is not tried.
  ASSERT_EQ(Connect(record), 0);
  EXPECT_EQ(Values(), (std::vector<float>{0.5f}));
}

TEST_F(TableReaderTest, BadFilesAreRefusedWithTheirPath) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Every case must fail with TN_BAD_MAGIC and leave tableEntries at 0. For the size limit, 256 x
  // 257 gives 65792 values, which is past 65535.
  const struct {
    const char* what;
    std::string contents;
  } cases[] = {
      {"lower-case magic", Table(1, 1, {1}, "sawt")},
      {"2 x 3 with five values", Table(2, 3, {1, 2, 3, 4, 5})},
      {"header cut", Table(2, 3, {}).substr(0, 10)},
      {"magic cut", "SAW"},
      {"negative width", Table(-2, -3, {1, 2, 3, 4, 5, 6})},
      {"more than 65535 values", Table(256, 257, {})},
      {"a NaN", Table(2, 1, {1, nan})},
      {"an infinity", Table(1, 2, {-inf, 1})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectDefault(c.contents), TN_BAD_MAGIC) << c.what;
    EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IO) << c.what;
    // The error text must name the file even though it was written in lower case.
    EXPECT_NE(std::string(TNLastError::Text()).find("NSWTAB.DAT"), std::string::npos) << c.what;
    EXPECT_EQ(Record().tableEntries, 0) << c.what;
  }
  // Once the default file is removed, an empty record finds nothing, so the status becomes
  // TN_FILE_OPEN instead of TN_BAD_MAGIC.
  ASSERT_EQ(TNRemoveFile((std::string(kImaging) + "nswtab.dat").c_str()), 0);
  TNBalanceParams missing{};
  EXPECT_EQ(Connect(missing), TN_FILE_OPEN);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_IO);
}

TEST_F(TableReaderTest, InputsAndDataLocation) {
  auto* reader = new TNBalanceTableReader(0, nullptr);
  auto* noRecord = new TNObjectArray;
  auto* link = new TNLink;
  noRecord->SetAt(link, 0);
  TNRefObject::Release(link);
  TNObjectArray* outputs = nullptr;
  EXPECT_EQ(reader->Connect(&outputs, nullptr, noRecord, nullptr), TN_ATTR_ABSENT) << "a link without the record";
  EXPECT_EQ(reader->Connect(&outputs, nullptr, new TNObjectArray, nullptr), TN_MISSING);
  auto* wrongClass = new TNObjectArray;
  auto* buffer = new TNBuffer(1, 1, TN_SAMPLE_FLOAT);
  wrongClass->SetAt(buffer, 0);
  TNRefObject::Release(buffer);
  EXPECT_EQ(reader->Connect(&outputs, nullptr, wrongClass, nullptr), TN_WRONG_CLASS);
  // Before this, an empty input array gave TN_MISSING. With no registry it gives TN_DATA_LOCATION,
  // so the data location is checked before the inputs.
  platform::clearRegistry();
  EXPECT_EQ(reader->Connect(&outputs, nullptr, new TNObjectArray, nullptr), TN_DATA_LOCATION);
  TNObject::Destroy(reader);
}

#ifdef TNV_DATA_DIR
// Built only when TNV_DATA_DIR is defined; it loads the shipped table as the default file and
// expects 64 entries, all 1.
TEST_F(TableReaderTest, TheShippedTableWeighsEveryBlockOne) {
  std::ifstream in(TNV_DATA_DIR "/nswtab.dat", std::ios::binary);
  ASSERT_TRUE(in) << TNV_DATA_DIR;
  std::stringstream contents;
  contents << in.rdbuf();
  ASSERT_EQ(ConnectDefault(contents.str()), 0);
  EXPECT_EQ(Record().tableEntries, 64);
  EXPECT_EQ(Values(), std::vector<float>(64, 1.0f));
}
#endif

}  // namespace
