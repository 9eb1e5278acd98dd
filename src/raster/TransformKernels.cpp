// The block average of the draft filter and the bilinear interpolator of
// the linear stretch: the portable reference and SIMD variants that give
// the same bytes, chosen from the active processor level.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "raster/Blend.h"
#include "raster/TransformKernels.h"
#include "raster/Transforms.h"

namespace kdl {

namespace {

// Blocks beyond this many pixels average to 0 (0x1000000 div area is 0),
// and below it every channel sum fits 32 bits.
constexpr std::uint64_t kMaxAveragedArea = 0x1000000;

// Turns four channel sums over area pixels into a colour. Each sum is multiplied by the reciprocal
// 0x1000000 / area, which is floored, and then shifted down 24 bits, so each channel is at most
// sum / area rounded down. Example: area 4 gives rec 0x400000, and a sum of 1020 gives 1020 ×
// 0x400000 >> 24 = 255. Callers keep area in 1 .. kMaxAveragedArea, so rec is at least 1 and each
// product stays below 255 × 2^24.
TColor32 ScaleSums(const std::uint64_t sums[4], std::uint64_t area) {
  const std::uint64_t rec = kMaxAveragedArea / area;
  TColor32 c = 0;
  // Channels are taken from 3 down to 0, so sums[0] ends in the lowest byte and sums[3] in the top
  // one, the same layout the source pixels had.
  for (int k = 3; k >= 0; --k) c = (c << 8) | static_cast<TColor32>(((sums[k] * rec) >> 24) & 0xFF);
  return c;
}

// The weight in 1/256 held in the upper half of a 16.16 value.
std::uint32_t InterpolatorWeight(std::uint32_t w) {
  // Takes the integer part of a 16.16 value and caps it at 256. For example, 0x00800000 gives 128,
  // and any value of 257.0 or more gives 256. A weight and its complement 256 − weight therefore
  // both stay in 0 .. 256.
  w >>= 16;
  return w > 256 ? 256 : w;
}

// One read of BilinearRun at the 24.8 position (x, y).
TColor32 BilinearRead(const TColor32* bits, std::int32_t width, std::int32_t height, TColor32 outer, std::int64_t x,
                      std::int64_t y) {
  // The limits are in 24.8 units and computed in 64 bits, so (width − 1) × 256 cannot wrap.
  const std::int64_t limX = (std::int64_t{width} - 1) * 256, limY = (std::int64_t{height} - 1) * 256;
  // A read must lie strictly inside on both axes. Position 0, the last column or row, or anything
  // beyond gives outer, which keeps the 2 × 2 neighbourhood p, p + 1, p + width, p + width + 1
  // inside the bitmap.
  if (!(x > 0 && y > 0 && x < limX && y < limY)) return outer;
  // The integer parts select the upper-left pixel of the neighbourhood. For example, x = 0x180 and
  // y = 0x240 select column 1 of row 2.
  const TColor32* p = bits + (y >> 8) * width + (x >> 8);
  // These are the weights of the left column and the upper row. With x = 0x180 the fraction 0x80
  // gives wx = 128, half to each column. A whole-pixel position gives 256, putting all the weight
  // on the left pixel.
  const auto wx = 256 - static_cast<std::uint32_t>(x & 0xFF), wy = 256 - static_cast<std::uint32_t>(y & 0xFF);
  // The interpolator reads its weights from the integer half of a 16.16 value and puts wx on p[0]
  // and wy on the upper row p. The shift only moves the 0 .. 256 weight into that half.
  return LinearInterpolatorReference(wx << 16, wy << 16, p, p + width);
}

// Gives the same bytes as BlockAverageReference: it sums each channel of a width × height block
// whose rows lie stride bytes apart, then divides once through ScaleSums.
__attribute__((target("sse2"))) TColor32 BlockAverageSSE2(std::uint32_t width,
                                                          std::uint32_t height,
                                                          const TColor32* src,
                                                          std::int32_t stride) {
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  // An empty block, or one above kMaxAveragedArea, averages to 0, as in the portable version.
  // Below that limit each 32-bit lane sum is at most 255 × 0x1000000 and fits.
  if (area == 0 || area > kMaxAveragedArea) return 0;
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;  // B, G, R, A sums in four 32-bit lanes
  // Per-channel sums, in 64 bits, of the columns that do not fill a group of four.
  std::uint64_t tail[4] = {0, 0, 0, 0};
  // Each row is reached by stepping stride bytes from src. Stride is signed and the product is
  // 64-bit, so a negative stride walks upward through memory.
  for (std::uint32_t y = 0; y < height; ++y) {
    const TColor32* row = reinterpret_cast<const TColor32*>(
        reinterpret_cast<const std::uint8_t*>(src) + static_cast<std::int64_t>(y) * stride);
    std::uint32_t x = 0;
    // Four pixels per load. After unpacking, lo holds pixels 0 and 1 as eight 16-bit channels and
    // hi holds pixels 2 and 3. Adding them pairs pixel 0 with pixel 2 and pixel 1 with pixel 3, at
    // most 510 per word.
    for (; x + 4 <= width; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i lo = _mm_unpacklo_epi8(v, zero);  // pixels 0, 1 as 16-bit
      const __m128i hi = _mm_unpackhi_epi8(v, zero);  // pixels 2, 3
      const __m128i s = _mm_add_epi16(lo, hi);        // at most 510 per lane
      // Widening the low and then the high half of s adds the B, G, R, A of pixels 0 + 2, then of
      // pixels 1 + 3, into the matching 32-bit lanes of acc.
      acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(s, zero));
      acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(s, zero));
    }
    // Columns after the last multiple of four are summed one by one into tail.
    for (; x < width; ++x) {
      const TColor32 c = row[x];
      tail[0] += c & 0xFF;
      tail[1] += (c >> 8) & 0xFF;
      tail[2] += (c >> 16) & 0xFF;
      tail[3] += c >> 24;
    }
  }
  // The lane totals are stored to an aligned array and added to the tail sums before the single
  // shared division.
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  const std::uint64_t sums[4] = {tail[0] + lanes[0], tail[1] + lanes[1], tail[2] + lanes[2],
                                 tail[3] + lanes[3]};
  return ScaleSums(sums, area);
}

// Weights in 1/256, 0..256, from the upper half of a 16.16 value.
__attribute__((target("sse2"))) TColor32 LinearInterpolatorSSE2(std::uint32_t wx,
                                                                std::uint32_t wy,
                                                                const TColor32* p1,
                                                                const TColor32* p2) {
  // Uses the same arithmetic as LinearInterpolatorReference, so both give the same bytes. ax
  // weights the left pixel and 256 − ax the right; ay weights the upper row and 256 − ay the
  // lower. There is one rounding, of 0x8000, before the final shift by 16.
  const auto ax = static_cast<int>(InterpolatorWeight(wx));
  const auto ay = static_cast<int>(InterpolatorWeight(wy));
  const __m128i zero = _mm_setzero_si128();
  // Horizontal step: each channel pair (left, right) times (ax, 256 - ax)
  // in one multiply-add; 32-bit results of at most 255 x 256.
  const __m128i wh = _mm_set1_epi32(ax | ((256 - ax) << 16));
  // Computes one row's horizontal sums. l and r are the two pixels widened to 16-bit channels and
  // interleaved into (left, right) pairs per channel. A multiply-add with (ax, 256 − ax) then
  // gives each channel in its own 32-bit lane. A weight of 256 still fits in a signed word.
  auto row = [&](const TColor32* p) {
    const __m128i l = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p[0])), zero);
    const __m128i r = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p[1])), zero);
    return _mm_madd_epi16(_mm_unpacklo_epi16(l, r), wh);
  };
  const __m128i top = row(p1);
  const __m128i bottom = row(p2);
  // Vertical step on the high and low bytes of the row sums separately, so
  // that every multiply-add operand fits a signed 16-bit word.
  const __m128i wv = _mm_set1_epi32(ay | ((256 - ay) << 16));
  // A row sum can reach 65280, which is more than a signed word holds, so each sum is split at bit
  // 8. pairHi holds (upper >> 8, lower >> 8) as a word pair per lane, and pairLo holds the two low
  // bytes.
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i pairHi = _mm_or_si128(_mm_srli_epi32(top, 8), _mm_slli_epi32(_mm_srli_epi32(bottom, 8), 16));
  const __m128i pairLo = _mm_or_si128(_mm_and_si128(top, lowByte), _mm_slli_epi32(_mm_and_si128(bottom, lowByte), 16));
  // The high products shifted up 8, plus the low products, rebuild upper × ay + lower × (256 − ay)
  // exactly. Example: two row sums of 65280 with ay = 128 give 16711680; adding 0x8000 and
  // shifting down 16 gives 255.
  __m128i sum = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(pairHi, wv), 8), _mm_madd_epi16(pairLo, wv));
  sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(0x8000)), 16);
  // Each lane is at most 255, so the signed and then unsigned packs leave B, G, R, A as bytes 0 ..
  // 3 of the low word, which is the colour.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
  return static_cast<TColor32>(_mm_cvtsi128_si32(bytes));
}

// The pixel pairs at a, b (lower lane) and c, d (upper lane), row pixels on.
__attribute__((target("avx2"))) inline __m256i LoadPairs(const TColor32* bits, std::int32_t a,
                                                          std::int32_t b, std::int32_t c,
                                                          std::int32_t d, std::int32_t row) {
  // Each 64-bit load takes a pixel and its right neighbour. row is 0 for the upper row of the
  // neighbourhood and the bitmap width for the lower row. The pairs at a and b fill the low
  // 128-bit lane, and those at c and d the high lane.
  const __m128i ab =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + a + row)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + b + row)));
  const __m128i cd =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + c + row)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + d + row)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(ab), cd, 1);
}

// The vertical step of the interpolator on row sums of at most 255 x 256:
// high and low bytes apart, so that every multiply-add operand fits a
// signed 16-bit word.
__attribute__((target("avx2"))) inline __m256i BlendVertical(__m256i top, __m256i bottom,
                                                              __m256i wv) {
  // The same high-byte and low-byte split as in LinearInterpolatorSSE2, done for eight lanes. top
  // and bottom hold 32-bit row sums, and wv holds the (upper, lower) weight pair. Each 32-bit lane
  // ends as a rounded channel of at most 255.
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const __m256i pairHi = _mm256_or_si256(_mm256_srli_epi32(top, 8),
                                         _mm256_slli_epi32(_mm256_srli_epi32(bottom, 8), 16));
  const __m256i pairLo = _mm256_or_si256(_mm256_and_si256(top, low8),
                                         _mm256_slli_epi32(_mm256_and_si256(bottom, low8), 16));
  const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(pairHi, wv), 8),
                                       _mm256_madd_epi16(pairLo, wv));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(0x8000)), 16);
}

