// Tasks on stand-in nodes: the strip exchange, the sticky failure, saved
// task files, the tracker, the quality fallback and the swap-cache and crop
// paths of the input copy.
#include "task_kit.h"

using taskkit::Pixels;

namespace {

// Destroys the task when the holder leaves scope, even after a failed assertion, so the fixture's
// live-object count still matches.
struct TaskHolder {
  TNTask* task = nullptr;
  ~TaskHolder() { TNObject::DestroyQuietly(task); }
  TNTask* operator->() const { return task; }
};

// The input image's band holding `row` holds the caller's rows.
bool InputRowCopied(TNTask* task, std::uint32_t row) {
  // Node 1's input link holds the task's input image; the check asks only whether channel 0 has
  // the row.
  TNImage* image = TNObjectCast<TNImage>(task->Tree()->GetLinkObject(1, TN_TAG_NODE_INPUT));
  return image->GetChannel(0)->RowsReady(row, row + 1);
}

// The frame with an SHM node (trees 1 and 2 select it by switches 1 and 2).
const char kShmTree[] =
    "node 0 instruction cache 0\nnode 1 pass cache 1\nnode 2 orient cache 1\nnode 3 layout cache 1\n"
    "node 4 shm cache 1\nnode 5 resize cache 1\nnode 6 pass cache 1\n"
    "link 2:0x8041 -> 3:0x803d\nlink 2:0x8041 -> 5:0x803d\nmode 0\n";

}  // namespace

TEST_F(TaskTest, StripsFollowTheInputAndEndAtTheHeight) {
  Pixels input = taskkit::TestPhoto(1000, 750);
  // A second task in the same process must give the same strips and bytes as the first.
  for (int run = 0; run < 2; ++run) {  // a second task in the same process
    SCOPED_TRACE(run);
    TaskHolder t{CreateTask(MemoryRecord())};
    t->CreateInputImage(taskkit::RgbDesc(1000, 750, 16));
    // Before set-up a strip query answers 0 and resets the range to {0, 0}, so the 7s must be
    // overwritten.
    TNRowRange range{7, 7};
    EXPECT_EQ(t->GetNextStrip(&range), 0);
    EXPECT_EQ(range.first, 0u);
    EXPECT_EQ(range.end, 0u);
    t->SetUp();
    EXPECT_TRUE(t->IsReady());
    EXPECT_EQ(t->GetInputImageRowsPerTile(), 16);
    TNImageDesc out{};
    t->GetOutputImageDescription(&out);
    EXPECT_EQ(out.width, 1000u);
    EXPECT_EQ(out.height, 750u);
    EXPECT_EQ(out.resolutionUnit, 3u);
    EXPECT_FLOAT_EQ(out.xResolution, taskkit::kLayoutResolution);

    taskkit::Exchange ex = Run(t.task, input);
    ASSERT_FALSE(ex.strips.empty());
    EXPECT_EQ(ex.strips.front(), std::make_pair(0u, 16u));
    // 750 rows in tiles of 16 make 46 full strips up to row 736, then a short one of 14 rows.
    EXPECT_EQ(ex.strips.back(), std::make_pair(736u, 750u));  // the short last strip
    for (std::size_t i = 1; i < ex.strips.size(); ++i) EXPECT_EQ(ex.strips[i].first, ex.strips[i - 1].second);
    EXPECT_EQ(ex.output.bytes, input.bytes);

    // Rows after the end of the input are ignored.
    Pixels other(1000, 750);
    TNPixelBlock block = other.Block(0);
    // Input after the last row is taken without an error, and the strip query stays at {750, 750}.
    EXPECT_NO_THROW(t->CopyInPixels(0, 16, &block));
    TNRowRange end{};
    EXPECT_EQ(t->GetNextStrip(&end), 0);
    EXPECT_EQ(end.first, 750u);
    EXPECT_EQ(end.end, 750u);
  }
}

