// Hostile inputs: truncations, junk and reads off token boundaries end in a log line and a
// neutral result, never a crash or a read out of bounds (run under the sanitiser build).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "reader.h"
#include "reader_internal.h"

namespace {

using reader::ExpressID;
using reader::LineStore;
using reader::SchemaRegistry;
using reader::TokenTape;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The bytes in an allocation of exactly their size, so that one byte read past the end is
// caught by the address sanitiser.
struct ExactBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size;
  explicit ExactBuffer(std::string_view text) : bytes(new char[text.size()]), size(text.size()) {
    std::copy(text.begin(), text.end(), bytes.get());
  }
  std::string_view View() const { return std::string_view(bytes.get(), size); }
};

// Every reader on every slot of every line; the results are not checked, only that they end.
void ExerciseAllReaders(LineStore& store) {
  std::vector<reader::TapePos> positions;
  for (const auto& [id, entry] : store.Index().lines) {
    for (uint32_t slot = 0; slot < 12; ++slot) {
      store.SeekLineArgument(id, slot);
      (void)store.GetRefArgument();
      store.SeekLineArgument(id, slot);
      (void)store.GetOptionalRefArgument();
      store.SeekLineArgument(id, slot);
      (void)store.GetTextArgument();
      store.SeekLineArgument(id, slot);
      (void)store.GetRealArgument();
      store.SeekLineArgument(id, slot);
      try {
        (void)store.GetIntegerArgument();
        store.SeekLineArgument(id, slot);
        (void)store.GetNumberArgumentOr(1.0);
      } catch (const std::invalid_argument&) {
      } catch (const std::out_of_range&) {
      }
      store.SeekLineArgument(id, slot);
      store.GetSetArgument(positions);
      for (reader::TapePos p : positions) (void)store.GetRealArgumentAt(p);
      store.SeekLineArgument(id, slot);
      (void)store.GetSetListArgument();
    }
    (void)store.GetLineType(id);
  }
}

// The ids of the entity lines whose semicolon lies within the first `length` bytes; the
// fixture holds one entity per text line.
std::vector<ExpressID> CompleteLines(std::string_view text, size_t length) {
  std::vector<ExpressID> ids;
  size_t data = text.find("\nDATA;");
  for (size_t at = text.find("\n#", data); at != std::string_view::npos;
       at = text.find("\n#", at + 1)) {
    size_t end = text.find(";\n", at);
    if (end == std::string_view::npos || end >= length) break;
    ids.push_back(static_cast<ExpressID>(std::stoul(std::string(text.substr(at + 2, 8)))));
  }
  return ids;
}

TEST(HostileInputTest, EveryTruncationKeepsItsCompleteLines) {
  const std::string text = ReadFile(std::string(VANTREL_TEST_DATA_DIR) + "/small.ifc");
  ASSERT_GT(text.size(), 1000u);
  const std::vector<std::string> tokenizerMessages = {
      reader::kUnterminatedString, reader::kUnterminatedComment, reader::kUnterminatedEnumeration,
      reader::kBadBinaryDigit, reader::kBadBinaryValue};
  SchemaRegistry registry;
  for (size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(length);
    ExactBuffer prefix(std::string_view(text).substr(0, length));
    test_support::LogCapture log;
    LineStore store(registry, TokenTape(64));  // small chunks put chunk ends everywhere
    if (!store.Tape().TokenizeInput(reader::MemorySource(prefix.View()))) {
      std::vector<std::string> errors = log.Texts(spdlog::level::err);
      if (length == 0) {
        EXPECT_TRUE(errors.empty());
      } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(std::find(tokenizerMessages.begin(), tokenizerMessages.end(), errors[0]),
                  tokenizerMessages.end())
            << errors[0];
      }
      store.ParseLines();
      EXPECT_EQ(store.LineCount(), 0u);
      continue;
    }
    store.ParseLines();
    std::vector<ExpressID> expected = CompleteLines(text, length);
    ASSERT_EQ(store.LineCount(), expected.size());
    for (ExpressID id : expected) EXPECT_TRUE(store.HasLine(id)) << id;
    ExerciseAllReaders(store);
  }
}

