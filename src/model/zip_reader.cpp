// The zip reader over zlib's raw inflate: end records, ZIP64, split parts, the central
// directory or its recovery from local headers, and checked extraction (PKWARE APPNOTE 6.3).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "model_internal.h"
#include "platform.h"

namespace model {
namespace {

// These signatures are compared with words that U32 loads in little-endian order, so 0x04034b50 is
// the byte run 50 4B 03 04 in the archive. ScanWindow::Find relies on the low byte being 0x50 for
// a quick first test.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;  // also the marker that opens a split archive
constexpr uint32_t kSingleSegmentMarker = 0x30304b50;

// The sizes cover the fixed part of each record. Name, extra field and comment follow it, and
// their lengths are read from the fixed part, so a record must be bounds-checked once for the
// fixed part and again for the whole.
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kEndBytes = 22;
constexpr size_t kEnd64Bytes = 56;
constexpr size_t kEnd64LocatorBytes = 20;
constexpr size_t kMaxCommentBytes = 65535;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Deflate cannot expand a byte of input to more than 1032 bytes of output (a run of
// length-258 matches at one bit each), so larger declared sizes are impossible.
constexpr uint64_t kMaxDeflateRatio = 1032;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;

// EntryBufferLength returns and ExtractEntry takes a signed 32-bit length, with -1 kept for
// failure, so a larger member cannot be expressed to the caller.
constexpr uint64_t kMaxBufferLength = std::numeric_limits<int32_t>::max();

// The readers assemble values byte by byte, so they work at odd addresses and on a host of either
// byte order. The caller must have checked that the bytes are there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// Offsets and sizes come from the archive, and a wrapped sum could look like a small valid
// position. Clamping to the largest value instead makes the later comparison with the source size
// fail.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The name ends at the first zero byte if there is one, otherwise after `length` bytes. The bytes
// are copied as they are, with no conversion of their encoding.
std::string NameFromBytes(const uint8_t* p, size_t length) {
  const auto* begin = reinterpret_cast<const char*>(p);
  const void* nul = std::memchr(begin, 0, length);
  return std::string(begin, nul ? static_cast<const char*>(nul) - begin : length);
}

// ---- Byte sources ----

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() const = 0;
  // Fewer bytes than asked only at the end or when a part cannot be read.
  virtual size_t ReadAt(uint64_t offset, void* dest, size_t count) = 0;

  // The offset is compared first because `Size() - offset` would wrap for an offset past the end.
  // Written this way, no sum of offset and count is formed that could overflow.
  bool ReadExactly(uint64_t offset, void* dest, size_t count) {
    return offset <= Size() && count <= Size() - offset && ReadAt(offset, dest, count) == count;
  }
};

class MemorySource final : public ZipSource {
 public:
  // The source keeps a view and copies nothing, so the caller's bytes must stay alive and
  // unchanged until the reader is closed or opens something else.
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, void* dest, size_t count) override {
    // A zero count may come with a null destination (an empty member's buffer).
    if (count == 0 || offset >= bytes_.size()) return 0;
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
    std::memcpy(dest, bytes_.data() + offset, copied);
    return copied;
  }

 private:
  std::string_view bytes_;
};

// The parts of a split archive joined in order; one file is open at a time.
class PartsSource final : public ZipSource {
 public:
  // `start` is the part's offset in the joined archive. The parts must be sorted by it and leave
  // no gaps, since ReadAt finds a part by binary search and Size adds up the last one alone.
  struct Part {
    std::string path;
    uint64_t start = 0;
    uint64_t size = 0;
  };

  // `openIndex` names the part that `openFile` already has open. A value equal to the number of
  // parts means none is open, so the first read opens what it needs.
  PartsSource(std::vector<Part> parts, platform::ReadOnlyFile openFile, size_t openIndex)
      : parts_(std::move(parts)), file_(std::move(openFile)), openIndex_(openIndex) {}

  uint64_t Size() const override {
    return parts_.empty() ? 0 : parts_.back().start + parts_.back().size;
  }

  size_t ReadAt(uint64_t offset, void* dest, size_t count) override {
    auto* out = static_cast<uint8_t*>(dest);
    size_t done = 0;
    while (done < count) {
      uint64_t at = offset + done;
      // The search finds the first part that starts after `at`, and the one before it holds the
      // byte. With starts 0, 100 and 250, offset 100 gives index 2, less one is part 1. If an
      // empty part shares a start with its successor, the later one is chosen.
      auto it = std::upper_bound(parts_.begin(), parts_.end(), at,
                                 [](uint64_t value, const Part& p) { return value < p.start; });
      if (it == parts_.begin()) break;
      size_t index = static_cast<size_t>(it - parts_.begin()) - 1;
      const Part& part = parts_[index];
      if (at >= part.start + part.size) break;
      if (index != openIndex_) {
        file_.Close();
        // The index is set to "none open" before the attempt. If Open fails, a later read of the
        // former part then opens it again instead of reading through a closed file.
        openIndex_ = parts_.size();
        if (!file_.Open(part.path)) break;
        openIndex_ = index;
      }
      // A step stops at the end of its part, and the loop goes on in the next one, so a record
      // that straddles two parts is read as one run. A short read inside a part ends the loop, and
      // the caller sees fewer bytes.
      size_t step =
          static_cast<size_t>(std::min<uint64_t>(count - done, part.start + part.size - at));
      size_t got = file_.ReadAt(at - part.start, out + done, step);
      done += got;
      if (got < step) break;
    }
    return done;
  }