// Eight reads at a time: the pixel pairs of both rows are loaded as 64-bit
// words, two pixels share a register (one per 128-bit lane), and the
// arithmetic is that of LinearInterpolatorSSE2. Reads outside the source
// load pixel 0 and are replaced by the outer colour.
__attribute__((target("avx2"))) void BilinearRunAVX2(const TColor32* bits, std::int32_t width,
                                                     std::int32_t height, TColor32 outer,
                                                     std::int32_t bx, std::int32_t by,
                                                     const std::int32_t* xs,
                                                     const std::int32_t* ys, std::int32_t count,
                                                     TColor32* out) {
  // Read i is taken at (bx + xs[i], by + ys[i]), as in BilinearRunReference. i counts the reads
  // done eight at a time. The rest, or all reads when the size limits fail, go to the portable
  // version.
  std::int32_t i = 0;
  // Limits and row offsets in 32 bits; anything larger or too small for a
  // 2 x 2 neighbourhood takes the portable route.
  constexpr std::int32_t kMaxSide = 1 << 22;
  // With both sides at most 2^22, (side − 1) × 256 fits a signed 32-bit lane. With the area at
  // most 2^30, every row × width + column offset fits too. At least two rows and two columns are
  // needed so that pixel 0's neighbourhood can be loaded for outside reads.
  if (width >= 2 && height >= 2 && width <= kMaxSide && height <= kMaxSide &&
      std::int64_t{width} * height <= std::int64_t{1} << 30) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i limX = _mm256_set1_epi32((width - 1) * 256);
    const __m256i limY = _mm256_set1_epi32((height - 1) * 256);
    const __m256i vbx = _mm256_set1_epi32(bx), vby = _mm256_set1_epi32(by);
    const __m256i vw = _mm256_set1_epi32(width);
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i w256 = _mm256_set1_epi32(256);
    const __m256i outerV = _mm256_set1_epi32(static_cast<int>(outer));
    // Channel c of the lane's first (second) pixel pair as (left, right)
    // 16-bit words.
    const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    // Within each lane, `first` spreads the bytes of the lane's first pair (bytes 0–7) and
    // `second` those of its second pair (bytes 8–15) into (left, right) 16-bit words per channel.
    // The −1 indices zero the high bytes.
    const __m256i second =
        _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12,
                         -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    // In group g, the low lane's first pair is read 4g and its second is 4g + 1; the high lane's
    // pairs are 4g + 2 and 4g + 3. These index vectors broadcast each read's weight across the
    // four channel lanes of its half: pick0 and pick1 for group 0, pick4 and pick5 for group 1.
    const __m256i pick0 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i pick1 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i pick4 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6);
    const __m256i pick5 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
    // Holds the pixel offsets of the current eight reads, stored so the scalar loads in LoadPairs
    // can index with them.
    alignas(32) std::int32_t index[8];
    for (; i + 8 <= count; i += 8) {
      const __m256i x = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i)), vbx);
      const __m256i y = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i)), vby);
      // Signed compares set a lane to all ones when its read lies strictly inside on both axes,
      // the same test BilinearRead makes.
      const __m256i inside = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpgt_epi32(x, zero), _mm256_cmpgt_epi32(limX, x)),
          _mm256_and_si256(_mm256_cmpgt_epi32(y, zero), _mm256_cmpgt_epi32(limY, y)));
      // When all eight reads are outside, the block is set to the outer colour and no pixel is
      // loaded.
      if (_mm256_testz_si256(inside, inside)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), outerV);
        continue;
      }
      // Computes the offset of each read's upper-left pixel. Masking with inside sets outside
      // reads to 0, so they load pixels 0, 1, width and width + 1, which exist because width and
      // height are at least 2.
      const __m256i at = _mm256_and_si256(
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, 8), vw), _mm256_srli_epi32(x, 8)),
          inside);
      _mm256_store_si256(reinterpret_cast<__m256i*>(index), at);
      // Weights as (left, right) and (upper, lower) 16-bit pairs.
      const __m256i fx = _mm256_and_si256(x, low8), fy = _mm256_and_si256(y, low8);
      // wx holds 256 − fraction in its low word and the fraction in its high word, matching the
      // (left, right) channel pairs. A fraction of 0x40 gives (192, 64), weighting the left pixel
      // as BilinearRead does. wy does the same for (upper, lower).
      const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(w256, fx), _mm256_slli_epi32(fx, 16));
      const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(w256, fy), _mm256_slli_epi32(fy, 16));
      __m256i packed[2];
      // The eight reads are handled as two groups of four. In each group, ra takes reads 4g and 4g
      // + 2 (the first pairs of both lanes) and rb takes reads 4g + 1 and 4g + 3.
      for (int g = 0; g < 2; ++g) {
        const std::int32_t* k = index + 4 * g;
        const __m256i top = LoadPairs(bits, k[0], k[1], k[2], k[3], 0);
        const __m256i bottom = LoadPairs(bits, k[0], k[1], k[2], k[3], width);
        const __m256i pa = g == 0 ? pick0 : pick4, pb = g == 0 ? pick1 : pick5;
        const __m256i wxa = _mm256_permutevar8x32_epi32(wx, pa);
        const __m256i wxb = _mm256_permutevar8x32_epi32(wx, pb);
        const __m256i ra = BlendVertical(_mm256_madd_epi16(_mm256_shuffle_epi8(top, first), wxa),
                                    _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, first), wxa),
                                    _mm256_permutevar8x32_epi32(wy, pa));
        const __m256i rb = BlendVertical(_mm256_madd_epi16(_mm256_shuffle_epi8(top, second), wxb),
                                    _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, second), wxb),
                                    _mm256_permutevar8x32_epi32(wy, pb));
        // Packing ra and rb within lanes leaves reads 4g and 4g + 1 in the low lane and 4g + 2 and
        // 4g + 3 in the high lane, as 16-bit channels.
        packed[g] = _mm256_packs_epi32(ra, rb);
      }
      // Lanes hold pixels 0 1 4 5 | 2 3 6 7; put them in order.
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(packed[0], packed[1]), 0xD8);
      // blendv keeps the computed bytes in inside lanes and puts the outer colour in every other
      // lane.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(outerV, bytes, inside));
    }
  }
  // Finishes the remaining count − i reads: fewer than eight after the loop, or all of them when
  // the source failed the size limits.
  BilinearRunReference(bits, width, height, outer, bx, by, xs + i, ys + i, count - i, out + i);
}

// The reads of a row that lie inside the source, [lo, hi) of count: those
// whose positions bx + 256 i exceed 0 and stay below the last column; none
// when by is not inside the rows.
std::pair<std::int32_t, std::int32_t> InsideReads(std::int32_t width, std::int32_t height, std::int32_t bx,
                                                  std::int32_t by, std::int32_t count) {
  // Read i lies at bx + 256 i, and it is inside when that is above 0 and below limX. Both limits
  // are 64-bit, so no shifted bx can wrap.
  const std::int64_t limX = (std::int64_t{width} - 1) * 256, limY = (std::int64_t{height} - 1) * 256;
  // There are no inside reads when the row position is 0, on the last row or beyond, or when the
  // first read is already at or past the last column.
  if (!(by > 0 && by < limY) || bx >= limX) return {0, 0};
  // Finds the first i with bx + 256 i > 0. bx = −300 gives 300 / 256 + 1 = 2, since read 1 lies at
  // −44 and read 2 at 212. bx = 0 gives 1, because position 0 counts as outside.
  const std::int64_t lo = bx > 0 ? 0 : -std::int64_t{bx} / 256 + 1;
  // Finds the first i with bx + 256 i ≥ limX by a ceiling division. Width 10 (limX 2304) and bx =
  // 100 give 2459 / 256 = 9: read 8 lies at 2148 and read 9 at 2404.
  const std::int64_t hi = (limX - bx + 255) / 256;
  // lo is capped at count and hi kept between lo and count, so [lo, hi) is always a valid,
  // possibly empty, range of the count reads.
  return {static_cast<std::int32_t>(std::min<std::int64_t>(lo, count)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(hi, lo, count))};
}

// Pixels 0 1 | 4 5 (low) and 2 3 | 6 7 (high) from p as (left, right) pairs.
__attribute__((target("avx2"))) inline void RowPairs(const TColor32* p, __m256i& low, __m256i& high) {
  // a holds pixels 0 .. 7 and b holds pixels 1 .. 8. Unpacking 64-bit halves within lanes pairs
  // each p[i] with p[i + 1]. Nine pixels are read in all.
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  low = _mm256_unpacklo_epi64(a, b);
  high = _mm256_unpackhi_epi64(a, b);
}

// The reads of the pairs that pick takes from the upper and lower rows.
__attribute__((target("avx2"))) inline __m256i BlendPairs(__m256i top, __m256i bottom, __m256i pick, __m256i wx,
                                                           __m256i wy) {
  // pick spreads each lane's first or second pair into (left, right) words. The multiply-add with
  // wx gives the horizontal row sums, and BlendVertical combines the two rows with wy.
  return BlendVertical(_mm256_madd_epi16(_mm256_shuffle_epi8(top, pick), wx),
                       _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, pick), wx), wy);
}

// Reads of pixels 0..7 from top and bottom into out.
__attribute__((target("avx2"))) inline void BilinearRowEight(const TColor32* top, const TColor32* bottom,
                                                              __m256i wx, __m256i wy, TColor32* out) {
  // These are the same spreads as in BilinearRunAVX2: first takes each lane's first pair, second
  // takes its second pair.
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                         0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  __m256i tl, th, bl, bh;
  RowPairs(top, tl, th);
  RowPairs(bottom, bl, bh);
  // The low lane of tl gives reads 0 and 1 and its high lane reads 4 and 5. Packing therefore
  // leaves the words of reads 0, 1 | 4, 5, while p23 holds those of reads 2, 3 | 6, 7.
  const __m256i p01 = _mm256_packs_epi32(BlendPairs(tl, bl, first, wx, wy), BlendPairs(tl, bl, second, wx, wy));
  const __m256i p23 = _mm256_packs_epi32(BlendPairs(th, bh, first, wx, wy), BlendPairs(th, bh, second, wx, wy));
  // The unsigned pack puts reads 0–3 in the low lane and 4–7 in the high lane, already in order,
  // so no permute is needed.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(p01, p23));
}

