#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"
#include "platform.h"

namespace model {
namespace {

// Collects the percentages a reporter posts, in the order they arrive.
class PostedPercents {
 public:
  platform::MessageObserver Observer() {
    return [this](const platform::WindowMessage& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    };
  }
  std::vector<int32_t> Percents() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> percents;
    for (const auto& m : messages_) percents.push_back(static_cast<int16_t>(m.wParam & 0xFFFF));
    return percents;
  }
  std::vector<platform::WindowMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::WindowMessage> messages_;
};

int viewerWindow = 0;  // any address stands for a window off Windows

TEST(ProgressReporterTest, PostsOnlyRisesOfPercentage) {
  PostedPercents posted;
  ProgressReporter reporter(&viewerWindow, nullptr, posted.Observer());
  EXPECT_EQ(reporter.LastPosted(), -1);
  // 40 after 41 is a worker that lost the race to another: the parent never sees a step back.
  for (int32_t percent : {0, 5, 5, 30, 41, 40, 40, 100}) reporter.ReportProgress(percent);
  EXPECT_EQ(posted.Percents(), (std::vector<int32_t>{0, 5, 30, 41, 100}));
  EXPECT_EQ(reporter.LastPosted(), 100);

  std::vector<platform::WindowMessage> messages = posted.Messages();
  ASSERT_FALSE(messages.empty());
  for (const auto& m : messages) {
    EXPECT_EQ(m.target, platform::ParentWindow(&viewerWindow));
    EXPECT_EQ(m.message, platform::kCommandMessage);
    EXPECT_EQ(m.wParam >> 16, 0xFFFFFFFFFFFEull);  // 0xFFFE and the sign extension
    EXPECT_EQ(m.lParam, reinterpret_cast<intptr_t>(&viewerWindow));
  }
}

TEST(ProgressReporterTest, ANullWindowNeverPosts) {
  PostedPercents posted;
  ProgressReporter reporter(nullptr, nullptr, posted.Observer());
  for (int32_t percent : {0, 5, 17, 30, 95, 100}) reporter.ReportProgress(percent);
  EXPECT_TRUE(posted.Percents().empty());
}

TEST(ProgressReporterTest, NothingIsPostedOnceTheViewerSetsTheStopFlag) {
  PostedPercents posted;
  std::atomic<bool> windowGone{false};
  ProgressReporter reporter(&viewerWindow, &windowGone, posted.Observer());
  reporter.ReportProgress(0);
  reporter.ReportProgress(5);
  windowGone = true;
  for (int32_t percent : {30, 60, 95, 100}) reporter.ReportProgress(percent);
  EXPECT_EQ(posted.Percents(), (std::vector<int32_t>{0, 5}));
}

TEST(ProgressReporterTest, WorkersReportingAtOnceEndOnTheLastPercentage) {
  PostedPercents posted;
  ProgressReporter reporter(&viewerWindow, nullptr, posted.Observer());
  // As the meshing workers report: one shared count of meshed elements, each worker reporting
  // the percentage of the count it got, which another may already have passed.
  constexpr uint64_t kTotal = 20000;
  std::atomic<uint64_t> done{0};
  std::vector<platform::Thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.push_back(platform::LaunchThread(
        [&] {
          for (int i = 0; i < int(kTotal / 8); ++i) {
            const uint64_t count = done.fetch_add(1) + 1;
            reporter.ReportProgress(static_cast<int32_t>(30 + count * 65 / kTotal));
          }
        },
        platform::kWorkerStackBytes));
  }
  for (auto& worker : workers) worker.Join();
  EXPECT_EQ(reporter.LastPosted(), 95);
  std::vector<int32_t> percents = posted.Percents();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 95);
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end(),
                               [](int32_t a, int32_t b) { return b <= a; }),
            percents.end())
      << "the posted progress stepped back or repeated";
}

TEST(ReadModelBytesTest, AShortTextIsOneBlockAndPostsNothing) {
  PostedPercents posted;
  ProgressReporter reporter(&viewerWindow, nullptr, posted.Observer());
  reporter.ReportProgress(5);  // the pipeline's report once the file is read
  const std::string text = "0123456789";
  std::atomic<uint64_t> lent{0};
  std::vector<uint8_t> block(64);
  EXPECT_EQ(ReadModelBytes(text, lent, reporter, block.data(), 0, 64ull << 20), 10u);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 10), text);
  EXPECT_EQ(ReadModelBytes(text, lent, reporter, block.data(), 10, 64ull << 20), 0u);
  EXPECT_EQ(ReadModelBytes(text, lent, reporter, block.data(), ~0ull, 1), 0u);
  EXPECT_EQ(posted.Percents(), (std::vector<int32_t>{5}));
  EXPECT_EQ(lent, 10u);  // reads at or past the end lend nothing

  const std::string empty;
  EXPECT_EQ(ReadModelBytes(empty, lent, reporter, block.data(), 0, 64), 0u);
}

