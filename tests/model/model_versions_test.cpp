// What both models promise alike, one table row per version: bytes outside
// 0..255 are refused without a trace, a byte whose bits cannot be written
// counts nothing, files coded one after another decode
// in any order, damaged or cut data fail, the begins want a stream and two
// coded bytes, and creation fails cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support/alloc_faults.h"
#include "model/model11.h"
#include "model/model20.h"
#include "model_test_support.h"

namespace quendril {}
using namespace quendril;

namespace {

struct VersionRow {
  const char* name;
  Version version;
  std::int32_t successors;          // a list's capacity
  std::uint32_t file_seeds[3];      // of the files coded in a row
  std::uint32_t cut_seed;           // of the file whose data is cut
  bool pixel_runs;                  // the scripts bracket pixel runs (2.0 only)
};

const VersionRow kRows[] = {
    {"v11", Version::v11, MODEL11_SUCCESSORS, {11, 12, 13}, 14, false},
    {"v20", Version::v20, MODEL20_SUCCESSORS, {1, 2, 3}, 4, true},
};

class ModelVersionTest : public ModelTest, public ::testing::WithParamInterface<VersionRow> {
 protected:
  // Calls `check` with the row's model record.
  template <typename Check>
  void with_model(Check check) {
    if (GetParam().version == Version::v20) check(v20);
    else check(v11);
  }
};

TEST_P(ModelVersionTest, ByteOutsideTheByteRangeChangesNothing) {
  with_model([&](auto* model) {
    expect_refused(GetParam().version, model, values({7, 7, 9, 7}),
                   {256, -1, 1000, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
                   values({9, 7}));
  });
}

TEST_P(ModelVersionTest, AByteWhoseBitsCannotBeWrittenCountsNothing) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
  with_model([&](auto* model) { expect_a_failed_write_counts_nothing(GetParam().version, model); });
}

TEST_P(ModelVersionTest, VariedFilesOneAfterAnotherComeBackUnchanged) {
  // Each begin resets the record, so files coded in a row decode in any order,
  // also after a file that failed half-way.
  const VersionRow& row = GetParam();
  std::vector<std::vector<Call>> scripts;
  const int lengths[] = {12000, 9000, 500};
  for (int i = 0; i < 3; ++i) scripts.push_back(varied_script(row.file_seeds[i], lengths[i], row.pixel_runs));
  std::vector<std::vector<std::uint8_t>> coded;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    coded.push_back(encode(row.version, scripts[i], ("file" + std::to_string(i)).c_str()));
    with_model([&](auto* model) {
      expect_exact_indexes(model);
      if (i != 0) return;
      // The mix has slid the window and filled lists to capacity.
      EXPECT_EQ(model->window.fill, 1792);
      std::int32_t largest = 0;
      for (int p = 0; p < 256; ++p) largest = std::max(largest, model->successors[p].fill);
      EXPECT_EQ(largest, row.successors);
    });
  }
  EXPECT_EQ(decode(row.version, {value(0)}, {0xFF, 0xFF, 0x00}).values, std::vector<std::int32_t>{-1});
  for (std::size_t i : {2u, 0u, 1u}) {
    SCOPED_TRACE(i);
    const Decoded back = decode(row.version, scripts[i], coded[i]);
    ASSERT_EQ(back.begin, 0);
    with_model([](auto* model) { expect_exact_indexes(model); });
    EXPECT_TRUE(back.values == values_of(scripts[i]));
    EXPECT_EQ(back.position, static_cast<std::int32_t>(coded[i].size()));
  }
}

TEST_P(ModelVersionTest, DamagedOrShortInputFails) {
  const VersionRow& row = GetParam();
  // All ones decode the first escape as a hit, but the list of byte 0 is
  // still empty: no byte can follow.
  EXPECT_EQ(decode(row.version, {value(0)}, {0xFF, 0xFF, 0xFF}).values, std::vector<std::int32_t>{-1});

  const std::vector<Call> calls = varied_script(row.cut_seed, 400, row.pixel_runs);
  std::vector<std::uint8_t> coded = encode(row.version, calls);
  coded.pop_back();
  const Decoded cut = decode(row.version, calls, coded);
  ASSERT_EQ(cut.begin, 0);
  ASSERT_FALSE(cut.values.empty());
  EXPECT_EQ(cut.values.back(), -1) << "the data ended inside the last bits";
  const std::vector<std::int32_t> all = values_of(calls);
  EXPECT_TRUE(std::equal(cut.values.begin(), cut.values.end() - 1, all.begin()));
}

TEST_P(ModelVersionTest, BeginsNeedAStreamAndTwoBytesOfCodedData) {
  const Version version = GetParam().version;
  EXPECT_EQ(decode(version, {}, {}).begin, -1);
  EXPECT_EQ(decode(version, {}, {0x02}).begin, -1);
  EXPECT_EQ(decode(version, {}, {0x02, 0x00}).begin, 0);
  EXPECT_EQ(begin_decode(version, nullptr), -1);

  encode(version, values({1, 2, 3}));
  EXPECT_EQ(begin_encode(version, nullptr), -1);
  with_model([](auto* model) {
    EXPECT_EQ(model->prev_byte, 0) << "the model is reset all the same";
    EXPECT_EQ(window_total(&model->window), 256);
  });
}

TEST_P(ModelVersionTest, CreationFailsCleanlyAtEitherAllocation) {
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    const std::int64_t calls_before = alloc_hook_calls();
    alloc_hook_fail_nth(nth);
    if (GetParam().version == Version::v20) EXPECT_EQ(model20_create(), nullptr);
    else EXPECT_EQ(model11_create(), nullptr);
    alloc_hook_fail_nth(0);
    EXPECT_EQ(alloc_hook_calls() - calls_before, nth);
  }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ModelVersionTest, ::testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<VersionRow>& row) { return std::string(row.param.name); });

}  // namespace