// Eight reads at a time from consecutive pixels: the pairs (p[i], p[i + 1])
// come from two loads a pixel apart, one weight for every read.
__attribute__((target("avx2"))) void BilinearRowAVX2(const TColor32* bits, std::int32_t width,
                                                     std::int32_t height, TColor32 outer,
                                                     std::int32_t bx, std::int32_t by, std::int32_t count,
                                                     TColor32* out) {
  // Every read is a whole pixel (256) further along row by >> 8, so all reads share one fraction
  // per axis and one pair of weights. InsideReads gives the reads whose full neighbourhood lies in
  // the source. Reads before lo get the outer colour.
  const auto [lo, hi] = InsideReads(width, height, bx, by, count);
  std::fill(out, out + lo, outer);
  std::int32_t i = lo;
  if (hi > lo) {
    // top points at the upper-left pixel of read lo, and bottom at the pixel below it.
    const TColor32* top = bits + static_cast<std::int64_t>(by >> 8) * width + ((bx + 256 * lo) >> 8);
    const TColor32* bottom = top + width;
    // The unsigned casts give the fraction of negative positions as well. bx = −300 has fraction
    // 0xD4 (212), and so does every read, since adding 256 i leaves the low byte unchanged.
    const auto fx = static_cast<std::int32_t>(static_cast<std::uint32_t>(bx) & 0xFF);
    const auto fy = static_cast<std::int32_t>(static_cast<std::uint32_t>(by) & 0xFF);
    const __m256i wx = _mm256_set1_epi32((256 - fx) | (fx << 16));
    const __m256i wy = _mm256_set1_epi32((256 - fy) | (fy << 16));
    // Processes whole groups of eight inside reads. Each group reads pixels up to eight columns
    // on, the last being the eighth read's right neighbour, which is still inside.
    for (; i + 8 <= hi; i += 8) BilinearRowEight(top + (i - lo), bottom + (i - lo), wx, wy, out + i);
    // The last reads again as the eight that end there: short runs, as a
    // scale a little off one to one leaves, have no scalar tail.
    if (i < hi && hi - lo >= 8) {
      // Redoing reads hi − 8 .. hi − 1 writes values equal to those already stored. This is only
      // possible when the inside run holds at least eight reads.
      BilinearRowEight(top + (hi - 8 - lo), bottom + (hi - 8 - lo), wx, wy, out + hi - 8);
      i = hi;
    }
  }
  // Handles the reads from i on. If the inside run was fully covered, these are only the outer
  // reads after hi; if the run had fewer than eight reads, its reads are included too.
  BilinearRowReference(bits, width, height, outer, bx + 256 * i, by, count - i, out + i);
}

// Pixels p[0 .. 3] of a row as 16 signed words, each channel the row sum
// of a read between a pixel and the next, (256 − f) left + f right with w0
// = 256 − f and w1 = f, plus 128 less 32768: the 128 rounds the vertical
// step (its weights sum to 256) and the 32768 brings every sum into a
// signed word. Every product and sum is exact modulo 2^16.
__attribute__((target("avx2"))) inline __m256i QuadRowSums(const TColor32* p, __m256i w0, __m256i w1) {
  // l holds the 16 channels of p[0 .. 3] as words and r those of p[1 .. 4], so each word pairs a
  // pixel with its right neighbour. Five pixels are read.
  const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
  // 0x8080 read as a signed word is 128 − 32768. A row sum of 0 .. 65280 therefore becomes −32640
  // .. 32640, which fits a signed word.
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(l, w0), _mm256_mullo_epi16(r, w1)),
                          _mm256_set1_epi16(static_cast<short>(0x8080)));
}

// The vertical step of one read over the row sums t and b with the weight
// pairs wv: (sum + 32768) >> 16 less 128 per channel, added to lo (pixels
// 0 | 2) and hi (pixels 1 | 3).
__attribute__((target("avx2"))) inline void AddVerticalStep(__m256i t, __m256i b, __m256i wv, __m256i& lo,
                                                             __m256i& hi) {
  // unpacklo interleaves the words of pixel 0 (low lane) and pixel 2 (high lane) from t and b, and
  // unpackhi does the same for pixels 1 and 3. The multiply-add gives the read's unrounded value
  // plus 32768 less 2^23. The arithmetic shift by 16 then leaves the rounded read less 128.
  lo = _mm256_add_epi32(lo, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(t, b), wv), 16));
  hi = _mm256_add_epi32(hi, _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(t, b), wv), 16));
}

// The weights of the quad row: per column base the left and right shares
// as words, per row base the upper and lower ones as word pairs.
struct TQuadWeights {
  // A0, A1 and B0, B1 are the 16-bit weights passed to QuadRowSums. C and D are the (upper, lower)
  // word pairs passed to AddVerticalStep.
  __m256i A0, A1, B0, B1, C, D;
};

// Four pixels of the quad row, less 128 per channel, as signed words in
// order. rows holds kRows row pointers: the upper read's pair is rows 0
// and 1, the lower one's rows kRows − 2 and kRows − 1 (the same rows, the
// next row down, or rows of its own); a and b are the columns of the two
// column bases.
template <int kRows>
__attribute__((target("avx2"))) inline __m256i QuadRowFour(const TColor32* const* rows, std::int64_t a,
                                                            std::int64_t b, const TQuadWeights& w) {
  // Each of the kRows rows gets its horizontal sums at both column bases. A row shared by the
  // upper and lower reads is summed only once.
  __m256i ha[kRows], hb[kRows];
  for (int r = 0; r < kRows; ++r) {
    ha[r] = QuadRowSums(rows[r] + a, w.A0, w.A1);
    hb[r] = QuadRowSums(rows[r] + b, w.B0, w.B1);
  }
  // d is 0 when both reads use the same two rows, 1 when the lower read starts on the upper read's
  // second row, and 2 when they share no row.
  constexpr int d = kRows - 2;
  __m256i lo = _mm256_setzero_si256(), hi = lo;
  // Adds the four reads in the same order as BilinearQuadRowReference: (a, c), (a, d), (b, c), (b,
  // d).
  AddVerticalStep(ha[0], ha[1], w.C, lo, hi);
  AddVerticalStep(ha[d], ha[d + 1], w.D, lo, hi);
  AddVerticalStep(hb[0], hb[1], w.C, lo, hi);
  AddVerticalStep(hb[d], hb[d + 1], w.D, lo, hi);
  // The sum of the four lies in −512 .. 508: its quarter, floored, is the
  // mean less 128.
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 2), _mm256_srai_epi32(hi, 2));
}

// Reads first .. end − 1 (at least eight) of the quad row, eight at a time;
// the last eight end at end. a and b are the columns of read first.
template <int kRows>
__attribute__((target("avx2"))) void QuadRowSpan(const TColor32* const* rows, std::int64_t a, std::int64_t b,
                                                  const TQuadWeights& w, std::int32_t first, std::int32_t end,
                                                  TColor32* out) {
  // Each word holds a channel less 128, so signed packing keeps it exactly in −128 .. 127.
  // Flipping the top bit turns the byte back into the channel: −128 becomes 0 and 127 becomes 255.
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  for (std::int32_t i = first;; i += 8) {
    // Example: first 0 and end 13 give steps at i = 0 (outputs 0 .. 7) and, pulled back, i = 5
    // (outputs 5 .. 12). Outputs 5 .. 7 are written twice with equal values.
    if (i + 8 > end) i = end - 8;
    // k is read i's column offset from read first, since every read steps one pixel at both column
    // bases.
    const std::int64_t k = i - first;
    // Computes reads i .. i + 3 and i + 4 .. i + 7. Each result holds the first two of its four
    // pixels in the low lane and the last two in the high lane.
    const __m256i p03 = QuadRowFour<kRows>(rows, a + k, b + k, w);
    const __m256i p47 = QuadRowFour<kRows>(rows, a + k + 4, b + k + 4, w);
    // Lanes hold pixels 0 1 4 5 | 2 3 6 7; put them in order and add the
    // 128 back.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(p03, p47), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(bytes, flip));
    // The loop stops after the group of eight that reaches end.
    if (i + 8 >= end) break;
  }
}

// The reads where all four lie inside go eight at a time, a shorter run as
// eight whose first reads it keeps; the others take the portable route.
__attribute__((target("avx2"))) void BilinearQuadRowAVX2(const TColor32* bits, std::int32_t width,
                                                         std::int32_t height, TColor32 outer, std::int32_t ax,
                                                         std::int32_t bx, std::int32_t cy, std::int32_t dy,
                                                         std::int32_t count, TColor32* out) {
  // An empty span writes nothing.
  if (count <= 0) return;
  // A short span is computed as eight reads into a scratch buffer, so when count is below eight,
  // reads 0 .. 7 must all be inside.
  const std::int32_t reach = std::max(count, 8);
  // [lo, hi) narrows to the reads that are inside for all four base pairs (ax or bx with cy or
  // dy). Only there can every neighbourhood be loaded without a check.
  std::int32_t lo = 0, hi = reach;
  for (const std::int32_t x : {ax, bx})
    for (const std::int32_t y : {cy, dy}) {
      const auto [l, h] = InsideReads(width, height, x, y, reach);
      lo = std::max(lo, l);
      hi = std::min(hi, h);
    }
  // If fewer than eight reads are inside for all four pairs, or a short span's first read is
  // outside, the whole span goes through the portable version.
  if (hi - lo < 8 || (count < 8 && lo > 0)) {
    BilinearQuadRowReference(bits, width, height, outer, ax, bx, cy, dy, count, out);
    return;
  }
  // hi can exceed count only for a short span, where reach is 8; it is then cut back to count.
  hi = std::min(hi, count);
  // The reads before lo, where some neighbourhood reaches outside, are done the portable way.
  // There are none when lo is 0.
  BilinearQuadRowReference(bits, width, height, outer, ax, bx, cy, dy, lo, out);
  // Computes the fractions as in BilinearRowAVX2. Steps of 256 leave them unchanged along the
  // span, so one set of weights serves every read.
  const auto frac = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & 0xFF); };
  const std::int32_t fa = frac(ax), fb = frac(bx), fc = frac(cy), fd = frac(dy);
  const TQuadWeights w{_mm256_set1_epi16(static_cast<short>(256 - fa)), _mm256_set1_epi16(static_cast<short>(fa)),
                       _mm256_set1_epi16(static_cast<short>(256 - fb)), _mm256_set1_epi16(static_cast<short>(fb)),
                       _mm256_set1_epi32((256 - fc) | fc << 16),        _mm256_set1_epi32((256 - fd) | fd << 16)};
  // These are the column indices of read lo at both bases, computed in 64 bits.
  const std::int64_t a = (std::int64_t{ax} + 256 * std::int64_t{lo}) >> 8;
  const std::int64_t b = (std::int64_t{bx} + 256 * std::int64_t{lo}) >> 8;
  // These are the rows of the upper-left pixels. Each read uses its own row and the row below.
  const std::int64_t rc = cy >> 8, rd = dy >> 8;
  const TColor32* rows[4] = {bits + rc * width, bits + (rc + 1) * width, bits + rd * width,
                             bits + (rd + 1) * width};
  TColor32 eight[8];
  TColor32* to = count < 8 ? eight : out;
  const std::int32_t end = count < 8 ? 8 : hi;
  // When both reads share a row, only two distinct rows are needed. For example, cy = 0x340 and dy
  // = 0x3C0 both fall in row 3.
  if (rd == rc) {
    QuadRowSpan<2>(rows, a, b, w, lo, end, to);
  } else if (rd == rc + 1) {
    // Adjacent rows share one row, so rows rc, rc + 1 and rc + 2 are used. rows[2] takes the lower
    // read's second row, giving the three-row layout.
    rows[2] = rows[3];
    QuadRowSpan<3>(rows, a, b, w, lo, end, to);
  } else {
    // The rows are all different, so four distinct rows are used.
    QuadRowSpan<4>(rows, a, b, w, lo, end, to);
  }
  // Only the count reads actually asked for are copied out of the scratch buffer.
  if (count < 8) {
    std::copy(eight, eight + count, out);
    return;
  }
  // Does the reads from hi on the portable way. Their positions are moved on by hi whole pixels in
  // 64 bits, then narrowed back for the portable call.
  BilinearQuadRowReference(bits, width, height, outer, static_cast<std::int32_t>(ax + std::int64_t{256} * hi),
                           static_cast<std::int32_t>(bx + std::int64_t{256} * hi), cy, dy, count - hi, out + hi);
}

