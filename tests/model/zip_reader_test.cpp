/*
 * Drives ZipReader over archives kept as test data and over byte strings put together here: sound
 * ones, split ones, ones without a usable central directory, and damaged or lying ones. A reader
 * is opened from a path or from memory and then stepped from entry to entry; the size query and
 * the extraction act on the entry it stands on. WalkAll runs that cycle and notes the outcomes in
 * Walked records, which the tests compare with the source files beside the archives or with an
 * expected error text. It also checks the CRC-32 of whatever extracts, and the truncation and
 * damage tests rely on that.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model_internal.h"

namespace model {
namespace {

// Binary mode keeps line ends as they are on Windows. A file that cannot be opened gives an empty
// string, so it shows up as a content mismatch in the test.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ZipData(const std::string& name) { return test_support::TestDataPath("zip/" + name); }

// `length` is negative when the size query refuses the entry. `error` then holds the reason, or
// else the reason why the extraction failed; `bytes` is filled only if `extracted` is true.
struct Walked {
  std::string name;
  int32_t length = 0;
  bool directory = false;
  bool extracted = false;
  std::string bytes;
  std::string error;
};

// Every entry in order with its size query and, for lengths up to `maxExtract`, its
// extraction into a buffer of exactly that length.
std::vector<Walked> WalkAll(ZipReader& zip, int32_t maxExtract = 1 << 20) {
  std::vector<Walked> walked;
  if (!zip.GoToFirstEntry()) return walked;
  do {
    // Belongs to the entry the reader stands on, so it is used before the reader moves on.
    const ZipEntryInfo* info = zip.EntryInfo();
    if (info == nullptr) {
      ADD_FAILURE() << "an entry without information";
      break;
    }
    Walked w;
    w.name = info->name;
    w.directory = zip.EntryIsDirectory();
    // Asked before extracting, as ExtractEntry accepts only the exact length. A negative result
    // already refuses the entry, and the error is picked up at once, before another call can
    // change it.
    w.length = zip.EntryBufferLength();
    if (w.length < 0) w.error = zip.Error();
    // An entry above the limit is only measured; it ends up with `extracted` false and an empty
    // `error`.
    if (w.length >= 0 && w.length <= maxExtract) {
      auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(w.length) + 1);
      w.extracted = zip.ExtractEntry(buffer.get(), w.length);
      if (w.extracted) {
        w.bytes.assign(reinterpret_cast<char*>(buffer.get()), static_cast<size_t>(w.length));
        // A member that extracts must match the CRC-32 it declares.
        EXPECT_EQ(crc32_z(0, buffer.get(), static_cast<size_t>(w.length)), info->crc);
      } else {
        w.error = zip.Error();
      }
    }
    walked.push_back(std::move(w));
  } while (zip.GoToNextEntry());
  return walked;
}

// `recovered` says that the entry list had to be rebuilt from the local headers because the
// central directory was unusable. The members are listed in the order of the archive, since they
// are compared by position.
struct ArchiveCase {
  const char* file;
  bool recovered;
  std::vector<std::pair<std::string, std::string>> members;  // name, content file in data/zip
};

// Stored, deflated, zip64 and descriptor archives are checked against the same source files, so a
// difference points at the layout and not at the content. Names must come back as they were
// written, capitals included.
TEST(ZipReaderTest, EveryWriterAndLayoutExtractsItsMembers) {
  const std::vector<std::pair<std::string, std::string>> basic = {
      {"Model.IFC", "model_a.ifc"}, {"Tex/Wall.PNG", "wall.png"}, {"other.ifc", "model_b.ifc"}};
  // The cases marked true have a directory that is missing, cut off or miscounted, or have extra
  // bytes before the archive. They must still list the same members as an intact one would.
  const ArchiveCase cases[] = {
      {"stored.ifczip", false, basic},
      {"deflated.ifczip", false, basic},
      {"zip64_local.ifczip", false, basic},
      {"zip64_full.ifczip", false, {{"model.ifc", "model_a.ifc"}, {"wall.png", "wall.png"}}},
      {"descriptors.ifczip", false, basic},
      {"descriptors_no_directory.ifczip", true, basic},
      {"truncated_directory.ifczip", true, basic},
      {"descriptor_forms_no_directory.ifczip",
       true,
       {{"stored_sig.png", "wall.png"},
        {"nosig.png", "nested.jpg"},
        {"zip64.png", "wall.png"},
        {"model.ifc", "model_a.ifc"}}},
      {"lying_count.ifczip", true, {{"model.ifc", "model_a.ifc"}, {"tex.png", "wall.png"}}},
      {"prefixed.ifczip", true, {{"model.ifc", "model_a.ifc"}}},
      {"comment.ifczip", false, {{"model.ifc", "model_a.ifc"}}},
      {"handsplit.ifczip", false, {{"model.ifc", "model_a.ifc"}, {"tex/wall.png", "wall.png"}}},
  };
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.file);
    ZipReader zip;
    ASSERT_EQ(zip.Open(ZipData(c.file)), ZipOpenResult::kOpened) << zip.Error();
    EXPECT_EQ(zip.Recovered(), c.recovered);
    std::vector<Walked> walked = WalkAll(zip);
    // Fatal, because the loop below indexes the expected members by the position in the walk.
    ASSERT_EQ(walked.size(), c.members.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      SCOPED_TRACE(walked[i].name);
      EXPECT_EQ(walked[i].name, c.members[i].first);
      EXPECT_TRUE(walked[i].extracted) << walked[i].error;
      EXPECT_EQ(walked[i].bytes, ReadBytes(ZipData(c.members[i].second)));
    }
  }
}

TEST(ZipReaderTest, SplitArchiveOfTheZipCommandSpansItsParts) {
  ZipReader zip;
  // Only the last part is named; the reader has to find the earlier one by itself.
  ASSERT_EQ(zip.Open(ZipData("zipsplit.ifczip")), ZipOpenResult::kOpened) << zip.Error();
  EXPECT_FALSE(zip.Recovered());
  std::vector<Walked> walked = WalkAll(zip);
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].name, "model.ifc");
  EXPECT_EQ(walked[0].bytes, ReadBytes(ZipData("model_a.ifc")));
  EXPECT_EQ(walked[1].name, "noise.png");
  EXPECT_TRUE(walked[1].extracted) << walked[1].error;  // crosses from .z01 into the last part
  EXPECT_EQ(walked[1].length, 70 * 1024);
}

// Checks the raw directory fields of two entries first, and then the directory verdict for the
// whole archive.
TEST(ZipReaderTest, EntryInformationComesFromTheCentralDirectory) {
  ZipReader zip;
  ASSERT_EQ(zip.Open(ZipData("directories.ifczip")), ZipOpenResult::kOpened);
  ASSERT_TRUE(zip.GoToFirstEntry());
  const ZipEntryInfo* info = zip.EntryInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "dosdir");
  // The high byte of this field is the system that wrote the entry: 0 is MS-DOS, where attribute
  // 0x10 marks a directory, and 3 is Unix.
  EXPECT_EQ(info->versionMadeBy >> 8, 0);
  EXPECT_EQ(info->externalAttributes, 0x10u);
  EXPECT_EQ(info->uncompressedSize, 0u);
  EXPECT_EQ(info->method, 0);
  // trap.ifc: a Unix directory that carries bytes.
  ASSERT_TRUE(zip.GoToNextEntry());
  ASSERT_TRUE(zip.GoToNextEntry());
  // Fetched again, because the pointer from before describes the entry the reader has left.
  info = zip.EntryInfo();
  EXPECT_EQ(info->name, "trap.ifc");
  EXPECT_EQ(info->versionMadeBy >> 8, 3);
  // A Unix host keeps the file mode in the upper 16 bits; octal 040755 is a directory with the
  // permissions 755.
  EXPECT_EQ(info->externalAttributes >> 16, 040755u);
  EXPECT_EQ(info->uncompressedSize, 338u);
  EXPECT_EQ(info->method, 8);
  EXPECT_TRUE(zip.EntryIsDirectory());

  std::vector<std::pair<std::string, bool>> expected = {
      {"dosdir", true},     {"ntfsdir", true},       {"trap.ifc", true},
      {"slash.ifc/", true}, {"back.ifc\\", true},    {"dosdir.ifc", true},
      {"model.ifc", false}, {"unixfile.png", false}, {"amiga.png", false}};
  // WalkAll goes back to the first entry, so the steps taken above do not matter.
  std::vector<Walked> walked = WalkAll(zip);
  ASSERT_EQ(walked.size(), expected.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    SCOPED_TRACE(walked[i].name);
    EXPECT_EQ(walked[i].name, expected[i].first);
    EXPECT_EQ(walked[i].directory, expected[i].second);
  }
  // Past the last entry the reader stands on nothing, so there is no information to hand out.
  EXPECT_FALSE(zip.GoToNextEntry());
  EXPECT_EQ(zip.EntryInfo(), nullptr);
}

// The same attribute bits mean different things depending on the host. A name that ends in a slash
// or backslash makes a directory whatever the host and mode say.
TEST(ZipReaderTest, DirectoryTestFollowsTheHostSystem) {
  struct Case {
    const char* name;
    uint16_t host;
    uint32_t attributes;
    bool directory;
  };
  // For host 3 the mode decides, so 0100644 with the DOS bit 0x10 set stays a file. For host 1 the
  // attributes are ignored, so 0x10 under the name "a" is no directory, while "a/" is one with no
  // attributes at all. An empty name has no last character to look at and must be handled.
  const Case cases[] = {
      {"a", 0, 0x10, true},   // MS-DOS
      {"a", 10, 0x10, true},  // NTFS
      {"a", 14, 0x10, true},  // VFAT
      {"a", 0, 0x20, false},
      {"a", 3, 040755u << 16, true},             // Unix S_IFDIR
      {"a", 19, 040700u << 16, true},            // macOS
      {"a", 3, (0100644u << 16) | 0x10, false},  // a Unix file whose DOS bits say folder
      {"a", 3, 0120777u << 16, false},           // a symbolic link shares bits with S_IFDIR
      {"a", 1, 0x10, false},                     // other hosts: only the name tells
      {"a/", 1, 0, true},
      {"a\\", 3, 0100644u << 16, true},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " host " + std::to_string(c.host));
    ZipEntryInfo info;
    info.name = c.name;
    info.versionMadeBy = static_cast<uint16_t>((c.host << 8) | 20);
    info.externalAttributes = c.attributes;
    EXPECT_EQ(IsZipDirectory(info), c.directory);
  }
}

// A bad member has to fail alone: the reader reports the reason and can still step to the next
// one. Whether the size query or the extraction finds the fault does not matter here, since
// WalkAll stores both in the same field.
TEST(ZipReaderTest, LyingMembersFailBeforeOrWhileExtractingAndTheWalkGoesOn) {
  ZipReader zip;
  ASSERT_EQ(zip.Open(ZipData("lying_members.ifczip")), ZipOpenResult::kOpened);
  std::map<std::string, std::string> expected = {
      {"more.ifc", "member inflates to more bytes than declared"},
      {"fewer.ifc", "member inflates to fewer bytes than declared"},
      {"stored_differs.ifc", "stored member whose sizes differ"},
      {"ratio.ifc", "declared size larger than its compressed bytes can hold"},
      {"huge.ifc", "member larger than 2 GiB"},
      {"encrypted.ifc", "encrypted member"},
      {"bzip2.ifc", "unsupported compression method"},
      {"garbage.ifc", "damaged deflate data"},
      {"cut.ifc", "compressed data end before the deflate stream"},
      {"model.ifc", ""},
  };
  std::vector<Walked> walked = WalkAll(zip);
  ASSERT_EQ(walked.size(), expected.size());
  for (const Walked& w : walked) {
    SCOPED_TRACE(w.name);
    // Fatal before the lookups below, because operator[] would otherwise add an unknown name with
    // an empty error, as if the member were expected to extract.
    ASSERT_TRUE(expected.count(w.name));
    EXPECT_EQ(w.error, expected[w.name]);
    EXPECT_EQ(w.extracted, expected[w.name].empty());
  }
  // The sound member comes last, behind the nine bad ones, so its content proves that none of them
  // upset the reader.
  EXPECT_EQ(walked.back().bytes, ReadBytes(ZipData("model_a.ifc")));
}

TEST(ZipReaderTest, EntriesSharingDataOrMisplacedAreRefusedBeforeInflating) {
  ZipReader zip;
  ASSERT_EQ(zip.Open(ZipData("overlapping.ifczip")), ZipOpenResult::kOpened);
  std::vector<Walked> walked = WalkAll(zip);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_TRUE(walked[0].extracted);
  EXPECT_TRUE(walked[1].extracted);
  EXPECT_EQ(walked[2].name, "copy.png");
  // The refusal comes from the size query, so no byte of the member is inflated. The two entries
  // before it are not affected.
  EXPECT_EQ(walked[2].length, -1);
  EXPECT_EQ(walked[2].error, "member overlaps another member");
}

TEST(ZipReaderTest, ExtractionNeedsTheExactLength) {
  ZipReader zip;
  ASSERT_EQ(zip.Open(ZipData("deflated.ifczip")), ZipOpenResult::kOpened);
  ASSERT_TRUE(zip.GoToFirstEntry());
  int32_t length = zip.EntryBufferLength();
  ASSERT_EQ(length, 338);
  // Larger than either wrong length, so the refusals below are about the length passed and not
  // about the space available.
  std::vector<uint8_t> buffer(1000);
  EXPECT_FALSE(zip.ExtractEntry(buffer.data(), length - 1));
  EXPECT_FALSE(zip.ExtractEntry(buffer.data(), length + 1));
  EXPECT_EQ(zip.Error(), "buffer length differs from the member's size");
  // The failed attempts must leave the entry as it was, so the right length still works.
  EXPECT_TRUE(zip.ExtractEntry(buffer.data(), length));
}

TEST(ZipReaderTest, ArchivesThatCannotBeReadSayWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The lengths of 22 are spelled out because the literals contain zero bytes, where a plain
  // conversion to std::string would stop. The third record claims one entry in a directory of 46
  // bytes at offset 0, more than the whole file holds. The fourth calls itself disk 2, so there
  // must be earlier parts, which memory cannot supply.
  const Case cases[] = {
      {"empty", "", "empty file"},
      {"text", "ISO-10303-21;\nHEADER;\nENDSEC;\n", "not a zip archive"},
      {"end record only, pointing nowhere",
       std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\0\0\0\0\0\0", 22),
       "damaged central directory and no local headers"},
      {"split last part alone",
       std::string("PK\x05\x06\x02\0\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22),
       "split archive without its other parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipReader zip;
    EXPECT_EQ(zip.OpenMemory(c.bytes), ZipOpenResult::kBroken);
    EXPECT_EQ(zip.Error(), c.error);
    EXPECT_FALSE(zip.GoToFirstEntry());
  }
  // One reader goes through several opens in a row, so what an earlier failure left behind must
  // not show in the next result.
  ZipReader zip;
  EXPECT_EQ(zip.Open(ZipData("missing.ifczip")), ZipOpenResult::kCannotOpenFile);
  EXPECT_EQ(zip.Open(ZipData("missingpart.ifczip")), ZipOpenResult::kBroken);
  EXPECT_EQ(zip.Error(), "missing part missingpart.z01");
  // An archive without entries is valid: it opens, and only the step to a first entry fails.
  EXPECT_EQ(zip.Open(ZipData("empty_archive.ifczip")), ZipOpenResult::kOpened);
  EXPECT_EQ(zip.EntryCount(), 0u);
  EXPECT_FALSE(zip.GoToFirstEntry());
  // The same in memory: its empty directory is read into an empty buffer.
  ZipReader inMemory;
  EXPECT_EQ(inMemory.OpenMemory(std::string("PK\x05\x06", 4) + std::string(18, '\0')),
            ZipOpenResult::kOpened);
  EXPECT_EQ(inMemory.EntryCount(), 0u);
  EXPECT_FALSE(inMemory.GoToFirstEntry());
}

// An archive of one stored member with an end record whose fields are given.
std::string ArchiveWithEnd(uint16_t entries, uint32_t directorySize, uint32_t directoryOffset) {
  // A local header of 30 bytes and the one-letter name "x"; the member itself is empty, so sizes
  // and checksum are 0.
  std::string bytes("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0x", 31);
  std::string end("PK\x05\x06\0\0\0\0", 8);
  // Zip fields are little-endian, so the low byte goes first; put32 likewise writes its low half
  // first.
  auto put16 = [&](uint16_t v) { end += char(v & 0xFF), end += char(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
  // The entry count is written twice, once for this disk and once for the whole archive, and the
  // last 0 is the comment length. The end record has 22 bytes and the archive 53.
  put16(entries), put16(entries), put32(directorySize), put32(directoryOffset), put16(0);
  return bytes + end;
}

// The fields of the end record must be checked against the file's 53 bytes before they are used to
// reserve or read memory. Each of these lies is noticed, and the member "x" is then found through
// its local header.
TEST(ZipReaderTest, AbsurdCountsAndSizesFallBackToTheLocalHeaders) {
  const std::string cases[] = {
      ArchiveWithEnd(0xFFFE, 0xFFFFFFF0, 0),  // directory larger than the file
      ArchiveWithEnd(0xFFFE, 22, 0),          // more entries than the directory can hold
      ArchiveWithEnd(1, 46, 0xFFFFFF00),      // directory offset past the end
      ArchiveWithEnd(1, 31, 0),               // the "directory" is the local header
  };
  for (const std::string& bytes : cases) {
    ZipReader zip;
    ASSERT_EQ(zip.OpenMemory(bytes), ZipOpenResult::kOpened) << zip.Error();
    EXPECT_TRUE(zip.Recovered());
    std::vector<Walked> walked = WalkAll(zip);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].name, "x");
    EXPECT_EQ(walked[0].length, 0);
  }
}

// Every prefix of each archive, each in an allocation of its own size so that the sanitiser
// sees any read past it: the reader opens or refuses it, and whatever extracts is sound.
TEST(ZipReaderTest, EveryTruncationEndsCleanly) {
  for (const char* file : {"deflated.ifczip", "zip64_full.ifczip", "descriptors.ifczip",
                           "descriptor_forms_no_directory.ifczip", "lying_members.ifczip"}) {
    SCOPED_TRACE(file);
    std::string whole = ReadBytes(ZipData(file));
    size_t fullyRead = 0;
    // Runs from the empty prefix up to and including the whole archive, which serves as the
    // control below.
    for (size_t length = 0; length <= whole.size(); ++length) {
      auto copy = std::make_unique<char[]>(length);
      std::memcpy(copy.get(), whole.data(), length);
      ZipReader zip;
      // The view does not own its bytes, so `copy` is declared before the reader and outlives it.
      ZipOpenResult opened = zip.OpenMemory(std::string_view(copy.get(), length));
      if (opened != ZipOpenResult::kOpened) {
        EXPECT_FALSE(zip.Error().empty());
        continue;
      }
      std::vector<Walked> walked = WalkAll(zip);
      size_t extracted = 0;
      for (const Walked& w : walked) extracted += w.extracted;
      if (length == whole.size()) fullyRead = extracted;
    }
    // Guards the test itself: without it, a reader that refused everything would pass.
    EXPECT_GT(fullyRead, 0u);
  }
}

// Each byte of a small archive in turn replaced: the reader never crashes and never extracts
// a member that differs from its CRC-32 (WalkAll checks it).
TEST(ZipReaderTest, EveryDamagedByteEndsCleanly) {
  for (const char* file : {"deflated.ifczip", "zip64_full.ifczip", "handsplit.ifczip"}) {
    SCOPED_TRACE(file);
    std::string whole = ReadBytes(ZipData(file));
    for (size_t at = 0; at < whole.size(); ++at) {
      // Zero, all bits set, and the lowest bit flipped. Where the byte already has the value, the
      // archive stays as it was, which does no harm.
      for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[at] ^ 0x01)}) {
        // A fresh copy for each value, so exactly one position is touched at a time.
        std::string damaged = whole;
        damaged[at] = static_cast<char>(value);
        ZipReader zip;
        // The result is dropped on purpose, because damage may rightly end in a refusal or in
        // fewer members.
        if (zip.OpenMemory(damaged) == ZipOpenResult::kOpened) WalkAll(zip);
      }
    }
  }
}

// Only a dot in the last path component starts an extension, so "/m.d/archive" gets .z02 appended,
// and "a.b.ifczip" loses just its last extension. The number has at least two digits: 1 gives z01
// and 100 gives z100.
TEST(ZipReaderTest, SplitPartNamesReplaceTheExtension) {
  struct Case {
    const char* last;
    uint32_t disk;
    const char* part;
  };
  const Case cases[] = {
      {"C:\\m\\model.ifczip", 1, "C:\\m\\model.z01"},
      {"/m/model.zip", 12, "/m/model.z12"},
      {"/m/model.zip", 100, "/m/model.z100"},
      {"/m.d/archive", 2, "/m.d/archive.z02"},
      {"a.b.ifczip", 3, "a.b.z03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(SplitPartPath(c.last, c.disk), c.part);
  }
}

}  // namespace
}  // namespace model
