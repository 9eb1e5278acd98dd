/*
 * Implements TBitmap32 over one contiguous block of B, G, R, A pixels that a QImage views without
 * copying, so Qt painting and the pixel kernels touch the same bytes. The free SetSize* helpers
 * set a thread-local storage mode that ChangeSize reads and clears on its first call, which picks
 * whether new storage is cleared, left as it is, taken zeroed, or reused from the old block.
 * ReleaseZeroed, TouchForWriting and ClearRowsFrom work on the storage from outside. Sub-pixel
 * plots and reads weigh their four pixels through GAMMA_TABLE. Streaming and Assign call Changed
 * even when they throw, and then rethrow.
 */
#include "raster/Bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <typeinfo>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include "raster/BmpFile.h"
#include "raster/LowLevel.h"
#include "raster/StreamIO.h"
#include "raster/Transforms.h"
#include "raster/UninitializedSize.h"

namespace kdl {

// Read by Plot256 and GetPixelT256 with no lock, so SetGamma must not run while other threads
// plot. With gamma 0.7, entry 128 is (128/255)^0.7 x 255 = 157.4, stored as 157.
std::uint8_t GAMMA_TABLE[256];

// Every entry is rewritten; for any positive gamma, 0 maps to 0 and 255 to 255, and a gamma below
// 1 raises the weights in between.
void SetGamma(float gamma) {
  for (int i = 0; i < 256; ++i)
    GAMMA_TABLE[i] = static_cast<std::uint8_t>(
        std::nearbyint(std::pow(static_cast<double>(i) / 255.0, static_cast<double>(gamma)) * 255.0));
}

namespace {

// ReadData raises this one message for every kind of failure: a short header, an oversized count
// or missing bytes.
constexpr const char* kReadError = "Stream read error";

// Sub-pixel plotting starts with gamma 0.7.
const bool kGammaReady = (SetGamma(0.7f), true);

// Writes little-endian whatever the host order; going through uint32 makes the shifts well defined
// for negatives, so -1 writes FF FF FF FF.
void PutInt32(std::ostream& s, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
  s.write(b, 4);
}

// b[3] is widened to unsigned before the shift so that byte values above 0x7F never shift into an
// int's sign bit; bytes 10 00 00 00 give 16.
std::int32_t GetInt32(const std::uint8_t* b) {
  return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                   (static_cast<std::uint32_t>(b[3]) << 24));
}

// Bilinear read with both weights limited to 255.
TColor32 Interpolator(std::uint32_t wx, std::uint32_t wy, const TColor32* p1, const TColor32* p2) {
  if (wx > 255) wx = 255;
  if (wy > 255) wy = 255;
  // Each row's two neighbours are mixed by wx first, then the two row results by wy.
  return CombineReg(CombineReg(p1[0], p1[1], wx), CombineReg(p2[0], p2[1], wx), wy);
}

}  // namespace

TBitmap32::TBitmap32() : font_(std::make_unique<TFont>()) {
  (void)kGammaReady;
  // The lambda holds this, which is sound because font_ is owned by the bitmap and dies with it.
  font_->OnChange = [this](TFont&) { FontChanged(); };
  SetCombineMode(cmBlend);
}

TBitmap32::~TBitmap32() {
  // Events are dropped before the teardown so that releasing the device or storage cannot call
  // back into handlers.
  BeginUpdate();
  Lock();
  OnChange = nullptr;
  OnResize = nullptr;
  OnHandleChanged = nullptr;
  // The canvas and the QImage go before bits_ because both refer to the pixel memory.
  canvas_.reset();
  dc_.reset();
  bits_.reset();
  Unlock();
}

namespace {
// How the next new storage is had, set only for the duration of
// SetSizeUninitialized, SetSizeReusing or SetSizeZeroed on this thread.
enum class TNewStorage { Cleared, Uninitialized, Zeroed, Reused };
// Per thread, so a resize on another thread never picks up this thread's mode.
thread_local TNewStorage tNewStorage = TNewStorage::Cleared;

// The mode is put back to Cleared on both paths, so a SetSize that throws, or one that never
// reaches ChangeSize, does not leave the mode for a later resize.
bool SetSizeWith(TBitmap32& bitmap, std::int32_t width, std::int32_t height, TNewStorage how) {
  tNewStorage = how;
  try {
    const bool changed = bitmap.SetSize(width, height);
    tNewStorage = TNewStorage::Cleared;
    return changed;
  } catch (...) {
    tNewStorage = TNewStorage::Cleared;
    throw;
  }
}
}  // namespace

