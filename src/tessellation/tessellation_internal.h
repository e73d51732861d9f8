// Shared inside src/tessellation and its tests.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <vector>

#include "tessellation.h"

namespace tessellation {

// Splits every triangle edge that passes over another point of the rings (x and y used) into a
// fan through those points, so that neighbouring faces share every edge. `triples` index the
// rings' points in order, as the ear clipper numbers them.
void SplitCapsAtJunctions(const std::vector<std::vector<glm::dvec3>>& projected,
                          std::vector<uint32_t>& triples);
void SplitCapsAtJunctions(const std::vector<std::vector<glm::dvec3>>& projected,
                          std::vector<uint32_t>& triples, JunctionScratch& scratch);

}  // namespace tessellation