  const std::vector<Part>& Parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
  platform::ReadOnlyFile file_;
  size_t openIndex_;
};

// A window over a source for sequential scans; At() hands out views into it.
class ScanWindow {
 public:
  explicit ScanWindow(ZipSource& source)
      : source_(source),
        buffer_(static_cast<size_t>(
            std::min<uint64_t>(kBytes, std::max<uint64_t>(source.Size(), 64)))) {}

  // A view of [offset, offset + count), or null when those bytes are not all present.
  // Valid until the next call.
  const uint8_t* At(uint64_t offset, size_t count) {
    // A range that lies wholly in the buffered bytes is served without a read. The tests run in
    // this order so that neither subtraction can wrap.
    if (offset >= base_ && offset - base_ <= length_ && count <= length_ - (offset - base_)) {
      return buffer_.data() + (offset - base_);
    }
    // Growing the buffer may move it, and the read below overwrites it, so earlier pointers die
    // here. The whole buffer is filled from `offset`, not just `count` bytes, which lets the
    // following calls of a forward scan hit the window.
    if (count > buffer_.size()) buffer_.resize(count);
    base_ = offset;
    length_ = source_.ReadAt(offset, buffer_.data(), buffer_.size());
    return count <= length_ ? buffer_.data() : nullptr;
  }

  // The first offset at or after `from` where the four bytes of `sig` start.
  std::optional<uint64_t> Find(uint64_t from, uint32_t sig) {
    uint64_t size = source_.Size();
    uint64_t pos = from;
    while (pos < size && size - pos >= 4) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size - pos));
      const uint8_t* p = At(pos, want);
      if (p == nullptr) return std::nullopt;
      for (size_t i = 0; i + 4 <= want; ++i) {
        if (p[i] == 0x50 && U32(p + i) == sig) return pos + i;
      }
      // Successive windows overlap by three bytes, so a signature that straddles their border is
      // still found. A window of 1048576 bytes at 0 is followed by one at 1048573. At the end a
      // window of 4 bytes advances by 1, which leaves 3 and stops the loop.
      pos += want - 3;
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kBytes = size_t{1} << 20;
  ZipSource& source_;
  std::vector<uint8_t> buffer_;
  uint64_t base_ = 0;
  size_t length_ = 0;
};

// ---- Records ----

struct EndRecord {
  uint64_t position = 0;  // of the plain end record, within the last part
  uint32_t thisDisk = 0;
  uint32_t directoryDisk = 0;
  uint64_t entries = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
  // The three fields below come from the ZIP64 locator and mean something just when this is true.
  // `end64Offset` counts from the start of the part `end64Disk`, not from the start of the joined
  // archive.
  bool hasLocator = false;
  uint32_t end64Disk = 0;
  uint64_t end64Offset = 0;
  uint32_t totalDisks = 0;
  bool needsZip64 = false;  // a field of the plain record holds its "see ZIP64" value
};

// The last end record whose comment fits the file, searched in the last 64 KiB + 22 bytes.
std::optional<EndRecord> FindEndRecord(ZipSource& source, uint64_t partStart, uint64_t partSize) {
  if (partSize < kEndBytes) return std::nullopt;
  // The 20 bytes beyond the record and its longest comment leave room for the ZIP64 locator in
  // front of it. The tail is therefore at most 22 + 65535 + 20 = 65577 bytes.
  uint64_t tailBytes =
      std::min<uint64_t>(partSize, kEndBytes + kMaxCommentBytes + kEnd64LocatorBytes);
  std::vector<uint8_t> tail(static_cast<size_t>(tailBytes));
  uint64_t tailStart = partSize - tailBytes;
  if (!source.ReadExactly(partStart + tailStart, tail.data(), tail.size())) return std::nullopt;
  // The scan runs backwards from the last place where a whole end record fits. For a tail of
  // exactly 22 bytes `i` starts at 1, and the decrement in the condition makes the single pass use
  // 0.
  for (size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
    const uint8_t* p = tail.data() + i;
    if (U32(p) != kEndSig) continue;
    // The signature may also turn up by chance, for example inside a comment. A candidate whose
    // comment would run past the file is passed over, while bytes left after the comment are
    // accepted.
    if (i + kEndBytes + U16(p + 20) > tail.size()) continue;
    EndRecord end;
    end.position = tailStart + i;
    end.thisDisk = U16(p + 4);
    end.directoryDisk = U16(p + 6);
    end.entries = U16(p + 10);
    end.directorySize = U32(p + 12);
    end.directoryOffset = U32(p + 16);
    end.needsZip64 = end.thisDisk == 0xFFFF || end.directoryDisk == 0xFFFF ||
                     U16(p + 8) == 0xFFFF || end.entries == 0xFFFF ||
                     end.directorySize == 0xFFFFFFFF || end.directoryOffset == 0xFFFFFFFF;
    // The locator is looked for directly in front of the end record. When `i` is below 20 there
    // are not enough bytes before the record in the tail, and the test of `i` keeps the pointer
    // inside the buffer.
    if (i >= kEnd64LocatorBytes && U32(p - kEnd64LocatorBytes) == kEnd64LocatorSig) {
      const uint8_t* locator = p - kEnd64LocatorBytes;
      end.hasLocator = true;
      end.end64Disk = U32(locator + 4);
      end.end64Offset = U64(locator + 8);
      end.totalDisks = U32(locator + 16);
    }
    return end;
  }
  return std::nullopt;
}

