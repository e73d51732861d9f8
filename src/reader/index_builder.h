// The builder of a tape's line index, phase by phase: the ranges' scans, the kept lines closed
// up, the layout chosen, the lines entered, the type lists and the table written. Every way to
// the index goes through it; a repeated id or memory run out takes the file-order phases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reader.h"
#include "reader_internal.h"

namespace reader {

class IndexBuilder {
 public:
  IndexBuilder(TokenTape& tape, const SchemaRegistry& registry, LineSink& gathered,
               const PassThreads& threads);
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // The index with its err lines in file order: over ranges of whole chunks on up to
  // `threads.count` threads when every chunk is resident, else over the tape as one range,
  // and line by line when the ranges cannot be had. Empties the sink and leaves the tape's
  // cursor at its end.
  std::shared_ptr<LineIndex> Build();
  // The index line by line on one thread, as the ranges fall back on; the cursor is left alone.
  std::shared_ptr<LineIndex> BuildLineByLine();
  // The ranges of the last build; 1 line by line.
  uint32_t RangeCount() const { return rangeCount_; }

 private:
  struct RangeLines;  // what the scan of one range finds
  struct RangeShare;  // the part of the index one range's kept lines make

  [[nodiscard]] bool BuildInRanges();
  // ---- The phases over ranges, in order; false when a range ran out of memory ----
  void PlanRanges();
  [[nodiscard]] bool ShareEntries();  // false when the ranges' lines would pass 32-bit numbers
  [[nodiscard]] bool ScanRanges();
  void CloseUp();
  [[nodiscard]] bool ChooseLayout();
  [[nodiscard]] bool EnterLines();
  [[nodiscard]] bool WriteTypeLists();
  struct ListSize {
    IdList* ids;
    size_t size;
  };
  std::vector<std::vector<ListSize>> ShareTypeLists(const IdMap<size_t>& typeSizes);
  [[nodiscard]] bool FillTable();
  void LogUnbalancedLines() const;
  // The kept lines again, one at a time in file order, as the index of a repeated id is built.
  void EnterInFileOrder();
  void DropRanges();

  // Adds one line in file order; a repeated id keeps its first line.
  void AddInFileOrder(IdMap<LineEntry>& lines, const LineRecord& record);
  void FinishInFileOrder(IdMap<LineEntry> lines);

  // Runs `task(r)` for every range, on the threads when there are several, and tells whether
  // each ended without running out of memory.
  template <typename Task>
  [[nodiscard]] bool RunRanges(const Task& task) const;
  // Calls `onLine(record, inTable)` for every kept line of range r, the table's lines rising
  // from `lastId`; returns the last table line's id.
  template <typename OnLine>
  ExpressID Classify(size_t r, ExpressID lastId, OnLine&& onLine) const;

  TokenTape& tape_;
  const SchemaRegistry& registry_;
  LineSink& gathered_;
  const PassThreads threads_;

  std::shared_ptr<LineIndex> index_;
  uint32_t rangeCount_ = 1;

  // Over ranges.
  uint64_t total_ = 0;               // the tape's length
  std::vector<size_t> firstChunks_;  // range r holds chunks [firstChunks_[r], firstChunks_[r+1])
  std::vector<RangeLines> found_;
  std::vector<RangeShare> shares_;
  bool taken_ = false;     // the lone range's lines are those the sink gathered
  IdMap<LineEntry> bulk_;  // its entries hold every range's lines
  LineRecord* entries_ = nullptr;
  size_t kept_ = 0;      // lines kept over all ranges
  ExpressID maxId_ = 0;  // over all lines found
  bool bitmap_ = false;  // repeated ids are found in `seen_`
  std::vector<uint64_t> seen_;
  bool table_ = false;  // the lines go into the table by id
  size_t tableLines_ = 0;
  size_t strayCount_ = 0;
  ExpressID firstTableId_ = 0;
  ExpressID lastTableId_ = 0;

  // In file order: the type list of the last line added.
  TypeCode lastType_ = 0;
  IdList* lastList_ = nullptr;
};

}  // namespace reader