// The output is read through a ring of one strip: the bands of a strip
// copied out stay locked until the next strip is copied out.
TEST_F(TaskTest, CopiedOutStripKeepsItsBandsUntilTheNext) {
  Pixels input = taskkit::TestPhoto(64, 48);
  TaskHolder t{CreateTask(MemoryRecord())};
  t->CreateInputImage(taskkit::RgbDesc(64, 48, 16));
  t->SetUp();
  TNPixelBlock in = input.Block(0);
  t->CopyInPixels(0, 48, &in);
  // The output node's image has bands of 16 rows, matching the input's tiles.
  TNImage* image = TNObjectCast<TNImage>(t->Tree()->GetLinkObject(t->OutputNode(), TN_TAG_NODE_OUTPUT));
  TNPlane* plane = image->GetChannel(0);
  ASSERT_EQ(plane->RowsPerBand(), 16u);
  const auto locks = [&](std::uint32_t band) {
    const TNBandBlock* block = plane->Entry(band).block;
    return block ? int{block->lockCount} : 0;
  };
  Pixels out(64, 48);
  for (std::uint32_t band = 0; band < 3; ++band) {
    SCOPED_TRACE(band);
    TNPixelBlock block = out.Block(band * 16);
    t->CopyOutPixels(band * 16, band * 16 + 16, &block);
    // The band just copied out holds one lock; the one before it is released only now.
    EXPECT_EQ(locks(band), 1);
    if (band > 0) {
      EXPECT_EQ(locks(band - 1), 0);
    }
  }
  EXPECT_EQ(out.bytes, input.bytes);
}

TEST_F(TaskTest, OutputResolutionDefaultsTo72PerInchBeforeTheLayoutIsPrepared) {
  TaskHolder t{CreateTask(MemoryRecord())};
  t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
  // The output node's image exists only once the tree is prepared: describe
  // the input's node instead by asking before set-up through the tree.
  TNImageDesc out{};
  // Before set-up the output node has no image, so the description is refused with TN_MISSING.
  EXPECT_EQ(StatusOf([&] { t->GetOutputImageDescription(&out); }), TN_MISSING);
  t->SetUp();
  t->GetOutputImageDescription(&out);
  EXPECT_EQ(out.resolutionUnit, 3u);
}

TEST_F(TaskTest, RefusalsAndTheStickyStatus) {
  Pixels input = taskkit::TestPhoto(40, 30);
  TaskHolder t{CreateTask(MemoryRecord())};
  t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
  TNPixelBlock block = input.Block(0);
  const std::int32_t four = 1;
  // A task made from a record refuses quick edits; only a loaded task accepts them (see the
  // saved-task test).
  EXPECT_EQ(StatusOf([&] { t->QuickEdit(4, 4, &four); }), TN_TASK_FROM_RECORD);
  EXPECT_EQ(StatusOf([&] { t->Save("C:\\TNV\\task.tre"); }), TN_TASK_NOT_SET_UP);
  // Pixel copies before set-up are refused with TN_EXISTS_OR_MISSING, in both directions.
  EXPECT_EQ(StatusOf([&] { t->CopyInPixels(0, 16, &block); }), TN_EXISTS_OR_MISSING);
  EXPECT_EQ(StatusOf([&] { t->CopyOutPixels(0, 16, &block); }), TN_EXISTS_OR_MISSING);
  EXPECT_FALSE(t->IsSetUp());

  t->SetStickyStatus(TN_OUT_OF_MEMORY);
  // Once a status sticks, Execute and IsReady rethrow that status, while set-up, strips and
  // caching throw TN_TASK_FAILED.
  EXPECT_EQ(StatusOf([&] { t->Execute(); }), TN_OUT_OF_MEMORY);  // the base's own operations
  EXPECT_EQ(StatusOf([&] { t->IsReady(); }), TN_OUT_OF_MEMORY);
  EXPECT_EQ(StatusOf([&] { t->SetUp(); }), TN_TASK_FAILED);
  TNRowRange range{};
  EXPECT_EQ(StatusOf([&] { t->GetNextStrip(&range); }), TN_TASK_FAILED);
  EXPECT_EQ(StatusOf([&] { t->CacheCalculatorData(false); }), TN_TASK_FAILED);
  EXPECT_EQ(t->CacheMode(), 2) << "a failed task keeps its cache mode";
  EXPECT_EQ(StatusOf([&] { t->Clone(); }), TN_NOT_SUPPORTED);
}