// Limit: an entry of the central directory that cannot be placed (bad ZIP64 field, unknown
// disk, data past the end, overlap) is kept as an entry with a problem, so the walk still
// visits it and the caller can skip it.
struct Entry {
  ZipEntryInfo info;
  // Null means the entry can be placed. Otherwise it points to a string literal, which needs no
  // owner, and EntryBufferLength reports it before any data of the member are read.
  const char* problem = nullptr;
  uint64_t limit = 0;  // where the next member or the directory begins
};

}  // namespace

bool IsZipDirectory(const ZipEntryInfo& entry) {
  // A trailing slash of either kind decides at once, whatever system wrote the archive. The
  // attributes matter just for names without one.
  if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) return true;
  // The high byte tells which system's attribute layout applies. FAT-like systems have a directory
  // bit, 0x10, in the low byte.
  switch (entry.versionMadeBy >> 8) {
    case 0:   // MS-DOS and OS/2 FAT
    case 10:  // Windows NTFS
    case 14:  // VFAT
      return (entry.externalAttributes & 0x10) != 0;
    case 3:   // Unix
    case 19:  // OS X (Darwin)
      // Unix keeps the file mode in the upper 16 bits. Attributes 0x41ED0000 give mode 040755, and
      // masking with 0170000 leaves 0040000, the directory type.
      return ((entry.externalAttributes >> 16) & 0170000) == 0040000;
    default:
      return false;
  }
}

std::string SplitPartPath(std::string_view lastPart, uint32_t diskNumber) {
  // Both views point into `lastPart`; a stream suffix after the file name is kept.
  std::string_view name = platform::PathFileName(lastPart);
  std::string_view extension = platform::PathExtension(lastPart);
  // Without an extension the suffix is inserted right after the file name; with one, it takes the
  // extension's place. Disk 1 of "model.zip" becomes "model.z01" and disk 100 "model.z100", since
  // two digits are the minimum width.
  size_t from = extension.empty() ? static_cast<size_t>(name.data() - lastPart.data()) + name.size()
                                  : static_cast<size_t>(extension.data() - lastPart.data());
  size_t to = from + extension.size();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, diskNumber < 100 ? ".z%02u" : ".z%u", diskNumber);
  return std::string(lastPart.substr(0, from)) + suffix + std::string(lastPart.substr(to));
}

struct ZipReader::Impl {
  std::unique_ptr<ZipSource> source;
  std::vector<Entry> entries;
  size_t current = 0;
  bool hasCurrent = false;
  bool recovered = false;
  std::string error;

  // Dropping the source and the entries leaves the reader without members after a failed open, so
  // a walk finds nothing. The reason stays in `error` until the next Close or a later error.
  ZipOpenResult Fail(std::string reason) {
    error = std::move(reason);
    source.reset();
    entries.clear();
    return ZipOpenResult::kBroken;
  }

  ZipOpenResult Load(std::optional<EndRecord> end, const std::vector<uint64_t>& partStarts,
                     uint64_t lastStart);
  bool ReadDirectory(const EndRecord& end, const std::vector<uint64_t>& partStarts,
                     uint64_t lastStart);
  bool ParseDirectory(const std::vector<uint8_t>& directory, uint64_t count,
                      const std::vector<uint64_t>& partStarts);
  void PlaceEntries(uint64_t directoryStart, uint64_t directoryEnd);
  void RecoverFromLocalHeaders();
  std::optional<uint64_t> FindDescriptor(ScanWindow& window, uint64_t dataStart, bool zip64,
                                         ZipEntryInfo& info);
  bool Inflate(const ZipEntryInfo& info, uint64_t dataStart, uint8_t* dest, uint32_t length);
};

ZipReader::ZipReader() : impl_(std::make_unique<Impl>()) {}
ZipReader::~ZipReader() = default;

