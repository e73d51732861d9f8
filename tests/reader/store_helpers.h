// Test helper: a LineStore over a STEP text kept alive beside it.
#pragma once

#include <memory>
#include <string>

#include "reader.h"
#include "tape_helpers.h"

namespace reader_test {

// The registry is declared before the store because the store's constructor takes it, and members
// are built in declaration order.
struct Model {
  std::string text;
  reader::SchemaRegistry registry;
  reader::LineStore store;
  bool tokenized;

  explicit Model(std::string stepText, uint64_t chunkSize = kTestChunkSize)
      : text(std::move(stepText)), store(registry, reader::TokenTape(chunkSize)) {
    // Reads the member text, not the parameter, which has been moved from. If tokenising fails
    // there is no index, so tests check tokenized first.
    tokenized = store.Tape().TokenizeInput(reader::MemorySource(text));
    if (tokenized) store.ParseLines();
  }
};

inline std::string DataSection(const std::string& lines) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition'),'2;1');\n"
         "FILE_NAME('x.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
         "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
         lines + "ENDSEC;\nEND-ISO-10303-21;\n";
}

}  // namespace reader_test
