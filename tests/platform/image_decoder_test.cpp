// Image decoding behind the platform interface: RGBA rows top-down, and sizes checked before
// any pixel is allocated.
#include <gtest/gtest.h>

#include "platform.h"
#include "temp_files.h"

namespace platform {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(ImageDecoderTest, ImagesDecodeToRgbaTopRowFirst) {
  const ComApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  const std::string bmp = test_support::MakeBmp(3, 2, [](int x, int y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(100 + y), 7};
  });
  DecodedImage image;
  ASSERT_EQ(DecodeImage(Bytes(bmp), 1000, image), ImageDecodeStatus::kDecoded);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  const std::vector<uint8_t> expected = {0, 100, 7, 255, 10, 100, 7, 255, 20, 100, 7, 255,
                                         0, 101, 7, 255, 10, 101, 7, 255, 20, 101, 7, 255};
  EXPECT_EQ(image.pixels, expected);
}

// A BMP header that declares `width` x `height` and holds only a few bytes of pixels.
std::string DeclaredBmp(uint32_t width, uint32_t height) {
  std::string bmp = test_support::MakeBmp(1, 1, [](int, int) {
    return std::array<uint8_t, 3>{1, 2, 3};
  });
  for (int k = 0; k < 4; ++k) {
    bmp[18 + k] = static_cast<char>((width >> (8 * k)) & 0xFF);
    bmp[22 + k] = static_cast<char>((height >> (8 * k)) & 0xFF);
  }
  return bmp;
}

TEST(ImageDecoderTest, SizesAreCheckedBeforeDecoding) {
  const ComApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t budget;
    ImageDecodeStatus status;
  };
  const Case cases[] = {
      {"40000 x 40000 declared in a few bytes", DeclaredBmp(40000, 40000), uint64_t{1} << 40,
       ImageDecodeStatus::kTooLarge},
      {"one side beyond 8192", DeclaredBmp(8193, 1), uint64_t{1} << 40,
       ImageDecodeStatus::kTooLarge},
      {"more pixels than the budget", DeclaredBmp(64, 64), 64 * 64 * 4 - 1,
       ImageDecodeStatus::kOverBudget},
      {"not an image", "just some text, no image at all", 1000, ImageDecodeStatus::kFailed},
      {"empty", "", 1000, ImageDecodeStatus::kFailed},
      {"a cut header", DeclaredBmp(2, 2).substr(0, 20), 1000, ImageDecodeStatus::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    image.width = 9;
    EXPECT_EQ(DecodeImage(Bytes(c.bytes), c.budget, image), c.status);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0u);
  }
  // A size within the limits whose pixels are missing fails in the decoder, without a crash.
  DecodedImage image;
  EXPECT_NE(DecodeImage(Bytes(DeclaredBmp(64, 64)), uint64_t{1} << 40, image),
            ImageDecodeStatus::kTooLarge);
}

}  // namespace
}  // namespace platform