ZipOpenResult ZipReader::Open(std::string_view utf8Path) {
  Close();
  platform::ReadOnlyFile last;
  if (!last.Open(utf8Path)) {
    impl_->error = "cannot open the file";
    return ZipOpenResult::kCannotOpenFile;
  }
  int64_t lastSize = last.Size();
  if (lastSize < 0) return impl_->Fail("cannot take the size of the file");
  if (lastSize == 0) return impl_->Fail("empty file");

  std::vector<PartsSource::Part> parts;
  parts.push_back({std::string(utf8Path), 0, static_cast<uint64_t>(lastSize)});
  // The file just opened is handed over as part 0, so an archive in one piece is read through this
  // handle and not opened a second time. `parts` is copied.
  auto single = std::make_unique<PartsSource>(parts, std::move(last), 0);
  std::optional<EndRecord> end = FindEndRecord(*single, 0, static_cast<uint64_t>(lastSize));

  uint64_t diskCount = 1;
  // The locator stores a count of disks, the plain record the zero-based number of its own disk. A
  // plain record with disk number 2 therefore means three parts, and a locator count of 0 is taken
  // as 1.
  if (end) diskCount = end->hasLocator ? std::max<uint64_t>(end->totalDisks, 1) : end->thisDisk + 1;
  if (diskCount == 1) {
    impl_->source = std::move(single);
    return impl_->Load(end, {0}, 0);
  }

  // Every earlier part must be there; the first missing one ends the search, so an absurd
  // disk count costs one failed open.
  std::vector<PartsSource::Part> joined;
  uint64_t start = 0;
  // Disks 1 to `diskCount - 1` have numbered suffixes, and the given path is the last part. Three
  // disks of "model.zip" are model.z01, model.z02 and model.zip, joined in that order.
  for (uint64_t disk = 1; disk < diskCount; ++disk) {
    std::string path = SplitPartPath(utf8Path, static_cast<uint32_t>(disk));
    platform::ReadOnlyFile part;
    int64_t size = part.Open(path) ? part.Size() : -1;
    if (size < 0) return impl_->Fail("missing part " + std::string(platform::PathFileName(path)));
    joined.push_back({path, start, static_cast<uint64_t>(size)});
    start += static_cast<uint64_t>(size);
  }
  joined.push_back({std::string(utf8Path), start, static_cast<uint64_t>(lastSize)});
  std::vector<uint64_t> partStarts;
  // The starts are gathered before `joined` is moved away below. They turn a disk number and an
  // offset within that disk into an offset of the joined source.
  for (const auto& part : joined) partStarts.push_back(part.start);
  impl_->source =
      std::make_unique<PartsSource>(std::move(joined), platform::ReadOnlyFile(), partStarts.size());
  return impl_->Load(end, partStarts, start);
}

ZipOpenResult ZipReader::OpenMemory(std::string_view bytes) {
  Close();
  if (bytes.empty()) return impl_->Fail("empty file");
  impl_->source = std::make_unique<MemorySource>(bytes);
  std::optional<EndRecord> end = FindEndRecord(*impl_->source, 0, bytes.size());
  // A buffer holds one part, so an end record that speaks of others cannot be resolved. The ZIP64
  // locator, when present, takes precedence over the plain disk number, as it does in Open.
  if (end && (end->hasLocator ? end->totalDisks > 1 : end->thisDisk > 0)) {
    return impl_->Fail("split archive without its other parts");
  }
  return impl_->Load(end, {0}, 0);
}

ZipOpenResult ZipReader::Impl::Load(std::optional<EndRecord> end,
                                    const std::vector<uint64_t>& partStarts, uint64_t lastStart) {
  if (end && ReadDirectory(*end, partStarts, lastStart)) return ZipOpenResult::kOpened;
  // ReadDirectory may fail after it has appended some entries. They must go before recovery
  // starts, or those members would be listed twice.
  entries.clear();
  RecoverFromLocalHeaders();
  if (entries.empty()) {
    return Fail(end ? "damaged central directory and no local headers" : "not a zip archive");
  }
  recovered = true;
  return ZipOpenResult::kOpened;
}

bool ZipReader::Impl::ReadDirectory(const EndRecord& plain, const std::vector<uint64_t>& partStarts,
                                    uint64_t lastStart) {
  EndRecord end = plain;
  uint64_t size = source->Size();
  uint64_t endPosition = lastStart + plain.position;
  // The ZIP64 record replaces the plain values when it lies before the plain end record and has
  // the right signature. If it does not, the plain values still serve, unless one of them is
  // saturated and so refers to the record that could not be read.
  if (plain.hasLocator) {
    uint8_t record[kEnd64Bytes];
    bool valid = plain.end64Disk < partStarts.size();
    uint64_t at = valid ? SaturatingAdd(partStarts[plain.end64Disk], plain.end64Offset) : 0;
    valid = valid && at < endPosition && source->ReadExactly(at, record, sizeof record) &&
            U32(record) == kEnd64Sig;
    if (valid) {
      end.thisDisk = U32(record + 16);
      end.directoryDisk = U32(record + 20);
      end.entries = U64(record + 32);
      end.directorySize = U64(record + 40);
      end.directoryOffset = U64(record + 48);
      // The central directory must end before the ZIP64 record, which itself comes before the
      // plain one, so the bound used below moves forward to it.
      endPosition = at;
    } else if (plain.needsZip64) {
      return false;
    }
  } else if (plain.needsZip64 && plain.thisDisk == 0xFFFF) {
    // Without a locator, just a saturated disk number is refused here. Other saturated values may
    // be literal, such as exactly 65535 entries, and the range checks below decide on them.
    return false;
  }

  if (end.directoryDisk >= partStarts.size()) return false;
  uint64_t directoryStart = SaturatingAdd(partStarts[end.directoryDisk], end.directoryOffset);
  // The start is tested first so that the subtraction cannot wrap. A directory that would reach
  // into the end record sends Load to recovery.
  if (directoryStart > endPosition || end.directorySize > endPosition - directoryStart) {
    return false;
  }
  // An entry takes at least 46 bytes, so a directory of 4600 bytes holds at most 100. The check
  // comes before ParseDirectory reserves memory for the declared count, which would otherwise be
  // taken from the archive unchecked.
  if (end.entries > end.directorySize / kCentralHeaderBytes) return false;
  if (end.directorySize > size) return false;
  std::vector<uint8_t> directory(static_cast<size_t>(end.directorySize));
  if (!source->ReadExactly(directoryStart, directory.data(), directory.size())) return false;
  if (!ParseDirectory(directory, end.entries, partStarts)) return false;
  PlaceEntries(directoryStart, directoryStart + end.directorySize);
  return true;
}