// ---- Row kernels of the separable engine ----------------------------------

void ReduceRowReference(const TColor32* src, const std::int32_t* start, const std::int32_t* pos,
                        const std::int32_t* weight, std::size_t width, std::int32_t* out) {
  // For each output x, taps start[x] .. start[x + 1] − 1 each add weight[k] times pixel
  // src[pos[k]], per channel. The four unrounded 32-bit sums go to out[4x .. 4x + 3] as B, G, R,
  // A. start holds width + 1 entries; an empty tap range writes zeros.
  for (std::size_t x = 0; x < width; ++x, out += 4) {
    std::int32_t b = 0, g = 0, r = 0, a = 0;
    for (std::int32_t k = start[x]; k < start[x + 1]; ++k) {
      const TColor32 c = src[pos[k]];
      const std::int32_t w = weight[k];
      b += w * static_cast<std::int32_t>(c & 0xFF);
      g += w * static_cast<std::int32_t>((c >> 8) & 0xFF);
      r += w * static_cast<std::int32_t>((c >> 16) & 0xFF);
      a += w * static_cast<std::int32_t>(c >> 24);
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = a;
  }
}

// Adds w × h[i] to t[i] for n 32-bit values, weighting one row of channel sums into a running
// total.
void AccumulateRowReference(std::int32_t* t, const std::int32_t* h, std::int32_t w,
                            std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) t[i] += w * h[i];
}

// Finishes 16.16 channel sums. Each is limited to 0 .. 255 << 16 and shifted down 16, so −5 gives
// 0, 0x7FFFFF gives 127 and 0x1000000 gives 255. t[0] ends in the low byte of each output pixel.
void PackRowReference(const std::int32_t* t, TColor32* out, std::size_t width) {
  constexpr std::int32_t kTop = 255 << 16;
  for (std::size_t x = 0; x < width; ++x, t += 4) {
    TColor32 c = 0;
    for (int k = 3; k >= 0; --k) c = (c << 8) | static_cast<TColor32>(std::clamp(t[k], 0, kTop) >> 16);
    out[x] = c;
  }
}

// Two taps at a time: the channels of both pixels interleave into 16-bit
// pairs, and one multiply-add gives four 32-bit channel sums. Weights fit
// 16 bits (the caller guarantees it).
__attribute__((target("sse4.1"))) void ReduceRowSSE41(const TColor32* src,
                                                      const std::int32_t* start,
                                                      const std::int32_t* pos,
                                                      const std::int32_t* weight,
                                                      std::size_t width, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; ++x, out += 4) {
    __m128i acc = zero;
    std::int32_t k = start[x];
    const std::int32_t end = start[x + 1];
    // Handles two taps per step. Interleaving the bytes of both pixels and widening them gives
    // (first, second) word pairs per channel. A weight pair with weight[k] in the low word and
    // weight[k + 1] in the high word then lets one multiply-add produce four two-product channel
    // sums. The mask keeps weight[k]'s low word, so a negative weight still reads as the same
    // signed word.
    for (; k + 2 <= end; k += 2) {
      const __m128i a = _mm_cvtsi32_si128(static_cast<int>(src[pos[k]]));
      const __m128i b = _mm_cvtsi32_si128(static_cast<int>(src[pos[k + 1]]));
      const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
      const __m128i w = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(weight[k + 1]) << 16) |
                                                        (static_cast<std::uint32_t>(weight[k]) & 0xFFFF)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, w));
    }
    // An odd last tap is widened to four 32-bit channels and multiplied at full width.
    if (k < end) {
      const __m128i c = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(src[pos[k]])));
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(c, _mm_set1_epi32(weight[k])));
    }
    // The four sums are stored in B, G, R, A order, as in the portable version.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
  }
}

__attribute__((target("sse4.1"))) void AccumulateRowSSE41(std::int32_t* t, const std::int32_t* h,
                                                          std::int32_t w, std::size_t n) {
  const __m128i wv = _mm_set1_epi32(w);
  std::size_t i = 0;
  // Handles four values per step; the last n mod 4 are done one by one.
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_add_epi32(a, _mm_mullo_epi32(b, wv)));
  }
  for (; i < n; ++i) t[i] += w * h[i];
}

__attribute__((target("sse4.1"))) void PackRowSSE41(const std::int32_t* t, TColor32* out,
                                                    std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(255 << 16);
  std::size_t x = 0;
  // Handles two pixels per step. a and b hold the four channel sums of pixels x and x + 1. After
  // limiting and shifting, the signed and then unsigned packs give their eight bytes in order.
  for (; x + 2 <= width; x += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * x + 4));
    a = _mm_srai_epi32(_mm_min_epi32(_mm_max_epi32(a, zero), top), 16);
    b = _mm_srai_epi32(_mm_min_epi32(_mm_max_epi32(b, zero), top), 16);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), bytes);
  }
  // An odd last pixel is done the portable way.
  if (x < width) PackRowReference(t + 4 * x, out + x, width - x);
}

__attribute__((target("avx2"))) void AccumulateRowAVX2(std::int32_t* t, const std::int32_t* h,
                                                       std::int32_t w, std::size_t n) {
  const __m256i wv = _mm256_set1_epi32(w);
  std::size_t i = 0;
  // Handles eight values per step; the rest are done one by one.
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), _mm256_add_epi32(a, _mm256_mullo_epi32(b, wv)));
  }
  for (; i < n; ++i) t[i] += w * h[i];
}

__attribute__((target("avx2"))) void PackRowAVX2(const std::int32_t* t, TColor32* out,
                                                 std::size_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(255 << 16);
  std::size_t x = 0;
  // Handles four pixels per step. a holds pixels x and x + 1 and b holds pixels x + 2 and x + 3,
  // one pixel per 128-bit lane.
  for (; x + 4 <= width; x += 4) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 4 * x));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 4 * x + 8));
    a = _mm256_srai_epi32(_mm256_min_epi32(_mm256_max_epi32(a, zero), top), 16);
    b = _mm256_srai_epi32(_mm256_min_epi32(_mm256_max_epi32(b, zero), top), 16);
    // Packing works within 128-bit lanes: pixels come out as 0, 2, 1, 3.
    const __m256i words = _mm256_packs_epi32(a, b);
    const __m256i bytes = _mm256_packus_epi16(words, zero);
    // The dwords hold pixels x, x + 2, 0, 0 | x + 1, x + 3, 0, 0. The index list 0, 4, 1, 5 puts
    // the four pixels in order in the low 128 bits, which are the only bits stored.
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(ordered));
  }
  // The compiler omits vzeroupper before a tail call into legacy SSE code,
  // which would leave every later SSE instruction paying for the dirty
  // upper halves.
  _mm256_zeroupper();
  // Up to three last pixels go to the SSE4.1 version, which in turn sends an odd last one to the
  // portable version.
  if (x < width) PackRowSSE41(t + 4 * x, out + x, width - x);
}

// For each channel, adds bias to the weighted sum of the count rows' 32-bit values at the same
// pixel, then limits and shifts the total as PackRowReference does.
void CombineRowsReference(const std::int32_t* const* rows, const std::int32_t* weights,
                          std::size_t count, std::int32_t bias, TColor32* out, std::size_t width) {
  constexpr std::int32_t kTop = 255 << 16;
  for (std::size_t x = 0; x < width; ++x) {
    TColor32 c = 0;
    for (int k = 3; k >= 0; --k) {
      std::int32_t t = bias;
      for (std::size_t r = 0; r < count; ++r) t += weights[r] * rows[r][4 * x + static_cast<std::size_t>(k)];
      c = (c << 8) | static_cast<TColor32>(std::clamp(t, 0, kTop) >> 16);
    }
    out[x] = c;
  }
}

__attribute__((target("sse4.1"))) void CombineRowsSSE41(const std::int32_t* const* rows,
                                                        const std::int32_t* weights,
                                                        std::size_t count, std::int32_t bias,
                                                        TColor32* out, std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(255 << 16);
  std::size_t x = 0;
  // Handles two pixels per step, with a and b starting from bias. For each row, its weight
  // multiplies pixel x's four channels into a and pixel x + 1's into b.
  for (; x + 2 <= width; x += 2) {
    __m128i a = _mm_set1_epi32(bias), b = a;
    for (std::size_t r = 0; r < count; ++r) {
      const __m128i w = _mm_set1_epi32(weights[r]);
      const std::int32_t* h = rows[r] + 4 * x;
      a = _mm_add_epi32(a, _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), w));
      b = _mm_add_epi32(b, _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), w));
    }
    a = _mm_srai_epi32(_mm_min_epi32(_mm_max_epi32(a, zero), top), 16);
    b = _mm_srai_epi32(_mm_min_epi32(_mm_max_epi32(b, zero), top), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(_mm_packs_epi32(a, b), zero));
  }
  // For an odd last pixel, the row pointers are moved on to x so the portable version can start
  // its columns at 0.
  if (x < width) {
    std::vector<const std::int32_t*> moved(count);
    for (std::size_t r = 0; r < count; ++r) moved[r] = rows[r] + 4 * x;
    CombineRowsReference(moved.data(), weights, count, bias, out + x, width - x);
  }
}