TEST(ReadModelBytesTest, TheFirstPassClimbsFromFiveTowardsThirtyAndLaterPassesPostNothing) {
  PostedPercents posted;
  ProgressReporter reporter(&viewerWindow, nullptr, posted.Observer());
  reporter.ReportProgress(5);
  std::string text(100, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::atomic<uint64_t> lent{0};
  reader::SourceCallback source = ModelBytesSource(text, lent, reporter);
  reader::SourceCallback copy = source;  // copies share the count and the reporter

  for (int pass = 0; pass < 2; ++pass) {
    std::string read;
    uint8_t block[30];
    for (uint64_t offset = 0;;) {
      uint32_t count = (pass == 0 ? source : copy)(block, offset, sizeof block);
      if (count == 0) break;
      EXPECT_LE(count, sizeof block);
      read.append(reinterpret_cast<char*>(block), count);
      offset += count;
    }
    EXPECT_EQ(read, text);
  }
  // 30, 60 and 90 bytes lent before a block: 5 + 30 * 25 / 100 = 12, then 20 and 27.
  EXPECT_EQ(posted.Percents(), (std::vector<int32_t>{5, 12, 20, 27}));
  EXPECT_EQ(lent, 200u);

  // A reader further back (a worker re-tokenising a chunk) posts nothing.
  uint8_t block[8];
  EXPECT_EQ(copy(block, 40, sizeof block), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), text.substr(40, 8));
  EXPECT_EQ(posted.Percents().size(), 4u);
}

// As a tape tokenised in parts reads the text: one thread per part, each lending its part in
// small blocks, all at once. Every byte is counted once, the posts climb to 29 without a step
// back, and a later pass over the whole text posts nothing.
TEST(ReadModelBytesTest, PartsLentAtOnceClimbOnceThroughTheText) {
  PostedPercents posted;
  ProgressReporter reporter(&viewerWindow, nullptr, posted.Observer());
  reporter.ReportProgress(5);
  std::string text(1 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::atomic<uint64_t> lent{0};
  const reader::SourceView view = ModelBytesView(text, lent, reporter);
  constexpr uint64_t kParts = 8;
  constexpr uint64_t kBlock = 1024;
  std::atomic<int> misplaced{0};
  std::vector<platform::Thread> parts;
  for (uint64_t k = 0; k < kParts; ++k) {
    parts.push_back(platform::LaunchThread(
        [&, k] {
          const reader::SourceView copy = view;
          const uint64_t end = (k + 1) * text.size() / kParts;
          for (uint64_t offset = k * text.size() / kParts; offset < end; offset += kBlock) {
            const std::string_view block = copy(offset, std::min(kBlock, end - offset));
            if (block.data() != text.data() + offset ||
                block.size() != std::min(kBlock, end - offset)) {
              ++misplaced;
            }
          }
        },
        platform::kWorkerStackBytes));
  }
  for (auto& part : parts) part.Join();
  EXPECT_EQ(misplaced, 0);
  EXPECT_EQ(lent, text.size());
  std::vector<int32_t> percents = posted.Percents();
  ASSERT_GE(percents.size(), 20u);
  EXPECT_EQ(percents.front(), 5);
  EXPECT_EQ(percents.back(), 29);
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end(),
                               [](int32_t a, int32_t b) { return b <= a; }),
            percents.end());
  for (uint64_t offset = 0; offset < text.size(); offset += 4096) view(offset, 4096);
  EXPECT_EQ(posted.Percents().size(), percents.size());
}

TEST(ReadModelBytesTest, ARequestLargerThanTheCountCanSayGetsTheRest) {
  PostedPercents posted;
  ProgressReporter reporter(nullptr, nullptr, posted.Observer());
  const std::string text = "abcdef";
  std::atomic<uint64_t> lent{0};
  uint8_t block[6];
  EXPECT_EQ(ReadModelBytes(text, lent, reporter, block, 2, ~0ull), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "cdef");
  EXPECT_EQ(lent, 4u);
}

}  // namespace
}  // namespace model