bool ZipReader::Impl::ParseDirectory(const std::vector<uint8_t>& directory, uint64_t count,
                                     const std::vector<uint64_t>& partStarts) {
  entries.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // `pos` grows just by record sizes that were checked against the rest of the buffer, so this
    // subtraction cannot wrap. A cut or misplaced record fails the whole directory, unlike a bad
    // field, which fails its own entry.
    if (directory.size() - pos < kCentralHeaderBytes) return false;
    const uint8_t* p = directory.data() + pos;
    if (U32(p) != kCentralHeaderSig) return false;
    size_t nameBytes = U16(p + 28), extraBytes = U16(p + 30), commentBytes = U16(p + 32);
    size_t recordBytes = kCentralHeaderBytes + nameBytes + extraBytes + commentBytes;
    if (directory.size() - pos < recordBytes) return false;

    Entry entry;
    ZipEntryInfo& info = entry.info;
    info.versionMadeBy = U16(p + 4);
    info.flags = U16(p + 8);
    info.method = U16(p + 10);
    info.crc = U32(p + 16);
    info.compressedSize = U32(p + 20);
    info.uncompressedSize = U32(p + 24);
    uint32_t disk = U16(p + 34);
    info.externalAttributes = U32(p + 38);
    info.localHeaderOffset = U32(p + 42);
    info.name = NameFromBytes(p + kCentralHeaderBytes, nameBytes);

    // The ZIP64 field holds, in this order, only the values whose plain field is saturated.
    bool needUncompressed = info.uncompressedSize == 0xFFFFFFFF;
    bool needCompressed = info.compressedSize == 0xFFFFFFFF;
    bool needOffset = info.localHeaderOffset == 0xFFFFFFFF;
    bool needDisk = disk == 0xFFFF;
    const uint8_t* extra = p + kCentralHeaderBytes + nameBytes;
    for (size_t e = 0; e + 4 <= extraBytes;) {
      uint16_t id = U16(extra + e);
      size_t blockBytes = U16(extra + e + 2);
      // A block that claims more than the rest of the extra field ends the search. If a saturated
      // value still waits for its ZIP64 field, the entry is marked below.
      if (e + 4 + blockBytes > extraBytes) break;
      if (id == kZip64ExtraId) {
        const uint8_t* field = extra + e + 4;
        size_t left = blockBytes;
        // Each call consumes the next 8 bytes of the block, so the order of the calls is the
        // layout. If the uncompressed size and the offset are saturated but the compressed size is
        // not, bytes 0 to 7 are the size and bytes 8 to 15 the offset.
        auto take64 = [&](uint64_t& value) {
          if (left < 8) return false;
          value = U64(field);
          field += 8;
          left -= 8;
          return true;
        };
        bool complete = (!needUncompressed || take64(info.uncompressedSize)) &&
                        (!needCompressed || take64(info.compressedSize)) &&
                        (!needOffset || take64(info.localHeaderOffset));
        if (complete && needDisk) {
          complete = left >= 4;
          if (complete) disk = U32(field);
        }
        if (!complete) entry.problem = "damaged ZIP64 field";
        // The needs are cleared once the field has been found, so that the test after the loop
        // reports an absent field and not one that has been used.
        needUncompressed = needCompressed = needOffset = needDisk = false;
        break;
      }
      e += 4 + blockBytes;
    }
    if (!entry.problem && (needUncompressed || needCompressed || needOffset || needDisk)) {
      entry.problem = "missing ZIP64 field";
    }
    if (!entry.problem && disk >= partStarts.size()) entry.problem = "member on a missing part";
    if (!entry.problem) {
      // From here on the offset counts from the start of the joined archive, as ReadExactly
      // expects. Entries with a problem keep the raw value, and PlaceEntries leaves them out.
      info.localHeaderOffset = SaturatingAdd(partStarts[disk], info.localHeaderOffset);
    }
    entries.push_back(std::move(entry));
    pos += recordBytes;
  }
  return true;
}