// New storage is not cleared, so the caller must write every pixel before any is read.
bool SetSizeUninitialized(TBitmap32& bitmap, std::int32_t width, std::int32_t height) {
  return SetSizeWith(bitmap, width, height, TNewStorage::Uninitialized);
}

// Old storage is kept when it is not zeroed and holds between half and all of its count: from
// 1,000,000 pixels, 800x800 (640,000) reuses it, while 700x700 (490,000) allocates afresh; reused
// pixels keep their old contents.
bool SetSizeReusing(TBitmap32& bitmap, std::int32_t width, std::int32_t height) {
  return SetSizeWith(bitmap, width, height, TNewStorage::Reused);
}

bool SetSizeZeroed(TBitmap32& bitmap, std::int32_t width, std::int32_t height) {
  // The old storage goes first: its pixels are not zero, and it need not
  // live beside the new.
  if (bitmap.Width() == std::max(width, 0) && bitmap.Height() == std::max(height, 0)) bitmap.SetSize(0, 0);
  // The deleter marks this storage as Zeroed, which ReleaseZeroed reads and which rules it out of
  // reuse.
  return SetSizeWith(bitmap, width, height, TNewStorage::Zeroed);
}

// The caller's rect must cover every pixel written since the zeroed allocation; otherwise nonzero
// pixels stay behind under ZeroAgain.
void ReleaseZeroed(TBitmap32& bitmap, const TRect& written) {
  const std::int32_t l = std::clamp(written.Left, 0, bitmap.Width());
  const std::int32_t r = std::clamp(written.Right, l, bitmap.Width());
  const std::int32_t t = std::clamp(written.Top, 0, bitmap.Height());
  // After clamping, l <= r and t <= b always hold, so area is never negative.
  const std::int32_t b = std::clamp(written.Bottom, t, bitmap.Height());
  // Clearing pays where little was written; a bitmap written all over goes
  // back to the system instead.
  const std::int64_t area = std::int64_t{r - l} * (b - t);
  // At most a quarter of the bitmap: on 1000x1000, a 400x600 write (240,000 pixels) is cleared,
  // while 600x500 (300,000) is simply released.
  if (bitmap.bits_ && bitmap.bits_.get_deleter().Zeroed && 4 * area <= std::int64_t{bitmap.Width()} * bitmap.Height()) {
    if (r > l)
      for (std::int32_t y = t; y < b; ++y)
        std::memset(bitmap.ScanLine(y) + l, 0, static_cast<std::size_t>(r - l) * sizeof(TColor32));
    bitmap.bits_.get_deleter().ZeroAgain = true;
  }
  bitmap.SetSize(0, 0);
}

void TouchForWriting(TBitmap32& bitmap, const TRect& rect) {
  const std::int32_t top = std::clamp(rect.Top, 0, bitmap.Height());
  const std::int32_t bottom = std::clamp(rect.Bottom, top, bitmap.Height());
  if (bitmap.Empty() || bottom <= top) return;
  // madvise needs a page-aligned start, so first is rounded down to the page that holds row top;
  // end is one past the last pixel of row bottom-1.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(bitmap.ScanLine(top)) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(bitmap.ScanLine(bottom - 1) + bitmap.Width());
  // One call brings in every page; where the system cannot, each page is
  // written with what it holds.
  if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0) return;
  auto* bits = reinterpret_cast<unsigned char*>(bitmap.ScanLine(top));
  const auto* last = reinterpret_cast<unsigned char*>(end);
  // The volatile store keeps the compiler from dropping a write of a byte back onto itself.
  for (auto* p = bits; p < last; p += page) *reinterpret_cast<volatile unsigned char*>(p) = *p;
}