__attribute__((target("avx2"))) void CombineRowsAVX2(const std::int32_t* const* rows,
                                                     const std::int32_t* weights,
                                                     std::size_t count, std::int32_t bias,
                                                     TColor32* out, std::size_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(255 << 16);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t x = 0;
  // Handles four pixels per step: a covers pixels x and x + 1 and b covers x + 2 and x + 3, eight
  // 32-bit channels each.
  for (; x + 4 <= width; x += 4) {
    __m256i a = _mm256_set1_epi32(bias), b = a;
    for (std::size_t r = 0; r < count; ++r) {
      const __m256i w = _mm256_set1_epi32(weights[r]);
      const std::int32_t* h = rows[r] + 4 * x;
      a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)), w));
      b = _mm256_add_epi32(b, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 8)), w));
    }
    a = _mm256_srai_epi32(_mm256_min_epi32(_mm256_max_epi32(a, zero), top), 16);
    b = _mm256_srai_epi32(_mm256_min_epi32(_mm256_max_epi32(b, zero), top), 16);
    // Packing works within 128-bit lanes: pixels come out as 0, 2, 1, 3.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), zero);
    // The permute restores pixel order, as in PackRowAVX2, leaving the four pixels in the low 128
    // bits.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order)));
  }
  // Up to three last pixels go through the SSE4.1 version, using row pointers moved on to x.
  if (x < width) {
    std::vector<const std::int32_t*> moved(count);
    for (std::size_t r = 0; r < count; ++r) moved[r] = rows[r] + 4 * x;
    CombineRowsSSE41(moved.data(), weights, count, bias, out + x, width - x);
  }
}

// ---- 16-bit window kernels --------------------------------------------------
//
// With non-negative column weights every reduced channel fits 16 bits, so a
// reduced row takes half the memory and the vertical pass multiplies two
// rows per instruction. The sums are the same integers as above.

// Two neighbouring pixels' channels as (left, right) word pairs.
#define KDL_SPREAD_PAIR 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1

// Computes one output over a window of 2 × pairs pixels starting at p. Each step spreads two
// neighbouring pixels into (left, right) channel pairs and multiplies them by the four weight word
// pairs at w + 4j, one per channel. Subtracting 32768 moves a channel sum of 0 .. 65535 into a
// signed word, which the later signed pack keeps exact.
__attribute__((target("sse4.1"))) inline __m128i ReduceWindowPixelSSE41(
    const TColor32* p, const std::int32_t* w, std::size_t pairs, __m128i spread) {
  __m128i acc = _mm_setzero_si128();
  for (std::size_t j = 0; j < pairs; ++j) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * j)), spread);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * j))));
  }
  return _mm_sub_epi32(acc, _mm_set1_epi32(32768));
}

// Output x reads its window from src + first[x] and its weights from wexp + 4 × pairs × x. out
// receives four 16-bit channels per output, each the channel sum less 32768.
__attribute__((target("sse4.1"))) void ReduceWindowSSE41(const TColor32* src,
                                                         const std::int32_t* first,
                                                         const std::int32_t* wexp,
                                                         std::size_t pairs, std::size_t width,
                                                         std::int16_t* out) {
  const __m128i spread = _mm_setr_epi8(KDL_SPREAD_PAIR);
  const std::size_t step = 4 * pairs;
  std::size_t x = 0;
  // Two outputs per step, stored as eight words.
  for (; x + 2 <= width; x += 2) {
    const __m128i a = ReduceWindowPixelSSE41(src + first[x], wexp + x * step, pairs, spread);
    const __m128i b = ReduceWindowPixelSSE41(src + first[x + 1], wexp + (x + 1) * step, pairs, spread);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(a, b));
  }
  // An odd last output packs its channels twice and stores only the first four words.
  if (x < width) {
    const __m128i a = ReduceWindowPixelSSE41(src + first[x], wexp + x * step, pairs, spread);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(a, a));
  }
}

// Two-tap windows: outputs x and x + 1 in the two 128-bit lanes, whose
// weights lie next to each other.
__attribute__((target("avx2"))) inline __m256i ReduceTwoTapsAVX2(const TColor32* p,
                                                                 const TColor32* q,
                                                                 const std::int32_t* w,
                                                                 __m256i spread) {
  // Each memcpy takes one window's two pixels as a 64-bit value. The blend puts p's pair in the
  // low lane and q's pair in the high lane. One multiply-add, with output x's weights in the low
  // half and x + 1's in the high half, then gives both outputs' channel sums.
  long long a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, q, 8);
  const __m256i px = _mm256_blend_epi32(_mm256_set1_epi64x(a), _mm256_set1_epi64x(b), 0xF0);
  const __m256i wt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  return _mm256_sub_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), wt),
                          _mm256_set1_epi32(32768));
}

// Wider windows, four taps at a time: taps 0-1 in the low lane, 2-3 in the
// high one; the lanes are added at the end.
__attribute__((target("avx2"), always_inline)) inline __m256i ReduceFourTapsAVX2(const TColor32* p,
                                                                  const std::int32_t* w,
                                                                  std::size_t groups,
                                                                  __m256i spread) {
  // Each group loads four pixels into both lanes. The spread takes pixels 0 and 1 in the low lane
  // and pixels 2 and 3 in the high lane, and the eight values at w + 8g are those two pairs'
  // weight words. The result holds partial sums in both lanes, without the 32768 offset.
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t g = 0; g < groups; ++g) {
    const __m256i px = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * g)));
    const __m256i wt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * g));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), wt));
  }
  return acc;
}

// Four outputs at a time of windows of 4 x groups taps (G of them, or
// pairs / 2 for G = 0); returns how many outputs were done.
template <std::size_t G>
__attribute__((target("avx2"))) std::size_t ReduceGroupsAVX2(const TColor32* src,
                                                             const std::int32_t* first,
                                                             const std::int32_t* wexp,
                                                             std::size_t pairs, std::size_t width,
                                                             std::int16_t* out) {
  // The low lane's spread is that of the first pixel pair and the high lane's that of the second,
  // matching ReduceFourTapsAVX2.
  const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_PAIR, 8, -1, 12, -1, 9, -1, 13, -1, 10, -1,
                                          14, -1, 11, -1, 15, -1);
  const __m256i offset = _mm256_set1_epi32(32768);
  // A fixed G gives a known loop count. G = 0 takes the count from pairs, which is reached here
  // only when pairs is even.
  const std::size_t groups = G != 0 ? G : pairs / 2;
  const std::size_t step = 4 * pairs;
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    // w points at output x's weights; those of x + 1 .. x + 3 follow at steps of 4 × pairs.
    const std::int32_t* w = wexp + x * step;
    const __m256i a0 = ReduceFourTapsAVX2(src + first[x], w, groups, spread);
    const __m256i a1 = ReduceFourTapsAVX2(src + first[x + 1], w + step, groups, spread);
    const __m256i a2 = ReduceFourTapsAVX2(src + first[x + 2], w + 2 * step, groups, spread);
    const __m256i a3 = ReduceFourTapsAVX2(src + first[x + 3], w + 3 * step, groups, spread);
    // Lane sums: outputs x and x + 1 in a, x + 2 and x + 3 in b.
    const __m256i a = _mm256_sub_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a0, a1, 0x20),
                                                        _mm256_permute2x128_si256(a0, a1, 0x31)),
                                       offset);
    const __m256i b = _mm256_sub_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a2, a3, 0x20),
                                                        _mm256_permute2x128_si256(a2, a3, 0x31)),
                                       offset);
    // Packing works within lanes: outputs come out as x, x + 2, x + 1, x + 3.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
  }
  // The outputs left over, fewer than four, are for the caller's SSE4.1 tail.
  return x;
}

__attribute__((target("avx2"))) void ReduceWindowAVX2(const TColor32* src,
                                                      const std::int32_t* first,
                                                      const std::int32_t* wexp,
                                                      std::size_t pairs, std::size_t width,
                                                      std::int16_t* out) {
  const std::size_t step = 4 * pairs;
  std::size_t x = 0;
  // Windows of one pair do four outputs per step, two per register. Even pair counts use groups of
  // four taps. An odd count above one leaves x at 0, so every output goes through the SSE4.1
  // version.
  if (pairs == 1) {
    const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_PAIR, KDL_SPREAD_PAIR);
    for (; x + 4 <= width; x += 4) {
      // wexp + 4x holds the weights of outputs x and x + 1 back to back, because a one-pair
      // output's weights take four values.
      const __m256i a = ReduceTwoTapsAVX2(src + first[x], src + first[x + 1], wexp + 4 * x, spread);
      const __m256i b = ReduceTwoTapsAVX2(src + first[x + 2], src + first[x + 3], wexp + 4 * x + 8, spread);
      // Packing works within lanes: outputs come out as x, x + 2, x + 1, x + 3.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                          _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
  } else if (pairs % 2 == 0) {
    // Fixed group counts let the compiler unroll the common windows.
    switch (pairs / 2) {
      case 1: x = ReduceGroupsAVX2<1>(src, first, wexp, 2, width, out); break;
      case 2: x = ReduceGroupsAVX2<2>(src, first, wexp, 4, width, out); break;
      case 3: x = ReduceGroupsAVX2<3>(src, first, wexp, 6, width, out); break;
      case 4: x = ReduceGroupsAVX2<4>(src, first, wexp, 8, width, out); break;
      default: x = ReduceGroupsAVX2<0>(src, first, wexp, pairs, width, out); break;
    }
  }
  _mm256_zeroupper();  // see PackRowAVX2
  // The rest go through SSE4.1, with first, wexp and out moved on to output x.
  if (x < width) ReduceWindowSSE41(src, first + x, wexp + x * step, pairs, width - x, out + 4 * x);
}

// packWindow: the window sums of reduceWindow taken whole, times the one
// row's weight plus bias, limited and shifted as combineWindow. The
// saturating packs do the limiting.

// One output of packWindow, shifted down but not yet limited.
__attribute__((target("sse4.1"))) inline __m128i PackWindowPixelSSE41(const TColor32* p, const std::int32_t* w,
                                                                      std::size_t pairs, __m128i weight,
                                                                      __m128i start, __m128i spread) {
  // Adds back the 32768 that ReduceWindowPixelSSE41 took off to get the true channel sum. The sum
  // is then multiplied by the row's weight, added to bias and shifted down 16.
  const __m128i sum = _mm_add_epi32(ReduceWindowPixelSSE41(p, w, pairs, spread), _mm_set1_epi32(32768));
  return _mm_srai_epi32(_mm_add_epi32(start, _mm_mullo_epi32(sum, weight)), 16);
}