// Marks entries whose headers and data cannot lie where the directory says (past the end,
// inside the directory, or inside another member) and gives every other entry its limit.
// A member is at least a local header and its compressed bytes long, so overlapping entries
// are caught before anything is inflated.
void ZipReader::Impl::PlaceEntries(uint64_t directoryStart, uint64_t directoryEnd) {
  uint64_t size = source->Size();
  std::vector<size_t> order;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    if (entry.problem) continue;
    uint64_t start = entry.info.localHeaderOffset;
    // This is a lower bound of the member's end, since the lengths of the local name and extra
    // field are not known yet. ExtractEntry checks the real data range later against `limit`.
    uint64_t end =
        SaturatingAdd(SaturatingAdd(start, kLocalHeaderBytes), entry.info.compressedSize);
    if (end > size) {
      entry.problem = "member data past the end of the archive";
    } else if (start < directoryEnd && end > directoryStart) {
      entry.problem = "member overlaps the central directory";
    } else {
      order.push_back(i);
    }
  }
  // Sorting indices leaves `entries` in directory order for the walk. The sort is stable, so of
  // two entries with the same offset the one listed first is kept and the other is marked as
  // overlapping.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return entries[a].info.localHeaderOffset < entries[b].info.localHeaderOffset;
  });
  uint64_t reach = 0;
  Entry* previous = nullptr;
  for (size_t index : order) {
    Entry& entry = entries[index];
    uint64_t start = entry.info.localHeaderOffset;
    // A rejected entry changes neither `reach` nor `previous`. With a member at 0 of 70 compressed
    // bytes, `reach` is 100: one at 90 is marked, and one at 100 is accepted and becomes the first
    // one's limit.
    if (previous && start < reach) {
      entry.problem = "member overlaps another member";
      continue;
    }
    if (previous) previous->limit = start;
    reach = start + kLocalHeaderBytes + entry.info.compressedSize;
    previous = &entry;
  }
  if (previous) {
    uint64_t start = previous->info.localHeaderOffset;
    // The last member placed has no successor. It ends at the directory when it lies before it,
    // otherwise at the end of the source.
    previous->limit = directoryStart >= start ? directoryStart : size;
  }
}

// The data descriptor that ends the data starting at `dataStart`: the first place whose
// compressed size equals its distance from the data, followed by the next record or the end.
std::optional<uint64_t> ZipReader::Impl::FindDescriptor(ScanWindow& window, uint64_t dataStart,
                                                        bool zip64, ZipEntryInfo& info) {
  uint64_t size = source->Size();
  auto followedByRecord = [&](uint64_t next) {
    // The archive may stop right after the descriptor. Asking for a record there would find no
    // bytes and reject a good match.
    if (next == size) return true;
    const uint8_t* p = window.At(next, 4);
    if (p == nullptr) return false;
    uint32_t sig = U32(p);
    return sig == kLocalHeaderSig || sig == kCentralHeaderSig || sig == kEndSig || sig == kEnd64Sig;
  };
  for (uint64_t q = dataStart; q < size && size - q >= 12; ++q) {
    uint64_t distance = q - dataStart;
    size_t available = static_cast<size_t>(std::min<uint64_t>(24, size - q));
    const uint8_t* p = window.At(q, available);
    if (p == nullptr) return std::nullopt;
    uint32_t crc = 0;
    uint64_t compressed = 0, uncompressed = 0, bytes = 0;
    bool hasSig = U32(p) == kDescriptorSig;
    // The longest form is tried first, then the one with 32-bit sizes, then the one without a
    // signature, which is tried just for members without a ZIP64 field. For data at 100 and a
    // 16-byte descriptor at 150, the size at `p + 8` must be 50, and the result is 166.
    if (hasSig && zip64 && available >= 24 && U64(p + 8) == distance) {
      crc = U32(p + 4), compressed = U64(p + 8), uncompressed = U64(p + 16), bytes = 24;
    } else if (hasSig && available >= 16 && U32(p + 8) == distance) {
      crc = U32(p + 4), compressed = U32(p + 8), uncompressed = U32(p + 12), bytes = 16;
    } else if (!zip64 && U32(p + 4) == distance) {
      crc = U32(p), compressed = U32(p + 4), uncompressed = U32(p + 8), bytes = 12;
    } else {
      continue;
    }
    // A stored member has equal sizes, so a candidate with different ones is a chance match inside
    // the data, and the search goes on.
    if (info.method == 0 && uncompressed != compressed) continue;
    // The window may have moved while testing what follows; p is not used after this.
    if (!followedByRecord(q + bytes)) continue;
    // `info` is changed just on a full match. The values replace those of the local header, which
    // need not hold the real sizes when the descriptor flag is set.
    info.crc = crc;
    info.compressedSize = compressed;
    info.uncompressedSize = uncompressed;
    return q + bytes;
  }
  return std::nullopt;
}