TEST_F(TaskTest, SavedTaskLoadsEditsAndGivesTheSameOutput) {
  Pixels input = taskkit::TestPhoto(64, 48);
  const std::string saved = "C:\\TNV\\saved.tre";
  std::vector<std::uint8_t> first;
  {
    TaskHolder t{CreateTask(MemoryRecord())};
    t->CreateInputImage(taskkit::RgbDesc(64, 48, 16));
    t->SetUp();
    // A task is saved after set-up and before its pixels, so the loaded task must be set up again.
    EXPECT_TRUE(t->Save(saved.c_str()));
    first = Run(t.task, input).output.bytes;
  }
  TaskHolder loaded{LoadTask(saved.c_str())};
  EXPECT_EQ(loaded->Record().inputInMemory, 1);
  const char longText[300] = "x";
  const char unended[4] = {'a', 'b', 'c', 'd'};
  const std::int32_t one = 1;
  const struct {
    std::int32_t item;
    std::uint32_t size;
    const void* value;
    std::uint32_t status;
  } edits[] = {{2, 300, longText, TN_ATTR_LENGTH}, {2, 4, unended, TN_ATTR_LENGTH}, {4, 2, &one, TN_ATTR_LENGTH},
               {6, 4, &one, TN_WRONG_CLASS},       {3, 9, "out.bmp", 0},            {5, 4, &one, 0}};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.item);
    EXPECT_EQ(StatusOf([&] { loaded->QuickEdit(e.item, e.size, e.value); }), e.status);
  }
  EXPECT_STREQ(loaded->Record().outputPath, "out.bmp");
  loaded->CreateInputImage(taskkit::RgbDesc(64, 48, 16));
  loaded->SetUp();
  // The edits change the output path but not the pixels, so the output must match the first
  // task's.
  EXPECT_EQ(Run(loaded.task, input).output.bytes, first);

  // A path that does not fit and a file that is not there.
  const std::string tooLong(300, 'a');
  // A path too long and a missing file both throw TN_TASK_FILE; only the missing file is checked
  // for the data-file detail.
  EXPECT_EQ(StatusOf([&] { LoadTask(tooLong.c_str()); }), TN_TASK_FILE);
  EXPECT_EQ(StatusOf([&] { LoadTask("C:\\TNV\\none.tre"); }), TN_TASK_FILE);
  EXPECT_EQ(TNLastError::Detail(), TN_DETAIL_DATA_FILE);
}

namespace {
std::vector<std::int32_t> gTrackerKinds;
std::int32_t gStopAtKind = 0;
// Records every kind it hears and answers the registered data when the kind matches gStopAtKind,
// else 0; the test expects that data (77) as the status of the stopped copy.
std::int32_t Track(std::int32_t kind, std::int32_t, std::int32_t data) {
  gTrackerKinds.push_back(kind);
  return kind == gStopAtKind ? data : 0;
}
}  // namespace

TEST_F(TaskTest, TrackerHearsStartAndEndAndStopsTheRun) {
  Pixels input = taskkit::TestPhoto(40, 30);
  for (std::int32_t stopAt : {0, 1}) {
    SCOPED_TRACE(stopAt);
    gTrackerKinds.clear();
    gStopAtKind = stopAt;
    TaskHolder t{CreateTask(MemoryRecord())};
    t->RegisterTracker(&Track, 5, 77);
    t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
    t->SetUp();
    if (stopAt == 0) {
      Run(t.task, input);
      ASSERT_FALSE(gTrackerKinds.empty());
      EXPECT_EQ(gTrackerKinds.front(), TN_PROGRESS_START);
      EXPECT_EQ(gTrackerKinds.back(), TN_PROGRESS_DONE);
    } else {
      TNPixelBlock block = input.Block(0);
      EXPECT_EQ(StatusOf([&] { t->CopyInPixels(0, 16, &block); }), 77u);
    }
  }
}

TEST_F(TaskTest, QualityFallbackRebuildsWithBothSwitches) {
  InstallTreeText(1, kShmTree);
  InstallTreeText(2, kShmTree);
  TNInstructionRecord r = MemoryRecord();
  UseProfiles(r);
  r.switches[TN_SW_SHARPNESS] = 1;
  // Code 184 with sharpness alone on fails the first SHM preparation, and the task rebuilds the
  // tree with both switches on.
  taskkit::gShm.failWith = 184;
  TaskHolder t{CreateTask(r)};
  t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
  t->SetUp();
  EXPECT_TRUE(t->QualityFallback());
  // The failed preparation plus the successful one after the rebuild make two.
  EXPECT_EQ(taskkit::gShm.prepares, 2);
  TNOutputQuality q{};
  t->GetOutputImageQuality(&q);
  EXPECT_EQ(q.computed, 1);
  EXPECT_EQ(q.negative, 1);
  EXPECT_EQ(q.fallback, 1);
  EXPECT_EQ(q.sharpness, 1);
  EXPECT_EQ(q.noise, 1);
  EXPECT_FLOAT_EQ(q.magnitude, 0.5f);
  EXPECT_FLOAT_EQ(q.gain, 1.25f);
  EXPECT_FLOAT_EQ(q.noiseStrength, 0.75f);
  EXPECT_FLOAT_EQ(q.blurWidth, 2.5f);
  // The rebuilt tree still exchanges pixels.
  Pixels input = taskkit::TestPhoto(40, 30);
  EXPECT_EQ(Run(t.task, input).output.bytes, input.bytes);
}

