#include "raster/RowBands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kdl {

namespace {
// Work below this many pixels costs less than handing it to other threads.
constexpr std::int64_t kBandedPixels = std::int64_t{256} * 1024;
constexpr std::int32_t kMinBandRows = 32;
constexpr unsigned kMaxBands = 8;

// Threads that wait for bands, started on first use and kept for the
// program's life. One job runs at a time; a caller that finds the pool busy
// makes its bands itself.
class TBandPool {
 public:
  TBandPool() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = std::min(cores, kMaxBands) - 1;
    try {
      for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Fewer helpers: the caller makes what they leave.
    }
  }
  std::int32_t Threads() const { return static_cast<std::int32_t>(threads_.size()) + 1; }

  // Runs band k for every k < count, here and on the helpers; false when
  // another job holds the pool, or in a forked child, which has none of
  // the helpers.
  bool Run(std::int32_t count, const std::function<void(std::int32_t)>& band) {
    if (getpid() != owner_) return false;
    std::unique_lock<std::mutex> job(jobMutex_, std::try_to_lock);
    if (!job.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      band_ = &band;
      count_ = count;
      next_.store(0);
      busy_ = static_cast<std::int32_t>(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    Take();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    band_ = nullptr;
    return true;
  }

 private:
  void Take() {
    for (std::int32_t k; (k = next_.fetch_add(1)) < count_;) (*band_)(k);
  }
  [[noreturn]] void Serve() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
      }
      Take();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  const pid_t owner_ = getpid();
  std::vector<std::thread> threads_;
  std::mutex jobMutex_;  // held for the whole of a job
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::int32_t)>* band_ = nullptr;
  std::int32_t count_ = 0;
  std::atomic<std::int32_t> next_{0};
  std::int32_t busy_ = 0;
  std::uint64_t generation_ = 0;
};

// Never destroyed: a thread still drawing when the program ends, or a
// forked child, which has none of the helpers, would wait for them.
TBandPool& Pool() {
  static TBandPool* const pool = new TBandPool;
  return *pool;
}

// How many bands such work is cut into.
std::int32_t BandCount(std::int32_t rows, std::int64_t pixels) {
  if (pixels < kBandedPixels || rows < 2 * kMinBandRows) return 1;
  return std::clamp(Pool().Threads(), 1, rows / kMinBandRows);
}

}  // namespace

void RunTasks(std::int32_t count, const std::function<void(std::int32_t k)>& task) {
  if (count <= 0) return;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
  const std::function<void(std::int32_t)> run = [&](std::int32_t k) {
    try {
      task(k);
    } catch (...) {
      errors[static_cast<std::size_t>(k)] = std::current_exception();
    }
  };
  if (count == 1 || !Pool().Run(count, run))
    for (std::int32_t k = 0; k < count; ++k) run(k);
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

std::int32_t RowBandCount(std::int32_t rows, std::int64_t pixels) { return rows <= 0 ? 0 : BandCount(rows, pixels); }

void ForEachNumberedRowBand(std::int32_t rows, std::int64_t pixels,
                            const std::function<void(std::int32_t number, std::int32_t top, std::int32_t bottom)>& band) {
  if (rows <= 0) return;
  const std::int32_t bands = BandCount(rows, pixels);
  if (bands <= 1) {
    band(0, 0, rows);
    return;
  }
  RunTasks(bands, [&](std::int32_t k) {
    band(k, static_cast<std::int32_t>(std::int64_t{rows} * k / bands),
         static_cast<std::int32_t>(std::int64_t{rows} * (k + 1) / bands));
  });
}

void ForEachRowBand(std::int32_t rows, std::int64_t pixels,
                    const std::function<void(std::int32_t top, std::int32_t bottom)>& band) {
  ForEachNumberedRowBand(rows, pixels, [&](std::int32_t, std::int32_t top, std::int32_t bottom) { band(top, bottom); });
}

}  // namespace kdl
