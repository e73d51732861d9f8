// Files written by tests: a temporary folder of their own, and small images in a format every
// decoder reads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace test_support {

inline long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

// A folder of its own under the system's temporary folder, removed with its contents. The name
// holds the process id and a clock tick: presets and runs side by side on one machine, and
// tests of one process, each get their own.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("vantrel_" + name + "_" + std::to_string(ProcessId()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A width x height 24-bit BMP whose pixel (x, y from the top) is colour(x, y) as RGB.
template <typename Colour>
std::string MakeBmp(int width, int height, const Colour& colour) {
  const int stride = (width * 3 + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(stride * height);
  std::string bmp(54 + dataSize, '\0');
  auto put32 = [&bmp](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bmp[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, 54 + dataSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));  // positive: rows bottom-up
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, dataSize);
  for (int y = 0; y < height; ++y) {
    const size_t row = 54 + static_cast<size_t>(stride) * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 3> rgb = colour(x, y);
      bmp[row + 3 * x] = static_cast<char>(rgb[2]);
      bmp[row + 3 * x + 1] = static_cast<char>(rgb[1]);
      bmp[row + 3 * x + 2] = static_cast<char>(rgb[0]);
    }
  }
  return bmp;
}

}  // namespace test_support
