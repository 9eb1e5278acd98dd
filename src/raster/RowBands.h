#pragma once

#include <cstdint>
#include <functional>

namespace kdl {

// Runs band(top, bottom) over the rows [0, rows), cut into bands made at
// once on several threads when the work is large (pixels, the rows' total);
// otherwise band(0, rows) on the caller's thread. Each band must write its
// own rows only. An exception thrown in a band reaches the caller after
// every band has ended.
// Whether ForEachRowBand cuts such work into bands.
bool RunsInBands(std::int32_t rows, std::int64_t pixels);

void ForEachRowBand(std::int32_t rows, std::int64_t pixels,
                    const std::function<void(std::int32_t top, std::int32_t bottom)>& band);

}  // namespace kdl