void ZipReader::Impl::RecoverFromLocalHeaders() {
  ScanWindow window(*source);
  uint64_t size = source->Size();
  uint64_t pos = 0;
  if (const uint8_t* p = window.At(0, 4)) {
    // A marker in front of the first local header is stepped over. Other leading bytes are handled
    // in the loop, which searches for the next local header.
    if (U32(p) == kDescriptorSig || U32(p) == kSingleSegmentMarker) pos = 4;
  }
  while (pos < size && size - pos >= 4) {
    const uint8_t* p = window.At(pos, 4);
    if (p == nullptr) break;
    uint32_t sig = U32(p);
    // These records follow the members, so reaching one ends the recovery with what has been
    // gathered.
    if (sig == kCentralHeaderSig || sig == kEndSig || sig == kEnd64Sig) break;
    if (sig != kLocalHeaderSig) {
      std::optional<uint64_t> next = window.Find(pos + 1, kLocalHeaderSig);
      if (!next) break;
      pos = *next;
      continue;
    }
    p = window.At(pos, kLocalHeaderBytes);
    if (p == nullptr) break;
    size_t nameBytes = U16(p + 26), extraBytes = U16(p + 28);
    // The first view covers the fixed part and yields the lengths, the second the whole header.
    // The call may move the window, so `p` must be taken anew before name and extra field are
    // read.
    p = window.At(pos, kLocalHeaderBytes + nameBytes + extraBytes);
    if (p == nullptr) break;

    Entry entry;
    ZipEntryInfo& info = entry.info;
    info.flags = U16(p + 6);
    info.method = U16(p + 8);
    info.crc = U32(p + 14);
    info.compressedSize = U32(p + 18);
    info.uncompressedSize = U32(p + 22);
    info.localHeaderOffset = pos;
    info.name = NameFromBytes(p + kLocalHeaderBytes, nameBytes);
    // A local ZIP64 field holds both sizes, uncompressed first.
    bool zip64 = false;
    const uint8_t* extra = p + kLocalHeaderBytes + nameBytes;
    for (size_t e = 0; e + 4 <= extraBytes;) {
      size_t blockBytes = U16(extra + e + 2);
      if (e + 4 + blockBytes > extraBytes) break;
      // The field is used when it has room for both sizes, 16 bytes. `zip64` is set even if
      // neither plain size is saturated, because it also decides which descriptor forms
      // FindDescriptor tries.
      if (U16(extra + e) == kZip64ExtraId && blockBytes >= 16) {
        zip64 = true;
        if (info.uncompressedSize == 0xFFFFFFFF) info.uncompressedSize = U64(extra + e + 4);
        if (info.compressedSize == 0xFFFFFFFF) info.compressedSize = U64(extra + e + 12);
        break;
      }
      e += 4 + blockBytes;
    }
    uint64_t dataStart = pos + kLocalHeaderBytes + nameBytes + extraBytes;
    uint64_t next = 0;
    if (info.flags & kFlagDescriptor) {
      std::optional<uint64_t> end = FindDescriptor(window, dataStart, zip64, info);
      // Without its descriptor the member's end is unknown, and so is where the next begins.
      if (!end) break;
      next = *end;
    } else {
      next = SaturatingAdd(dataStart, info.compressedSize);
    }
    entry.limit = std::min(next, size);
    // The member is still listed, with its problem. `pos` then lies past the end, so the loop
    // stops. In the other cases `next` is at least 30 bytes beyond `pos`, so each member moves the
    // scan forward.
    if (next > size) entry.problem = "member data past the end of the archive";
    entries.push_back(std::move(entry));
    pos = next;
  }
}

// Both open calls start here, so a reader can be used again for another archive. `current` may
// keep its old value, since it is read just while `hasCurrent` is true.
void ZipReader::Close() {
  impl_->source.reset();
  impl_->entries.clear();
  impl_->entries.shrink_to_fit();
  impl_->hasCurrent = false;
  impl_->recovered = false;
  impl_->error.clear();
}

bool ZipReader::Recovered() const { return impl_->recovered; }
size_t ZipReader::EntryCount() const { return impl_->entries.size(); }
const std::string& ZipReader::Error() const { return impl_->error; }

// Opening selects no member, so the walk has to start here. It may be called again to restart the
// walk.
bool ZipReader::GoToFirstEntry() {
  impl_->hasCurrent = !impl_->entries.empty();
  impl_->current = 0;
  if (!impl_->hasCurrent) impl_->error = "no members";
  return impl_->hasCurrent;
}

bool ZipReader::GoToNextEntry() {
  if (!impl_->hasCurrent) return false;
  if (impl_->current + 1 >= impl_->entries.size()) {
    // Stepping past the last member leaves no current one. EntryInfo then returns null, and
    // further calls return false until GoToFirstEntry.
    impl_->hasCurrent = false;
    return false;
  }
  ++impl_->current;
  return true;
}

const ZipEntryInfo* ZipReader::EntryInfo() const {
  // The pointer leads into the entry list and becomes invalid when the reader is closed or opens
  // another archive.
  return impl_->hasCurrent ? &impl_->entries[impl_->current].info : nullptr;
}

bool ZipReader::EntryIsDirectory() const {
  const ZipEntryInfo* info = EntryInfo();
  return info != nullptr && IsZipDirectory(*info);
}

int32_t ZipReader::EntryBufferLength() {
  if (!impl_->hasCurrent) {
    impl_->error = "no current member";
    return -1;
  }
  const Entry& entry = impl_->entries[impl_->current];
  const ZipEntryInfo& info = entry.info;
  // The first problem found is the one reported. All checks use the listed values alone, so a
  // caller learns that a member cannot be extracted before allocating a buffer or reading data.
  const char* problem = entry.problem;
  if (!problem && (info.flags & kFlagEncrypted)) problem = "encrypted member";
  if (!problem && info.method != 0 && info.method != 8) problem = "unsupported compression method";
  if (!problem && info.uncompressedSize > kMaxBufferLength) problem = "member larger than 2 GiB";
  if (!problem && info.method == 0 && info.uncompressedSize != info.compressedSize) {
    problem = "stored member whose sizes differ";
  }
  if (!problem && info.method == 8 &&
      info.uncompressedSize / kMaxDeflateRatio > info.compressedSize) {
    // Dividing avoids a product that could overflow. For 10 compressed bytes, 11351 / 1032 is 10
    // and passes, while 11352 / 1032 is 11 and is refused.
    problem = "declared size larger than its compressed bytes can hold";
  }
  if (problem) {
    impl_->error = problem;
    return -1;
  }
  return static_cast<int32_t>(info.uncompressedSize);
}