TEST(HostileInputTest, JunkAndMutatedFilesEnd) {
  const std::string text = ReadFile(std::string(VANTREL_TEST_DATA_DIR) + "/small.ifc");
  SchemaRegistry registry;
  std::mt19937 random(12345);
  const char alphabet[] = "#=();,'.$*/\\\"0123456789EeABC_-+ \n\x80\xff";
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string input;
    if (round % 3 == 0) {
      input.resize(random() % 600);
      for (char& c : input) c = static_cast<char>(random());  // any byte
    } else if (round % 3 == 1) {
      input.resize(random() % 600);
      for (char& c : input) c = alphabet[random() % (sizeof(alphabet) - 1)];  // STEP-ish
    } else {
      input = text;
      for (int flips = 0; flips < 4; ++flips) {
        input[random() % input.size()] = alphabet[random() % (sizeof(alphabet) - 1)];
      }
    }
    ExactBuffer buffer(input);
    test_support::LogCapture log(spdlog::level::off);
    LineStore store(registry, TokenTape(32 + round));
    if (store.Tape().TokenizeInput(reader::MemorySource(buffer.View()))) {
      store.ParseLines();
      ExerciseAllReaders(store);
    }
  }
}

// A reader called on a position inside a token reads its payload as a kind and a count;
// counts are cut at the chunk's end, so nothing reads past the chunk.
TEST(HostileInputTest, ReadsOffTokenBoundariesStayInTheChunk) {
  const std::string text = ReadFile(std::string(VANTREL_TEST_DATA_DIR) + "/small.ifc");
  SchemaRegistry registry;
  for (uint64_t chunkSize : {uint64_t{40}, TokenTape::kDefaultChunkSize}) {
    SCOPED_TRACE(chunkSize);
    LineStore store(registry, TokenTape(chunkSize));
    ASSERT_TRUE(store.Tape().TokenizeInput(reader::MemorySource(text)));
    store.ParseLines();
    test_support::LogCapture log(spdlog::level::off);
    uint64_t length = store.Tape().TotalLength();
    std::vector<reader::TapePos> positions;
    for (uint64_t p = 0; p <= length + 2; ++p) {
      auto at = static_cast<reader::TapePos>(p);
      store.Tape().SeekTo(at);
      (void)store.Tape().ReadText();
      store.Tape().SeekTo(at);
      (void)store.Tape().ReadUInt32();
      (void)store.GetRefArgumentAt(at);
      (void)store.GetRealArgumentAt(at);
      store.Tape().SeekTo(at);
      store.ArgumentOffset(3);
      store.Tape().SeekTo(at);
      store.GetSetArgument(positions);
      store.Tape().SeekTo(at);
      (void)store.GetSetListArgument();
      store.Tape().SeekTo(at);
      (void)store.GetTextArgument();
      EXPECT_LE(store.Tape().Position(), length);
    }
  }
}

// A source that changes between reads is a broken caller; the tape keeps its layout and reads
// the missing bytes as line ends.
TEST(HostileInputTest, SourceThatChangesUnderAnEvictedChunk) {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "#" + std::to_string(i) + "=IFCWALL('w',1.5,(#1,#2));\n";
  std::string changed = text;
  SchemaRegistry registry;
  LineStore store(registry, TokenTape(64, 4));
  ASSERT_TRUE(store.Tape().TokenizeInput(reader::MemorySource(changed)));
  store.ParseLines();
  ASSERT_FALSE(store.Tape().IsChunkLoaded(0));
  std::fill(changed.begin(), changed.end(), ' ');
  test_support::LogCapture log;
  store.SeekLineArgument(1, 0);
  EXPECT_EQ(store.GetTextArgument(), "");
  EXPECT_GE(log.ErrorCount(), 1u);
  ExerciseAllReaders(store);
}

}  // namespace