// Rows are contiguous with a stride of exactly Width pixels, so one memset clears from firstRow to
// the end; a negative firstRow clears the whole bitmap.
void ClearRowsFrom(TBitmap32& bitmap, std::int32_t firstRow) {
  if (bitmap.Empty()) return;
  firstRow = std::max<std::int32_t>(0, firstRow);
  if (firstRow >= bitmap.Height()) return;
  std::memset(bitmap.ScanLine(firstRow), 0,
              static_cast<std::size_t>(bitmap.Height() - firstRow) *
                  static_cast<std::size_t>(bitmap.Width()) * sizeof(TColor32));
}

// bits_ can also be null after a failed allocation, while the base size says otherwise.
bool TBitmap32::Empty() const { return TCustomMap::Empty() || !bits_; }

void TBitmap32::ChangeSize(std::int32_t& width, std::int32_t& height, std::int32_t newWidth,
                           std::int32_t newHeight) {
  // Only the resize made by SetSizeUninitialized or SetSizeZeroed itself
  // has its storage so, not one that its events cause.
  const TNewStorage how = tNewStorage;
  // Cleared at once, so a resize made by FontChanged or HandleChanged handlers gets ordinary
  // cleared storage.
  tNewStorage = TNewStorage::Cleared;
  FontChanged();
  canvas_.reset();
  dc_.reset();
  // Storage that holds the new size and is at most twice it serves again:
  // its pages are in memory already, where new storage would fault each in
  // on first touch.
  std::unique_ptr<TColor32, TPixelDeleter> old = std::move(bits_);
  // A non-positive width or height gives 0, which rules out reuse.
  const std::int64_t asked = newWidth > 0 && newHeight > 0 ? static_cast<std::int64_t>(newWidth) * newHeight : 0;
  if (!(how == TNewStorage::Reused && old && !old.get_deleter().Zeroed && asked > 0 &&
        static_cast<std::uint64_t>(asked) <= old.get_deleter().Count &&
        old.get_deleter().Count / 2 <= static_cast<std::uint64_t>(asked)))
    old.reset();
  // Zeroed before allocating, so after an exception the bitmap reports no size.
  width = 0;
  height = 0;
  try {
    if (newWidth > 0 && newHeight > 0) {
      const std::int64_t pixels = static_cast<std::int64_t>(newWidth) * newHeight;
      // 2^28 pixels: 16384x16384 is allowed, 16385x16384 throws.
      if (pixels > kMaxBitmapPixels) throw Exception("Can't allocate the DIB handle");
      const auto count = static_cast<std::size_t>(pixels);
      if (old)
        bits_ = std::move(old);
      else if (how == TNewStorage::Zeroed)
        bits_ = std::unique_ptr<TColor32, TPixelDeleter>(AllocateZeroedPixels(count), TPixelDeleter{count, true});
      else
        bits_ = std::unique_ptr<TColor32, TPixelDeleter>(AllocatePixels(count), TPixelDeleter{count});
      if (!bits_) throw Exception("Can't allocate the DIB handle");
      // Uninitialized, Zeroed and Reused storage is left as it is.
      if (how == TNewStorage::Cleared) std::memset(bits_.get(), 0, count * sizeof(TColor32));
      // The device views our memory; it never owns or copies it.
      dc_ = std::make_unique<QImage>(reinterpret_cast<uchar*>(bits_.get()), newWidth, newHeight,
                                     static_cast<qsizetype>(newWidth) * 4, QImage::Format_ARGB32);
      // The image must use our buffer rather than its own, or drawing on it would miss Bits.
      if (dc_->isNull() || dc_->constBits() != reinterpret_cast<const uchar*>(bits_.get())) {
        dc_.reset();
        bits_.reset();
        throw Exception("Can't create compatible DC");
      }
    }
  } catch (...) {
    // Listeners hear of the lost device before the exception goes on.
    ResetClipRect();
    HandleChanged();
    throw;
  }
  // For a zero or negative request, no storage or device is made, yet the size is still stored.
  width = newWidth;
  height = newHeight;
  ResetClipRect();
  HandleChanged();
}

void TBitmap32::HandleChanged() {
  // Any existing canvas is re-targeted to the new device, which is null when the bitmap is empty.
  if (canvas_) canvas_->SetDevice(dc_.get());
  if (OnHandleChanged) OnHandleChanged(this);
}

