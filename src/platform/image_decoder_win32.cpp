// Image decoding through the Windows Imaging Component: a stream over the bytes, a decoder, its
// first frame and a converter to 32-bit RGBA, rows top-down. Needs COM on the calling thread.
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <climits>

#include "platform.h"

namespace platform {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  // A copy would release the same reference a second time.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // For calls that hand back a new reference. A pointer already held is overwritten without a
  // Release, so pass this only while the object is empty.
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* Get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace

ImageDecodeStatus DecodeImage(std::span<const uint8_t> bytes, uint64_t maxPixelBytes,
                              DecodedImage& out) {
  // Cleared first, so that an early return leaves no earlier image behind.
  out = DecodedImage{};
  // The stream takes its length as a 32-bit DWORD, which a longer span would not fit.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(UINT_MAX)) {
    return ImageDecodeStatus::kFailed;
  }
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())))) {
    return ImageDecodeStatus::kFailed;
  }
  ComPtr<IWICStream> stream;
  // The stream reads the caller's bytes in place, so they must outlive it; it is gone when this
  // function returns. The cast only meets the parameter's type.
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())))) {
    return ImageDecodeStatus::kFailed;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Out()))) {
    return ImageDecodeStatus::kFailed;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  // Frame 0 only: an animated image gives its first picture.
  if (FAILED(decoder->GetFrame(0, frame.Out()))) return ImageDecodeStatus::kFailed;
  // The frame's size comes from the header: check it before anything is converted.
  UINT width = 0;
  UINT height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) {
    return ImageDecodeStatus::kFailed;
  }
  if (width > kMaxImageSide || height > kMaxImageSide) return ImageDecodeStatus::kTooLarge;
  // Widened before multiplying, so the product is taken in 64 bits: 4000 by 3000 gives 48,000,000
  // bytes.
  const uint64_t pixelBytes = uint64_t{width} * height * 4;
  if (pixelBytes > maxPixelBytes) return ImageDecodeStatus::kOverBudget;
  ComPtr<IWICFormatConverter> converter;
  // The target format is not indexed, so no palette is passed. Its alpha is straight, not
  // premultiplied.
  if (FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return ImageDecodeStatus::kFailed;
  }
  UINT convertedWidth = 0;
  UINT convertedHeight = 0;
  // The buffer and row stride below are worked out from the frame's size, so the converter must
  // agree with it.
  if (FAILED(converter->GetSize(&convertedWidth, &convertedHeight)) || convertedWidth != width ||
      convertedHeight != height) {
    return ImageDecodeStatus::kFailed;
  }
  out.pixels.assign(static_cast<size_t>(pixelBytes), 0);
  // The null rectangle asks for the whole image, and a stride of width * 4 leaves no padding
  // between rows. Pixels are pulled through the converter here, so damaged image data may first
  // show up as a failure of this call, after the header was accepted.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixelBytes),
                                   out.pixels.data()))) {
    out = DecodedImage{};
    return ImageDecodeStatus::kFailed;
  }
  // The size is set only once the pixels are complete, so a nonzero width goes with a filled
  // buffer.
  out.width = width;
  out.height = height;
  return ImageDecodeStatus::kDecoded;
}

}  // namespace platform