__attribute__((target("sse4.1"))) void PackWindowSSE41(const TColor32* src, const std::int32_t* first,
                                                       const std::int32_t* wexp, std::size_t pairs,
                                                       std::int32_t weight, std::int32_t bias,
                                                       std::size_t width, TColor32* out) {
  const __m128i spread = _mm_setr_epi8(KDL_SPREAD_PAIR);
  const __m128i w = _mm_set1_epi32(weight);
  const __m128i start = _mm_set1_epi32(bias);
  const __m128i zero = _mm_setzero_si128();
  const std::size_t step = 4 * pairs;
// one(x) gives output x's channels, shifted but not yet limited.
#define one(x) PackWindowPixelSSE41(src + first[x], wexp + (x) * step, pairs, w, start, spread)
  std::size_t x = 0;
  // Two outputs per step. The packs saturate below 0 to 0 and above 255 to 255, which equals
  // limiting to 0 .. 255 << 16 before the shift: a shifted −3 gives 0 and 300 gives 255.
  for (; x + 2 <= width; x += 2)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(_mm_packs_epi32(one(x), one(x + 1)), zero));
  // An odd last output is done alone.
  if (x < width)
    out[x] = static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(one(x), zero), zero)));
#undef one
}

// Eight outputs in 32-bit channel sums, as pairs (x, x + 1) .. (x + 6,
// x + 7), finished and stored in order: the packs work within lanes and
// leave x, x + 2, x + 4, x + 6 | x + 1, x + 3, x + 5, x + 7.
__attribute__((target("avx2"), always_inline)) inline void PackEightAVX2(__m256i s0, __m256i s1, __m256i s2,
                                                                       __m256i s3, __m256i w, __m256i start,
                                                                       TColor32* out) {
// finish turns full channel sums into shifted channel values, as PackWindowPixelSSE41 does.
#define finish(s) _mm256_srai_epi32(_mm256_add_epi32(start, _mm256_mullo_epi32(s, w)), 16)
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(finish(s0), finish(s1)),
                                            _mm256_packs_epi32(finish(s2), finish(s3)));
#undef finish
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Windows of 4 x groups taps (G of them, or pairs / 2 for G = 0), eight
// outputs at a time; returns how many outputs were done.
template <std::size_t G>
__attribute__((target("avx2"))) std::size_t PackGroupsAVX2(const TColor32* src, const std::int32_t* first,
                                                           const std::int32_t* wexp, std::size_t pairs,
                                                           __m256i w, __m256i start, std::size_t width,
                                                           TColor32* out) {
  const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_PAIR, 8, -1, 12, -1, 9, -1, 13, -1, 10, -1,
                                          14, -1, 11, -1, 15, -1);
  const std::size_t groups = G != 0 ? G : pairs / 2;
  const std::size_t step = 4 * pairs;
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    // Lane sums: outputs x + 2i and x + 2i + 1 in s[i].
    __m256i s[4];
    // Each s[i] gets outputs o and o + 1, each the sum of its two lanes' partial sums. These carry
    // no offset, as PackEightAVX2 expects full sums.
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t o = x + 2 * i;
      const __m256i a = ReduceFourTapsAVX2(src + first[o], wexp + o * step, groups, spread);
      const __m256i b = ReduceFourTapsAVX2(src + first[o + 1], wexp + (o + 1) * step, groups, spread);
      s[i] = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
    }
    PackEightAVX2(s[0], s[1], s[2], s[3], w, start, out + x);
  }
  // The outputs left over, fewer than eight, go to the SSE4.1 tail.
  return x;
}

__attribute__((target("avx2"))) void PackWindowAVX2(const TColor32* src, const std::int32_t* first,
                                                    const std::int32_t* wexp, std::size_t pairs,
                                                    std::int32_t weight, std::int32_t bias,
                                                    std::size_t width, TColor32* out) {
  const __m256i w = _mm256_set1_epi32(weight);
  const __m256i start = _mm256_set1_epi32(bias);
  // ReduceTwoTapsAVX2 subtracts 32768, so the one-pair path adds it back. The four-tap groups
  // never subtract it.
  const __m256i offset = _mm256_set1_epi32(32768);
  std::size_t x = 0;
  // Only pair counts 2 and 4 get fixed group counts here. An odd count above one goes wholly
  // through the SSE4.1 version.
  if (pairs == 1) {
    const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_PAIR, KDL_SPREAD_PAIR);
#define two(i) _mm256_add_epi32(ReduceTwoTapsAVX2(src + first[i], src + first[(i) + 1], wexp + 4 * (i), spread), offset)
    // Eight outputs per step, computed as the pairs (x, x + 1) .. (x + 6, x + 7).
    for (; x + 8 <= width; x += 8) PackEightAVX2(two(x), two(x + 2), two(x + 4), two(x + 6), w, start, out + x);
#undef two
  } else if (pairs % 2 == 0) {
    switch (pairs / 2) {
      case 1: x = PackGroupsAVX2<1>(src, first, wexp, 2, w, start, width, out); break;
      case 2: x = PackGroupsAVX2<2>(src, first, wexp, 4, w, start, width, out); break;
      default: x = PackGroupsAVX2<0>(src, first, wexp, pairs, w, start, width, out); break;
    }
  }
  _mm256_zeroupper();  // see PackRowAVX2
  // The rest go through SSE4.1, with first, wexp and out moved on to output x.
  if (x < width) PackWindowSSE41(src, first + x, wexp + x * 4 * pairs, pairs, weight, bias, width - x, out + x);
}

#undef KDL_SPREAD_PAIR

// Pixels from..width of combineWindow.
__attribute__((target("sse4.1"))) void CombineWindowSSE41From(const std::int16_t* const* rows,
                                                              const std::int32_t* wpairs,
                                                              std::size_t count, std::int32_t bias,
                                                              TColor32* out, std::size_t from,
                                                              std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i start = _mm_set1_epi32(bias);
  std::size_t x = from;
  // Handles four pixels per step. pa and qa hold pixels x and x + 1 of rows r and r + 1, and pb
  // and qb hold pixels x + 2 and x + 3. The low and high unpacks split each register into its
  // first and second pixel.
  for (; x + 4 <= width; x += 4) {
    __m128i a0 = start, a1 = start, b0 = start, b1 = start;
    // Rows are taken in pairs r and r + 1, sharing the weight word pair wpairs[r / 2] with row r's
    // weight in the low word. A multiply-add on the interleaved words then sums both rows'
    // products per channel. The products use the stored words as they are; ReduceWindow writes
    // each channel sum less 32768, and only bias is added here.
    for (std::size_t r = 0; r < count; r += 2) {
      const __m128i w = _mm_set1_epi32(wpairs[r / 2]);
      const std::int16_t* p = rows[r] + 4 * x;
      const std::int16_t* q = rows[r + 1] + 4 * x;
      const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i qa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m128i qb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(pa, qa), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(pa, qa), w));
      b0 = _mm_add_epi32(b0, _mm_madd_epi16(_mm_unpacklo_epi16(pb, qb), w));
      b1 = _mm_add_epi32(b1, _mm_madd_epi16(_mm_unpackhi_epi16(pb, qb), w));
    }
    // The saturating packs do the limiting: below 0 gives 0, from 255 up 255.
    const __m128i wa = _mm_packs_epi32(_mm_srai_epi32(a0, 16), _mm_srai_epi32(a1, 16));
    const __m128i wb = _mm_packs_epi32(_mm_srai_epi32(b0, 16), _mm_srai_epi32(b1, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(wa, wb));
  }
  // Two pixels per step, then a last single pixel, with the same arithmetic.
  for (; x + 2 <= width; x += 2) {
    __m128i lo = start, hi = start;
    for (std::size_t r = 0; r < count; r += 2) {
      const __m128i w = _mm_set1_epi32(wpairs[r / 2]);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + 4 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r + 1] + 4 * x));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, zero));
  }
  if (x < width) {
    __m128i lo = start;
    for (std::size_t r = 0; r < count; r += 2) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + 4 * x));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r + 1] + 4 * x));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(wpairs[r / 2])));
    }
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 16), zero);
    out[x] = static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
  }
}

__attribute__((target("sse4.1"))) void CombineWindowSSE41(const std::int16_t* const* rows,
                                                          const std::int32_t* wpairs,
                                                          std::size_t count, std::int32_t bias,
                                                          TColor32* out, std::size_t width) {
  // Combines the whole row, starting at column 0.
  CombineWindowSSE41From(rows, wpairs, count, bias, out, 0, width);
}

__attribute__((target("avx2"))) void CombineWindowAVX2(const std::int16_t* const* rows,
                                                       const std::int32_t* wpairs,
                                                       std::size_t count, std::int32_t bias,
                                                       TColor32* out, std::size_t width) {
  const __m256i start = _mm256_set1_epi32(bias);
  std::size_t x = 0;
  // Handles eight pixels per step, loading sixteen words at a time. pa covers pixels x .. x + 3
  // and pb covers x + 4 .. x + 7 of row r, and qa and qb do the same for row r + 1. Within each
  // lane, a0 gets the first pixel and a1 the second, so a0 holds x | x + 2 and a1 holds x + 1 | x
  // + 3.
  for (; x + 8 <= width; x += 8) {
    __m256i a0 = start, a1 = start, b0 = start, b1 = start;
    for (std::size_t r = 0; r < count; r += 2) {
      const __m256i w = _mm256_set1_epi32(wpairs[r / 2]);
      const std::int16_t* p = rows[r] + 4 * x;
      const std::int16_t* q = rows[r + 1] + 4 * x;
      const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i qa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      const __m256i qb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16));
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(pa, qa), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(pa, qa), w));
      b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(_mm256_unpacklo_epi16(pb, qb), w));
      b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(_mm256_unpackhi_epi16(pb, qb), w));
    }
    // Within each lane the unpacks and packs keep pixel order; the byte pack
    // leaves pixels 0-1, 4-5, 2-3, 6-7.
    const __m256i wa = _mm256_packs_epi32(_mm256_srai_epi32(a0, 16), _mm256_srai_epi32(a1, 16));
    const __m256i wb = _mm256_packs_epi32(_mm256_srai_epi32(b0, 16), _mm256_srai_epi32(b1, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(wa, wb), 0xD8));
  }
  _mm256_zeroupper();  // see PackRowAVX2
  // The rest, fewer than eight, continue in the SSE4.1 version from x.
  if (x < width) CombineWindowSSE41From(rows, wpairs, count, bias, out, x, width);
}

// ---- Vertical-first kernels -------------------------------------------------
//
// With non-negative weights summing to at most 257 a blended channel is at
// most 65535, so 16-bit products and sums that wrap give it exactly.