bool ZipReader::ExtractEntry(uint8_t* dest, int32_t length) {
  // The checks run again here, so extraction does not depend on an earlier call for the length.
  // `length` must equal the result exactly; a larger buffer is refused too.
  int32_t expected = EntryBufferLength();
  if (expected < 0) return false;
  if (length != expected) {
    impl_->error = "buffer length differs from the member's size";
    return false;
  }
  const Entry& entry = impl_->entries[impl_->current];
  const ZipEntryInfo& info = entry.info;
  uint8_t header[kLocalHeaderBytes];
  if (!impl_->source->ReadExactly(info.localHeaderOffset, header, sizeof header) ||
      U32(header) != kLocalHeaderSig) {
    impl_->error = "missing local header";
    return false;
  }
  // Name and extra field lengths are taken from the local header, since its extra field may differ
  // in length from the one in the directory. Using the directory's lengths could start the data at
  // the wrong byte.
  uint64_t dataStart =
      info.localHeaderOffset + kLocalHeaderBytes + U16(header + 26) + U16(header + 28);
  // The limit is compared with the start first to keep the subtraction from wrapping. Data that
  // reach it would belong to the next member or the directory.
  if (dataStart > entry.limit || info.compressedSize > entry.limit - dataStart) {
    impl_->error = "member data run into the next record";
    return false;
  }
  if (info.method == 0) {
    if (length > 0 && !impl_->source->ReadExactly(dataStart, dest, static_cast<size_t>(length))) {
      impl_->error = "member data cut short";
      return false;
    }
  } else if (!impl_->Inflate(info, dataStart, dest, static_cast<uint32_t>(length))) {
    return false;
  }
  // Both paths are checked against the recorded sum. On failure `dest` may already be filled, so
  // its contents count just when the method returns true. An empty member has the sum 0.
  if (crc32_z(0, dest, static_cast<size_t>(length)) != info.crc) {
    impl_->error = "CRC-32 mismatch";
    return false;
  }
  return true;
}

bool ZipReader::Impl::Inflate(const ZipEntryInfo& info, uint64_t dataStart, uint8_t* dest,
                              uint32_t length) {
  z_stream stream = {};
  // The negative window size tells zlib to expect raw deflate data, as zip members have no zlib
  // header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    error = "cannot start inflating";
    return false;
  }
  std::vector<uint8_t> input(static_cast<size_t>(std::min<uint64_t>(info.compressedSize, 1 << 16)));
  uint64_t consumed = 0;
  uint8_t overflow[64];
  // A member of declared size 0 still has a deflate stream to read to its end, so it starts with
  // the scratch buffer and leaves `dest` alone.
  bool destFilled = length == 0;
  stream.next_out = destFilled ? overflow : dest;
  stream.avail_out = destFilled ? sizeof overflow : length;
  const char* failure = nullptr;
  for (;;) {
    // Input is refilled in pieces of at most 64 KiB, and just after zlib has used up the last one,
    // because `next_in` points into the same buffer.
    if (stream.avail_in == 0 && consumed < info.compressedSize) {
      size_t step =
          static_cast<size_t>(std::min<uint64_t>(input.size(), info.compressedSize - consumed));
      if (source->ReadAt(dataStart + consumed, input.data(), step) != step) {
        failure = "member data cut short";
        break;
      }
      consumed += step;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(step);
    }
    int status = inflate(&stream, Z_NO_FLUSH);
    if (destFilled && stream.avail_out != sizeof overflow) {
      failure = "member inflates to more bytes than declared";
      break;
    }
    if (status == Z_STREAM_END) {
      if (!destFilled && stream.avail_out != 0)
        failure = "member inflates to fewer bytes than declared";
      break;
    }
    // With no input left anywhere, another call could make no progress, so this ends what would be
    // an endless loop.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == info.compressedSize) {
      failure = "compressed data end before the deflate stream";
      break;
    }
    // Z_BUF_ERROR alone is not damage. It may mean that zlib needs more input or more room, which
    // the next pass supplies.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      failure = "damaged deflate data";
      break;
    }
    // The buffer can be full before zlib has seen the end of the stream. Decoding goes on into the
    // scratch buffer, so the end mark can be read without writing past `dest`.
    if (!destFilled && stream.avail_out == 0) {
      // Any byte past the declared size lands here and fails the member.
      destFilled = true;
      stream.next_out = overflow;
      stream.avail_out = sizeof overflow;
    }
  }
  // The loop is left by break in all cases, so zlib's state is released on success and on failure
  // alike.
  inflateEnd(&stream);
  if (failure) {
    error = failure;
    return false;
  }
  return true;
}

}  // namespace model