void TBitmap32::ResetClipRect() {
  clipRect_ = BoundsRect();
  UpdateClipRects();
}

void TBitmap32::UpdateClipRects() {
  // Shifts of the clip edges as unsigned so that no sign bit is shifted.
  auto shl = [](std::int32_t v, int n) {
    // Left-shifting a negative int is undefined before C++20; with this shift, Left = -2 << 16
    // gives -131072, which is -2 x 65536.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << n);
  };
  fixedClipRect_ = {shl(clipRect_.Left, 16), shl(clipRect_.Top, 16), shl(clipRect_.Right, 16),
                    shl(clipRect_.Bottom, 16)};
  clipRect24_8_ = {shl(clipRect_.Left, 8), shl(clipRect_.Top, 8), shl(clipRect_.Right, 8),
                   shl(clipRect_.Bottom, 8)};
  const TRect b = BoundsRect();
  // clipping_ tells the kernels whether any clip test is needed.
  clipping_ = !EqualRect(clipRect_, b);
}

TCanvas& TBitmap32::Canvas() {
  if (!canvas_) {
    // Built lazily on the current device, which may be null; the bitmap font is assigned to it
    // once, at creation, and canvas changes are passed on as Changed.
    canvas_ = std::make_unique<TCanvas>(dc_.get());
    canvas_->Font().Assign(*font_);
    canvas_->OnChange = [this] { Changed(); };
  }
  return *canvas_;
}

// The next Canvas() call builds a fresh canvas and takes the font again.
void TBitmap32::DeleteCanvas() { canvas_.reset(); }

void TBitmap32::FontChanged() {
  // Qt fonts are built from the description on each use; nothing is
  // selected into the device that would need releasing.
}

void TBitmap32::SetDrawMode(TDrawMode value) {
  if (drawMode_ == value) return;
  drawMode_ = value;
  Changed();
}

void TBitmap32::SetCombineMode(TCombineMode value) {
  // Unlike the other setters, this one calls Changed even when the value is unchanged; the
  // constructor depends on that to fire once.
  combineMode_ = value;
  Changed();
}

void TBitmap32::SetMasterAlpha(std::uint32_t value) {
  if (masterAlpha_ == value) return;
  masterAlpha_ = value;
  Changed();
}

void TBitmap32::SetStretchFilter(TStretchFilter value) {
  if (stretchFilter_ == value) return;
  stretchFilter_ = value;
  Changed();
}

void TBitmap32::Clear(TColor32 color) {
  if (Empty()) return;
  // The whole storage is one run, so a single fill covers every pixel; the default colour is
  // opaque black.
  FillLongword(bits_.get(), static_cast<std::int64_t>(Width()) * Height(), color);
  Changed();
}

// Keeps RGB and replaces only the alpha byte: with 0x80, 0x12345678 becomes 0x80345678. Changed
// fires even for an empty bitmap.
void TBitmap32::ResetAlpha(std::uint8_t alpha) {
  if (!Empty()) {
    const std::int64_t n = static_cast<std::int64_t>(Width()) * Height();
    const TColor32 a = static_cast<TColor32>(alpha) << 24;
    TColor32* p = bits_.get();
    for (std::int64_t i = 0; i < n; ++i) p[i] = (p[i] & 0x00FFFFFFu) | a;
  }
  Changed();
}

void TBitmap32::DrawTo(TBitmap32& dst, const TRect& dstRect) {
  DrawToRect(dst, dstRect, BoundsRect());
}

void TBitmap32::DrawToRect(TBitmap32& dst, const TRect& dstRect, const TRect& srcRect) {
  // Nothing is drawn when either side is empty; clipping uses only the destination's ClipRect.
  if (Empty() || dst.Empty()) return;
  StretchTransfer(&dst, dstRect, dst.ClipRect(), this, srcRect, stretchFilter_, drawMode_,
                  OnPixelCombine);
  dst.Changed();
}

void TBitmap32::DrawToDC(QPainter& dc, std::int32_t x, std::int32_t y) const {
  if (Empty()) return;
  dc.save();
  // Source mode copies the alpha as it stands instead of blending it; save and restore leave the
  // painter's own state alone.
  dc.setCompositionMode(QPainter::CompositionMode_Source);
  dc.drawImage(QPoint(x, y), *dc_);
  dc.restore();
}