__attribute__((target("sse4.1"))) void BlendRowsSSE41From(const TColor32* const* rows,
                                                          const std::int32_t* weights,
                                                          std::size_t count, std::size_t from,
                                                          std::size_t n, std::int16_t* out,
                                                          const TColor32* ahead) {
  // Each channel's weighted sum, at most 65535, sits in an unsigned word. The xor with 0x8000
  // stores it less 32768, the same signed form as ReduceWindow's output: 255 × 257 = 65535 is
  // stored as 32767.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  std::size_t c = from;
  // Handles four pixels per step: sixteen bytes are widened in two halves, pixels c and c + 1 into
  // lo and c + 2 and c + 3 into hi, one word per channel.
  for (; c + 4 <= n; c += 4) {
    // One cache line every fourth step.
    if (ahead != nullptr && (c & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(ahead + c), _MM_HINT_T0);
    __m128i lo = _mm_setzero_si128(), hi = lo;
    for (std::size_t r = 0; r < count; ++r) {
      // Weights of at most 257 fit a signed word. Products and sums wrap modulo 2^16 but end as
      // the exact total, because that total fits in 16 bits.
      const __m128i w = _mm_set1_epi16(static_cast<short>(weights[r]));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + c));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_cvtepu8_epi16(v), w));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(v, 8)), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c), _mm_xor_si128(lo, flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c + 8), _mm_xor_si128(hi, flip));
  }
  // The remaining pixels are done one at a time, four words each.
  for (; c < n; ++c) {
    __m128i acc = _mm_setzero_si128();
    for (std::size_t r = 0; r < count; ++r)
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(rows[r][c]))),
                                               _mm_set1_epi16(static_cast<short>(weights[r]))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * c), _mm_xor_si128(acc, flip));
  }
}

__attribute__((target("sse4.1"))) void BlendRowsSSE41(const TColor32* const* rows,
                                                      const std::int32_t* weights, std::size_t count,
                                                      std::size_t n, std::int16_t* out, const TColor32* ahead) {
  BlendRowsSSE41From(rows, weights, count, 0, n, out, ahead);
}

__attribute__((target("avx2"))) void BlendRowsAVX2(const TColor32* const* rows,
                                                   const std::int32_t* weights, std::size_t count,
                                                   std::size_t n, std::int16_t* out, const TColor32* ahead) {
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  std::size_t c = 0;
  // With two rows, both weights stay in registers for the whole loop. Each step handles eight
  // pixels: lo from pixels c .. c + 3 and hi from c + 4 .. c + 7.
  if (count == 2) {
    // The common cluster of a mild reduction, its weights held in registers.
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(weights[0]));
    const __m256i w1 = _mm256_set1_epi16(static_cast<short>(weights[1]));
    const TColor32* a = rows[0];
    const TColor32* b = rows[1];
    for (; c + 8 <= n; c += 8) {
      if (ahead != nullptr && (c & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(ahead + c), _MM_HINT_T0);
      const __m256i lo = _mm256_add_epi16(
          _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c))), w0),
          _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c))), w1));
      const __m256i hi = _mm256_add_epi16(
          _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c + 4))), w0),
          _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c + 4))), w1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c), _mm256_xor_si256(lo, flip));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c + 16), _mm256_xor_si256(hi, flip));
    }
  }
  // Handles eight pixels per step for other row counts. After the two-row loop fewer than eight
  // pixels remain, so this loop does nothing then.
  for (; c + 8 <= n; c += 8) {
    // One cache line every other step.
    if (ahead != nullptr && (c & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(ahead + c), _MM_HINT_T0);
    __m256i lo = _mm256_setzero_si256(), hi = lo;
    for (std::size_t r = 0; r < count; ++r) {
      const __m256i w = _mm256_set1_epi16(static_cast<short>(weights[r]));
      const TColor32* p = rows[r] + c;
      lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), w));
      hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4))), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c), _mm256_xor_si256(lo, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * c + 16), _mm256_xor_si256(hi, flip));
  }
  _mm256_zeroupper();  // see PackRowAVX2
  // The fewer than eight left go through SSE4.1 from c, without prefetch.
  if (c < n) BlendRowsSSE41From(rows, weights, count, c, n, out, nullptr);
}

// Two blended pixels' channels as (left, right) word pairs.
#define KDL_SPREAD_WORDS 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15

// One output of reduceBlended, shifted down but not yet limited.
__attribute__((target("sse4.1"))) inline __m128i ReduceBlendedPixelSSE41(
    const std::int16_t* p, const std::int32_t* w, std::size_t pairs, __m128i start,
    __m128i spread) {
  // p points at four words per pixel. Each step loads two pixels, and the word spread pairs their
  // channels as (left, right), multiplied by the weights at w + 4j as in the window kernels. The
  // sum starts at bias and is shifted down 16.
  __m128i acc = start;
  for (std::size_t j = 0; j < pairs; ++j) {
    const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * j)), spread);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * j))));
  }
  return _mm_srai_epi32(acc, 16);
}

__attribute__((target("sse4.1"))) void ReduceBlendedSSE41From(
    const std::int16_t* v, const std::int32_t* first, const std::int32_t* wexp, std::size_t pairs,
    std::int32_t bias, std::size_t from, std::size_t width, TColor32* out) {
  const __m128i spread = _mm_setr_epi8(KDL_SPREAD_WORDS);
  const __m128i start = _mm_set1_epi32(bias);
  const __m128i zero = _mm_setzero_si128();
  const std::size_t step = 4 * pairs;
#define one(x) \
  ReduceBlendedPixelSSE41(v + 4 * static_cast<std::size_t>(first[x]), wexp + (x) * step, pairs, start, spread)
  // v + 4 × first[x] is output x's first blended pixel, and wexp + step × x holds its weights.
  std::size_t x = from;
  // Two outputs per step; an odd last one is done alone.
  for (; x + 2 <= width; x += 2) {
    const __m128i words = _mm_packs_epi32(one(x), one(x + 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, zero));
  }
  if (x < width) {
    const __m128i words = _mm_packs_epi32(one(x), zero);
    out[x] = static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
  }
#undef one
}

__attribute__((target("sse4.1"))) void ReduceBlendedSSE41(const std::int16_t* v,
                                                          const std::int32_t* first,
                                                          const std::int32_t* wexp,
                                                          std::size_t pairs, std::int32_t bias,
                                                          std::size_t width, TColor32* out) {
  ReduceBlendedSSE41From(v, first, wexp, pairs, bias, 0, width, out);
}

// Four taps of one output: taps 0-1 in the low lane, 2-3 in the high one.
__attribute__((target("avx2"), always_inline)) inline __m256i ReduceBlendedFourAVX2(
    const std::int16_t* p, const std::int32_t* w, std::size_t groups, __m256i spread) {
  // Each group loads four blended pixels, sixteen words. The spread works per lane, so the low
  // lane pairs pixels 0 and 1 and the high lane pairs pixels 2 and 3, matching the two weight
  // pairs at w + 8g.
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t g = 0; g < groups; ++g) {
    const __m256i px = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * g)), spread);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * g))));
  }
  return acc;
}

// Uses the window kernels' weight layout, 4 × pairs values per output. Outputs go eight per step,
// then four per step, and the rest are left for the caller.
template <std::size_t G>
__attribute__((target("avx2"))) std::size_t ReduceBlendedGroupsAVX2(
    const std::int16_t* v, const std::int32_t* first, const std::int32_t* wexp, std::size_t pairs,
    std::int32_t bias, std::size_t width, TColor32* out) {
  const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_WORDS, KDL_SPREAD_WORDS);
  const __m256i start = _mm256_set1_epi32(bias);
  const std::size_t groups = G != 0 ? G : pairs / 2;
  const std::size_t step = 4 * pairs;
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const std::int32_t* w = wexp + x * step;
    // s[i] holds output x + i's partial sums, spread over both lanes.
    __m256i s[8];
    for (std::size_t i = 0; i < 8; ++i)
      s[i] = ReduceBlendedFourAVX2(v + 4 * static_cast<std::size_t>(first[x + i]), w + i * step, groups, spread);
    // Lane sums of outputs 2i and 2i + 1: the low lane of one and the high
    // lane of the other by a blend, the other halves by one cross-lane
    // move; output 2i + 1 comes out in the high lane.
    __m256i t[4];
    // bias is added to each lane total before the arithmetic shift by 16, as in
    // ReduceBlendedPixelSSE41.
    for (std::size_t i = 0; i < 4; ++i)
      t[i] = _mm256_srai_epi32(
          _mm256_add_epi32(start, _mm256_add_epi32(_mm256_blend_epi32(s[2 * i], s[2 * i + 1], 0xF0),
                                                   _mm256_permute2x128_si256(s[2 * i], s[2 * i + 1], 0x21))),
          16);
    // The packs work within lanes: x, x + 2, x + 4, x + 6 | x + 1, x + 3, ...
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(t[0], t[1]), _mm256_packs_epi32(t[2], t[3]));
    // The permute index 0, 4, 1, 5, 2, 6, 3, 7 undoes the packs' lane order, storing outputs x ..
    // x + 7 in sequence.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  // With fewer than eight left, four outputs are done per step, their lanes paired as in
  // ReduceGroupsAVX2.
  for (; x + 4 <= width; x += 4) {
    const std::int32_t* w = wexp + x * step;
    __m256i s[4];
    for (std::size_t i = 0; i < 4; ++i)
      s[i] = ReduceBlendedFourAVX2(v + 4 * static_cast<std::size_t>(first[x + i]), w + i * step, groups, spread);
    // Lane sums: outputs x and x + 1 in a, x + 2 and x + 3 in b.
    const __m256i a = _mm256_srai_epi32(
        _mm256_add_epi32(start, _mm256_add_epi32(_mm256_permute2x128_si256(s[0], s[1], 0x20),
                                                 _mm256_permute2x128_si256(s[0], s[1], 0x31))), 16);
    const __m256i b = _mm256_srai_epi32(
        _mm256_add_epi32(start, _mm256_add_epi32(_mm256_permute2x128_si256(s[2], s[3], 0x20),
                                                 _mm256_permute2x128_si256(s[2], s[3], 0x31))), 16);
    // Lanes hold x, x + 2 | x + 1, x + 3 after the packs.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_setzero_si256());
    // The low 128 bits hold outputs x .. x + 3 in order, and only they are stored.
    const __m128i ordered = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), ordered);
  }
  return x;
}

