// Image decoding where there is no imaging component: stb_image for PNG, JPEG, BMP and GIF,
// from memory only, giving top-down RGBA rows as the Windows decoder does.
#include <climits>
#include <cstring>
#include <memory>

#include "platform.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
// The decoder refuses larger images itself too, so a format whose header the size query
// reads differently from the decoder still cannot allocate beyond the cap.
#define STBI_MAX_DIMENSIONS 8192
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace platform {

static_assert(kMaxImageSide == STBI_MAX_DIMENSIONS, "one cap for the query and the decoder");

ImageDecodeStatus DecodeImage(std::span<const uint8_t> bytes, uint64_t maxPixelBytes,
                              DecodedImage& out) {
  out = DecodedImage{};
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) {
    return ImageDecodeStatus::kFailed;
  }
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) || width <= 0 ||
      height <= 0) {
    return ImageDecodeStatus::kFailed;
  }
  if (static_cast<uint64_t>(width) > kMaxImageSide ||
      static_cast<uint64_t>(height) > kMaxImageSide) {
    return ImageDecodeStatus::kTooLarge;
  }
  const uint64_t pixelBytes =
      uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
  if (pixelBytes > maxPixelBytes) return ImageDecodeStatus::kOverBudget;
  int decodedWidth = 0;
  int decodedHeight = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), length, &decodedWidth, &decodedHeight, &channels, 4),
      &stbi_image_free);
  if (!pixels || decodedWidth != width || decodedHeight != height) {
    return ImageDecodeStatus::kFailed;
  }
  out.pixels.assign(pixels.get(), pixels.get() + pixelBytes);
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  return ImageDecodeStatus::kDecoded;
}

}  // namespace platform