void TBitmap32::Assign(const TBitmap32* source) {
  BeginUpdate();
  try {
    if (source == nullptr) {
      SetSize(0, 0);
    } else {
      SetSize(source->Width(), source->Height());
      // The modes are copied only when both sides have pixels, so an empty source changes the size
      // alone.
      if (!Empty() && !source->Empty()) {
        MoveLongword(source->Bits(), bits_.get(), static_cast<std::int64_t>(Width()) * Height());
        drawMode_ = source->drawMode_;
        masterAlpha_ = source->masterAlpha_;
        outerColor_ = source->outerColor_;
        stretchFilter_ = source->stretchFilter_;
      }
    }
  } catch (...) {
    EndUpdate();
    Changed();
    throw;
  }
  EndUpdate();
  Changed();
}

bool TBitmap32::Equal(const TBitmap32& other) const {
  // Two empty bitmaps compare equal; an empty one never equals a non-empty one.
  if (Empty() || other.Empty()) return Empty() && other.Empty();
  // Dynamic types are compared, so an instance of a subclass never equals a plain TBitmap32.
  if (typeid(*this) != typeid(other)) return false;
  // Our BMP serialisation is the size plus the raw pixels, so comparing
  // those is comparing the serialisations.
  return Width() == other.Width() && Height() == other.Height() &&
         std::memcmp(bits_.get(), other.Bits(),
                     static_cast<std::size_t>(static_cast<std::int64_t>(Width()) * Height() * 4)) == 0;
}

