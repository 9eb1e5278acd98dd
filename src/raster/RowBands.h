#pragma once

#include <cstdint>
#include <functional>

namespace kdl {

// How many bands ForEachRowBand cuts such work into.
std::int32_t RowBandCount(std::int32_t rows, std::int64_t pixels);

// Runs band(top, bottom) over the rows [0, rows), cut into bands made at
// once on several threads when the work is large (pixels, the rows' total);
// otherwise band(0, rows) on the caller's thread. Each band must write its
// own rows only. An exception thrown in a band reaches the caller after
// every band has ended.
void ForEachRowBand(std::int32_t rows, std::int64_t pixels,
                    const std::function<void(std::int32_t top, std::int32_t bottom)>& band);

// Runs task(k) for every k < count, on several threads at once where the
// pool is free, else on the caller's thread in order. Tasks must write
// apart; an exception thrown in a task reaches the caller after every task
// has ended.
void RunTasks(std::int32_t count, const std::function<void(std::int32_t k)>& task);

// As ForEachRowBand, each band told its number too, from 0 to
// RowBandCount(rows, pixels) - 1, for storage of its own.
void ForEachNumberedRowBand(std::int32_t rows, std::int64_t pixels,
                            const std::function<void(std::int32_t number, std::int32_t top, std::int32_t bottom)>& band);

}  // namespace kdl