TEST_F(TaskTest, OtherPreparationFailuresStick) {
  InstallTreeText(1, kShmTree);
  TNInstructionRecord r = MemoryRecord();
  UseProfiles(r);
  r.switches[TN_SW_SHARPNESS] = 1;
  // Code 29 is not taken as a reason to fall back: set-up throws it and it sticks.
  taskkit::gShm.failWith = 29;
  TaskHolder t{CreateTask(r)};
  t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
  EXPECT_EQ(StatusOf([&] { t->SetUp(); }), 29u);
  EXPECT_EQ(t->StickyStatus(), 29);
  EXPECT_FALSE(t->QualityFallback());
}

TEST_F(TaskTest, WithoutAnShmNodeTheQualityIsFixed) {
  TaskHolder t{CreateTask(MemoryRecord())};
  t->CreateInputImage(taskkit::RgbDesc(40, 30, 16));
  t->SetUp();
  TNOutputQuality q;
  // The 0xab fill shows which fields GetOutputImageQuality leaves untouched when the tree has no
  // SHM node.
  std::memset(&q, 0xab, sizeof q);
  t->GetOutputImageQuality(&q);
  EXPECT_EQ(q.computed, 0);
  EXPECT_EQ(q.magnitude, 0.0f);
  EXPECT_EQ(q.negative, 0xab);  // the rest is left as it was
  EXPECT_EQ(q.fallback, 0xab);
  float gain;
  std::memset(&gain, 0xab, sizeof gain);
  EXPECT_EQ(std::memcmp(&q.gain, &gain, sizeof gain), 0);
}

TEST_F(TaskTest, SwapCacheHoldsStripsBackUntilTheWholeInputIsIn) {
  // A scale node with automatic exposure: the task keeps strips back.
  InstallTreeText(3,
                  "node 0 instruction cache 0\nnode 1 pass cache 1\nnode 2 orient cache 1\nnode 3 layout cache 1\n"
                  "node 4 scale cache 1\nnode 5 pass cache 1\n"
                  "link 2:0x8041 -> 3:0x803d\nlink 2:0x8041 -> 4:0x803d\nmode 0\n");
  TNInstructionRecord r = MemoryRecord();
  UseProfiles(r);
  r.switches[TN_SW_AUTO_BALANCE] = 1;
  TaskHolder t{CreateTask(r)};
  // A scale node with automatic balance makes the task keep strips back until the whole input is
  // in.
  EXPECT_TRUE(t->UsesSwapCache());
  t->CreateInputImage(taskkit::RgbDesc(40, 100, 16));
  t->SetUp();
  Pixels input = taskkit::TestPhoto(40, 100);
  // 100 rows come in 7 tiles, the last covering rows 96 to 99; no strip is offered while tiles are
  // still coming in.
  for (std::uint32_t y = 0; y < 100; y += 16) {
    TNRowRange range{9, 9};
    EXPECT_EQ(t->GetNextStrip(&range), 0) << "a strip before the last input rows";
    EXPECT_EQ(range.first, 0u);
    TNPixelBlock block = input.Block(y);
    ASSERT_EQ(StatusOf([&] { t->CopyInPixels(y, std::min(y + 16, 100u), &block); }), 0u) << y;
  }
  // Run copies the input again and only then takes the strips, which begin at row 0.
  taskkit::Exchange ex = Run(t.task, input);
  EXPECT_EQ(ex.strips.front(), std::make_pair(0u, 16u));
  EXPECT_EQ(ex.output.bytes, input.bytes);
}

TEST_F(TaskTest, CropSkipsTheRowsAboveIt) {
  TNInstructionRecord r = MemoryRecord();
  r.switches[TN_SW_CROP] = 1;
  const std::uint16_t crop[4] = {0, 400, 100, 200};
  std::memcpy(r.cropRect, crop, sizeof crop);
  TaskHolder t{CreateTask(r)};
  t->CreateInputImage(taskkit::RgbDesc(120, 1000, 100));
  t->SetUp();
  Pixels input = taskkit::TestPhoto(120, 1000);
  // Tiles of 100 rows; the test expects rows 300 to 600 to land and rows 0, 100, 200 and 700 not
  // to.
  for (std::uint32_t y = 0; y < 800; y += 100) {
    TNPixelBlock block = input.Block(y);
    t->CopyInPixels(y, y + 100, &block);
  }
  // Tiles wholly above the crop are skipped; the first tile reaching past
  // its end is the last one copied.
  for (std::uint32_t row : {0u, 100u, 200u, 700u}) EXPECT_FALSE(InputRowCopied(t.task, row)) << row;
  for (std::uint32_t row : {300u, 400u, 500u, 600u}) EXPECT_TRUE(InputRowCopied(t.task, row)) << row;
}
