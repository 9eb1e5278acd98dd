// Printing a page in bands: the target is cut until every band holds fewer
// than kBandPixelLimit pixels, so that no page is ever held whole. Bands go
// row by row; on white paper, one that no shape reaches is not sent, and
// each shape's caches go after the last band it is drawn in, or sooner to
// stay within kPrintCacheBudget.
#pragma once

#include <cstdint>

namespace kdl {

// Bands hold fewer pixels than this (7.7 MB of 32-bit pixels).
inline constexpr std::int64_t kBandPixelLimit = 1920001;

// The most bytes of shapes' render caches a print keeps between shapes
// when the document does not keep its caches: room for a label's own few
// caches, each then drawn once, while a page of hundreds stays small.
inline constexpr std::int64_t kPrintCacheBudget = std::int64_t{32} << 20;

// 150 dpi in pixels per mm.
inline constexpr float kPrint150Dpm = 5.905512f;

}  // namespace kdl