// Windows of one pair: two outputs to a register, one per lane, their
// weights adjacent in wexp.
__attribute__((target("avx2"))) std::size_t ReduceBlendedOnePairAVX2(const std::int16_t* v,
                                                                      const std::int32_t* first,
                                                                      const std::int32_t* wexp, std::int32_t bias,
                                                                      std::size_t width, TColor32* out) {
  const __m256i spread = _mm256_setr_epi8(KDL_SPREAD_WORDS, KDL_SPREAD_WORDS);
  const __m256i start = _mm256_set1_epi32(bias);
  // at(x) loads output x's two blended pixels as eight words.
  const auto at = [&](std::size_t x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * static_cast<std::size_t>(first[x])));
  };
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i r[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t a = x + 2 * i;
      // Output a's pixels go in the low lane and output a + 1's in the high lane, spread into
      // channel pairs. Their weights follow each other at wexp + 4a.
      const __m256i px = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(at(a)), at(a + 1), 1), spread);
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wexp + 4 * a));
      r[i] = _mm256_srai_epi32(_mm256_add_epi32(start, _mm256_madd_epi16(px, w)), 16);
    }
    // Lanes hold x, x + 2, x + 4, x + 6 | x + 1, x + 3, ... after the packs.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  // The outputs left over, fewer than eight, go to the caller's SSE4.1 tail.
  return x;
}

__attribute__((target("avx2"))) void ReduceBlendedAVX2(const std::int16_t* v,
                                                       const std::int32_t* first,
                                                       const std::int32_t* wexp, std::size_t pairs,
                                                       std::int32_t bias, std::size_t width,
                                                       TColor32* out) {
  std::size_t x = 0;
  // One pair goes eight outputs per step. Even pair counts use groups, the common ones with fixed
  // counts. An odd count above one goes wholly through SSE4.1.
  if (pairs == 1) {
    x = ReduceBlendedOnePairAVX2(v, first, wexp, bias, width, out);
  } else if (pairs % 2 == 0) {
    switch (pairs / 2) {
      case 1: x = ReduceBlendedGroupsAVX2<1>(v, first, wexp, 2, bias, width, out); break;
      case 2: x = ReduceBlendedGroupsAVX2<2>(v, first, wexp, 4, bias, width, out); break;
      case 3: x = ReduceBlendedGroupsAVX2<3>(v, first, wexp, 6, bias, width, out); break;
      case 4: x = ReduceBlendedGroupsAVX2<4>(v, first, wexp, 8, bias, width, out); break;
      default: x = ReduceBlendedGroupsAVX2<0>(v, first, wexp, pairs, bias, width, out); break;
    }
  }
  _mm256_zeroupper();  // see PackRowAVX2
  if (x < width) ReduceBlendedSSE41From(v, first, wexp, pairs, bias, x, width, out);
}

#undef KDL_SPREAD_WORDS

// Its constructor installs the kernels for the running processor. Its only instance,
// kTransformSetup, is made during static initialization.
struct TTransformSetup {
  TTransformSetup() { SetupTransformFunctions(); }
};

}  // namespace

// The portable block average: each channel is summed over width × height pixels whose rows lie
// stride bytes apart, then divided through ScaleSums. An empty block, or one larger than
// kMaxAveragedArea, gives 0.
TColor32 BlockAverageReference(std::uint32_t width, std::uint32_t height, const TColor32* src,
                               std::int32_t stride) {
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  if (area == 0 || area > kMaxAveragedArea) return 0;
  std::uint64_t sums[4] = {0, 0, 0, 0};
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are stepped by stride bytes with a signed 64-bit product, as in BlockAverageSSE2.
    const TColor32* row = reinterpret_cast<const TColor32*>(
        reinterpret_cast<const std::uint8_t*>(src) + static_cast<std::int64_t>(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      const TColor32 c = row[x];
      sums[0] += c & 0xFF;
      sums[1] += (c >> 8) & 0xFF;
      sums[2] += (c >> 16) & 0xFF;
      sums[3] += c >> 24;
    }
  }
  return ScaleSums(sums, area);
}

// Mixes the upper pixels p1[0], p1[1] with the lower pixels p2[0], p2[1]. ax weights the left
// column and ay the upper row, each in 1/256.
TColor32 LinearInterpolatorReference(std::uint32_t wx, std::uint32_t wy, const TColor32* p1,
                                     const TColor32* p2) {
  // One rounding at the end, so that equal neighbours give their colour
  // back exactly.
  const std::uint32_t ax = InterpolatorWeight(wx);
  const std::uint32_t ay = InterpolatorWeight(wy);
  TColor32 result = 0;
  // Works channel by channel from the top byte down. Example: a channel of 0 on the left and 255
  // on the right, with ax = 128 and ay = 256, gives top = 32640 and (32640 × 256 + 0x8000) >> 16 =
  // 128. The largest sum, 255 × 65536 + 0x8000, fits 32 bits.
  for (int k = 24; k >= 0; k -= 8) {
    const auto ch = [k](TColor32 c) { return (c >> k) & 0xFF; };
    const std::uint32_t top = ch(p1[0]) * ax + ch(p1[1]) * (256 - ax);
    const std::uint32_t bottom = ch(p2[0]) * ax + ch(p2[1]) * (256 - ax);
    result |= ((top * ay + bottom * (256 - ay) + 0x8000) >> 16) << k;
  }
  return result;
}

void BilinearRunReference(const TColor32* bits, std::int32_t width, std::int32_t height,
                          TColor32 outer, std::int32_t bx, std::int32_t by, const std::int32_t* xs,
                          const std::int32_t* ys, std::int32_t count, TColor32* out) {
  // Read i is at (bx + xs[i], by + ys[i]), each checked on its own by BilinearRead.
  for (std::int32_t i = 0; i < count; ++i) out[i] = BilinearRead(bits, width, height, outer, bx + xs[i], by + ys[i]);
}

void BilinearRowReference(const TColor32* bits, std::int32_t width, std::int32_t height,
                          TColor32 outer, std::int32_t bx, std::int32_t by, std::int32_t count,
                          TColor32* out) {
  // Every read is one whole pixel further along row by, so one pair of weights serves them all.
  // Reads outside [lo, hi) get the outer colour.
  const auto [lo, hi] = InsideReads(width, height, bx, by, count);
  std::fill(out, out + lo, outer);
  if (hi > lo) {
    const TColor32* p = bits + static_cast<std::int64_t>(by >> 8) * width + ((bx + 256 * lo) >> 8);
    const std::uint32_t wx = 256 - (static_cast<std::uint32_t>(bx) & 0xFF);
    const std::uint32_t wy = 256 - (static_cast<std::uint32_t>(by) & 0xFF);
    // p moves one pixel per read, so read i's neighbourhood is p and p + 1 plus the same two
    // pixels on the next row.
    for (std::int32_t i = lo; i < hi; ++i, ++p) out[i] = LinearInterpolatorReference(wx << 16, wy << 16, p, p + width);
  }
  std::fill(out + hi, out + count, outer);
}

void BilinearQuadRowReference(const TColor32* bits, std::int32_t width, std::int32_t height,
                              TColor32 outer, std::int32_t ax, std::int32_t bx, std::int32_t cy,
                              std::int32_t dy, std::int32_t count, TColor32* out) {
  // Output i averages four reads, at column bases ax and bx with rows cy and dy, each moved on 256
  // i. An outside read counts as the outer colour.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t step = std::int64_t{256} * i;
    const TColor32 reads[4] = {BilinearRead(bits, width, height, outer, ax + step, cy),
                               BilinearRead(bits, width, height, outer, ax + step, dy),
                               BilinearRead(bits, width, height, outer, bx + step, cy),
                               BilinearRead(bits, width, height, outer, bx + step, dy)};
    TColor32 mean = 0;
    for (int k = 0; k < 32; k += 8) {
      std::uint32_t sum = 0;
      for (const TColor32 c : reads) sum += (c >> k) & 0xFF;
      // The sum of four channels is at most 1020, and the shift floors its quarter: 255, 255, 0, 1
      // give 511 >> 2 = 127.
      mean |= (sum >> 2) << k;
    }
    out[i] = mean;
  }
}

// These are the defaults before setup: all portable routines, with the five window and
// vertical-first row-kernel slots left null.
TBlockAverageFunc BlockAverage = BlockAverageReference;
TBilinearRunFunc BilinearRun = BilinearRunReference;
TBilinearRowFunc BilinearRow = BilinearRowReference;
TBilinearQuadRowFunc BilinearQuadRow = BilinearQuadRowReference;
TStretchRowKernels StretchRowKernels = {ReduceRowReference, AccumulateRowReference,
                                        PackRowReference,   CombineRowsReference,
                                        nullptr,            nullptr,
                                        nullptr,            nullptr,
                                        nullptr};
TLinearInterpolatorFunc LinearInterpolator = LinearInterpolatorReference;

// Uses the processor level reported by ActiveSimdLevel.
void SetupTransformFunctions() { SetupTransformFunctions(ActiveSimdLevel()); }

// Compares levels by order. The bilinear run, row and quad-row kernels need AVX2; block average
// and single interpolation need SSE2; the row kernels need SSE4.1, and the AVX2 set still uses
// ReduceRowSSE41. Below SSE4.1 the last five row-kernel slots are null.
void SetupTransformFunctions(TSimdLevel level) {
  BilinearRun = level >= TSimdLevel::slAVX2 ? BilinearRunAVX2 : BilinearRunReference;
  BilinearRow = level >= TSimdLevel::slAVX2 ? BilinearRowAVX2 : BilinearRowReference;
  BilinearQuadRow = level >= TSimdLevel::slAVX2 ? BilinearQuadRowAVX2 : BilinearQuadRowReference;
  if (level >= TSimdLevel::slSSE2) {
    BlockAverage = BlockAverageSSE2;
    LinearInterpolator = LinearInterpolatorSSE2;
  } else {
    BlockAverage = BlockAverageReference;
    LinearInterpolator = LinearInterpolatorReference;
  }
  if (level >= TSimdLevel::slAVX2)
    StretchRowKernels = {ReduceRowSSE41,   AccumulateRowAVX2, PackRowAVX2,
                         CombineRowsAVX2,  ReduceWindowAVX2,  CombineWindowAVX2,
                         PackWindowAVX2,   BlendRowsAVX2,     ReduceBlendedAVX2};
  else if (level >= TSimdLevel::slSSE41)
    StretchRowKernels = {ReduceRowSSE41,   AccumulateRowSSE41, PackRowSSE41,
                         CombineRowsSSE41, ReduceWindowSSE41,  CombineWindowSSE41,
                         PackWindowSSE41,  BlendRowsSSE41,     ReduceBlendedSSE41};
  else
    StretchRowKernels = {ReduceRowReference, AccumulateRowReference, PackRowReference,
                         CombineRowsReference, nullptr, nullptr, nullptr, nullptr, nullptr};
}

namespace {
// Built during static initialization. It is defined after the function pointers in this file, so
// the portable defaults are set before it replaces them.
const TTransformSetup kTransformSetup;
}

}  // namespace kdl