void TBitmap32::LoadFromStream(std::istream& stream) {
  try {
    // Parsed before BeginUpdate, so a malformed file leaves the bitmap untouched apart from the
    // Changed call.
    TBmpImage image = ReadBmp(stream);
    BeginUpdate();
    try {
      // The reader hands over every pixel (what the file skips is already
      // transparent), so the storage is not cleared before the copy.
      const bool whole = image.Width > 0 && image.Height > 0 &&
                         image.Pixels.size() == static_cast<std::size_t>(std::int64_t{image.Width} * image.Height);
      // When the pixel count does not match width x height, SetSize clears the storage and only
      // the pixels on hand are copied.
      if (whole)
        SetSizeUninitialized(*this, image.Width, image.Height);
      else
        SetSize(image.Width, image.Height);
      if (!Empty())
        std::memcpy(bits_.get(), image.Pixels.data(), image.Pixels.size() * sizeof(TColor32));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

void TBitmap32::SaveToStream(std::ostream& stream) const {
  // An empty bitmap writes no bytes at all, not even a header.
  if (Empty()) return;
  WriteBmp32(stream, Width(), Height(), bits_.get());
}

void TBitmap32::ReadData(std::istream& stream) {
  try {
    std::uint8_t head[8];
    if (!ReadExact(stream, head, 8)) throw EBitmapReadError(kReadError);
    const std::int32_t w = GetInt32(head);
    const std::int32_t h = GetInt32(head + 4);
    // Check the promised size against the bytes really there before
    // allocating for it.
    const std::int64_t pixels = (w > 0 && h > 0) ? static_cast<std::int64_t>(w) * h : 0;
    // A non-positive width or height means 0 pixels; 100x50 needs 20,000 bytes after the header.
    if (pixels > kMaxBitmapPixels) throw EBitmapReadError(kReadError);
    const std::int64_t remaining = StreamRemaining(stream);
    // A negative remaining count is taken to mean that the stream cannot report its length.
    if (remaining >= 0) {
      if (remaining < pixels * 4) throw EBitmapReadError(kReadError);
      SetSize(w, h);
      if (!Empty() && !ReadExact(stream, bits_.get(), pixels * 4)) throw EBitmapReadError(kReadError);
    } else {
      // A stream that cannot tell its length: collect the bytes as they
      // come, so that a lying header costs nothing.
      std::vector<std::uint8_t> bytes;
      // Fails, and leaves the bitmap as it was, when the stream ends before pixels x 4 bytes.
      if (!ReadGrowing(stream, pixels * 4, bytes)) throw EBitmapReadError(kReadError);
      SetSize(w, h);
      if (!Empty()) std::memcpy(bits_.get(), bytes.data(), bytes.size());
    }
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

void TBitmap32::WriteData(std::ostream& stream) const {
  // The 8-byte header is written even for an empty bitmap, so ReadData always finds one.
  PutInt32(stream, Width());
  PutInt32(stream, Height());
  if (!Empty())
    stream.write(reinterpret_cast<const char*>(bits_.get()),
                 static_cast<std::streamsize>(static_cast<std::int64_t>(Width()) * Height() * 4));
}

bool TBitmap32::DataIsStored(const TBitmap32* ancestor) const {
  // With an ancestor, Data is stored only when the pixels differ; an empty bitmap with no ancestor
  // stores nothing.
  if (ancestor != nullptr) return !Equal(*ancestor);
  return !Empty();
}

// ---- Pixels -----------------------------------------------------------------

TColor32 TBitmap32::GetPixelS(std::int32_t x, std::int32_t y) const {
  // The clip is half-open: Right and Bottom are outside, and those reads return OuterColor.
  if (x >= clipRect_.Left && x < clipRect_.Right && y >= clipRect_.Top && y < clipRect_.Bottom)
    return GetPixel(x, y);
  return outerColor_;
}

void TBitmap32::SetPixelS(std::int32_t x, std::int32_t y, TColor32 value) {
  if (x >= clipRect_.Left && x < clipRect_.Right && y >= clipRect_.Top && y < clipRect_.Bottom)
    SetPixel(x, y, value);
}

void TBitmap32::SetPixelT(std::int32_t x, std::int32_t y, TColor32 value) {
  // No bounds check: x and y must lie inside the storage.
  BLEND_MEM[combineMode_](value, *PixelPtr(x, y));
  EMMS();
}

void TBitmap32::SetPixelTS(std::int32_t x, std::int32_t y, TColor32 value) {
  if (x >= clipRect_.Left && x < clipRect_.Right && y >= clipRect_.Top && y < clipRect_.Bottom)
    SetPixelT(x, y, value);
}

namespace {

// Spreads a plot at (x, y) in 24.8 over its four pixels, each weighed by
// the gamma-corrected overlap and the colour's alpha; only the pixels that
// keep says are touched.
template <typename Keep>
void Plot256(TBitmap32& b, TCombineMem combine, std::int32_t x, std::int32_t y, TColor32 value, Keep keep) {
  // x = 0x340 gives ix 3 and fx 64, so with gamma 0.7 wx1 = GAMMA_TABLE[64] = 97 and wx0 =
  // GAMMA_TABLE[191] = 208. With fy 0 and alpha 255, pixel (3, y) gets 208 x 255 x 255 >> 16 =
  // 206.
  const std::int32_t ix = x >> 8, iy = y >> 8;
  const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFF;
  const std::uint32_t fy = static_cast<std::uint32_t>(y) & 0xFF;
  const std::uint32_t wx1 = GAMMA_TABLE[fx], wx0 = GAMMA_TABLE[255 - fx];
  const std::uint32_t wy1 = GAMMA_TABLE[fy], wy0 = GAMMA_TABLE[255 - fy];
  const std::uint32_t a = value >> 24;
  if (keep(ix, iy)) combine(value, *b.PixelPtr(ix, iy), (wx0 * a) * wy0 >> 16);
  if (keep(ix + 1, iy)) combine(value, *b.PixelPtr(ix + 1, iy), wy0 * (wx1 * a) >> 16);
  if (keep(ix + 1, iy + 1)) combine(value, *b.PixelPtr(ix + 1, iy + 1), (wx1 * a) * wy1 >> 16);
  if (keep(ix, iy + 1)) combine(value, *b.PixelPtr(ix, iy + 1), (wx0 * a) * wy1 >> 16);
  EMMS();
}

}  // namespace

void TBitmap32::SetPixelT256(std::int32_t x, std::int32_t y, TColor32 value) {
  // Writes pixels ix..ix+1 and iy..iy+1 unchecked, so all four must be inside the storage.
  Plot256(*this, COMBINE_MEM[combineMode_], x, y, value, [](std::int32_t, std::int32_t) { return true; });
}

void TBitmap32::SetPixelTS256(std::int32_t x, std::int32_t y, TColor32 value) {
  const TRect& c = clipRect_;
  const std::int64_t x64 = x, y64 = y;
  // 64-bit so that edge x 256 cannot overflow; the test drops only plots whose four pixels all
  // fall outside, since x >= (Left-1) x 256 lets ix+1 reach Left.
  if (x64 < (static_cast<std::int64_t>(c.Left) - 1) * 256 || x64 >= static_cast<std::int64_t>(c.Right) * 256 ||
      y64 < (static_cast<std::int64_t>(c.Top) - 1) * 256 || y64 >= static_cast<std::int64_t>(c.Bottom) * 256)
    return;
  const std::int32_t ix = x >> 8, iy = y >> 8;
  // ix < Right-1 keeps the right-hand pixel ix+1 inside the clip, so the unchecked path is enough
  // here.
  if (ix >= c.Left && iy >= c.Top && ix < c.Right - 1 && iy < c.Bottom - 1) {
    SetPixelT256(x, y, value);
    return;
  }
  // On the clip border: only the corners that lie inside.
  Plot256(*this, COMBINE_MEM[combineMode_], x, y, value, [&c](std::int32_t px, std::int32_t py) {
    return px >= c.Left && px < c.Right && py >= c.Top && py < c.Bottom;
  });
}

void TBitmap32::SetPixelFS(TFixed x, TFixed y, TColor32 value) {
  // 16.16 becomes 24.8 by adding 127 and dropping 8 bits: 0x18080 (about 1.502) gives 384, which
  // is pixel 1 at fraction 128.
  SetPixelTS256(static_cast<std::int32_t>((static_cast<std::int64_t>(x) + 127) >> 8),
                static_cast<std::int32_t>((static_cast<std::int64_t>(y) + 127) >> 8), value);
  EMMS();
}

TColor32 TBitmap32::GetPixelT256(std::int32_t x, std::int32_t y) const {
  const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFF;
  const std::uint32_t fy = static_cast<std::uint32_t>(y) & 0xFF;
  // Reads p, p+1, p+Width and p+Width+1 unchecked, so x>>8 and y>>8 must each be at least one
  // below the last column and row.
  const TColor32* p = PixelPtr(x >> 8, y >> 8);
  const TColor32 result =
      Interpolator(GAMMA_TABLE[255 - fx], GAMMA_TABLE[255 - fy], p, p + Width());
  EMMS();
  return result;
}

TColor32 TBitmap32::GetPixelTS256(std::int32_t x, std::int32_t y) const {
  // Checks the bitmap's bounds, not ClipRect; x or y of 0 or less also gets OuterColor.
  if (x > 0 && y > 0 && static_cast<std::int64_t>(x) < (static_cast<std::int64_t>(Width()) - 1) * 256 &&
      static_cast<std::int64_t>(y) < (static_cast<std::int64_t>(Height()) - 1) * 256)
    return GetPixelT256(x, y);
  return outerColor_;
}

// ---- Text -------------------------------------------------------------------

void TBitmap32::Textout(const TRect& dstRect, unsigned flags, const std::string& text) {
  // QRect takes inclusive corners, so Right-1 and Bottom-1 keep dstRect half-open; Changed fires
  // even when there is no device to draw on.
  if (dc_)
    DrawText(*dc_, QRect(QPoint(dstRect.Left, dstRect.Top), QPoint(dstRect.Right - 1, dstRect.Bottom - 1)),
             flags, Windows1252ToQString(text), *font_);
  Changed();
}

void TBitmap32::TextoutW(const TRect& dstRect, unsigned flags, const std::u16string& text) {
  if (dc_)
    DrawText(*dc_, QRect(QPoint(dstRect.Left, dstRect.Top), QPoint(dstRect.Right - 1, dstRect.Bottom - 1)),
             flags, QString::fromStdU16String(text), *font_);
  Changed();
}

// Measures with the same font object that Textout draws with, so no device is needed.
TSize TBitmap32::TextExtentW(const std::u16string& text) const {
  // Qt measures without a device, with the same font the drawing uses.
  return TextExtent(*font_, QString::fromStdU16String(text));
}

}  // namespace kdl
