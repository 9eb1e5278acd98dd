// TdtpPage::PrintPage and its band splitting.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/resources/BitmapResource.h"
#include "document/view/Page.h"
#include "document/view/PagePrinting.h"
#include "platform/Exception.h"
#include "platform/PrintSurface.h"
#include "raster/Bitmap32.h"
#include "raster/UninitializedSize.h"
#include "raster/Utilities.h"

namespace kdl {
namespace {

// What the device's paper shows where no band lands.
constexpr TColor32 kBlankPaper = 0xFFFFFFFFu;

// A rounded pixel extent; one that does not fit 32 bits is refused rather
// than wrapped into a small or negative size.
std::int32_t RoundExtent(double value) {
  const double r = std::nearbyint(value);
  if (!(r >= 0) || r > std::numeric_limits<std::int32_t>::max())
    throw Exception("The page is too large to print at this resolution");
  return static_cast<std::int32_t>(r);
}

std::int64_t Area(const TRect& r) {
  return static_cast<std::int64_t>(r.Width()) * static_cast<std::int64_t>(r.Height());
}

// Bytes of the render caches of a shape and its subtree.
std::int64_t CacheBytes(const TdtpShape& shape) {
  std::int64_t bytes = 0;
  if (const TBitmap32* cache = shape.Cache())
    bytes = Area(cache->BoundsRect()) * std::int64_t{sizeof(TColor32)};
  for (int i = 0; i < shape.GetShapeCount(); ++i)
    if (const TdtpShape* child = shape.GetShape(i)) bytes += CacheBytes(*child);
  return bytes;
}

// One page's job: the fixed values every band shares.
class TBandPrinter final : public TdtpPaintWatcher {
 public:
  TBandPrinter(TdtpPage& page, TPrintSurface& surface, const TRect& pageRect, const TRect& d,
               const TRect& s, float dpm, int rotation, bool mirrorRows, bool flipRows,
               const TdtpPaintInfo& info, TColor32 paper, bool optimized)
      : page_(page), surface_(surface), p_(pageRect), d_(d), dpm_(dpm), rotation_(rotation),
        mirrorRows_(mirrorRows), flipRows_(flipRows), info_(info), paper_(paper),
        optimized_(optimized),
        onDeviceGrid_(d.Width() != s.Width() || d.Height() != s.Height()) {}

  // freeCaches lets each shape's caches go after the last band it draws in,
  // and earlier where they would pass cacheBudget bytes.
  void Print(const TRect& s, bool freeCaches, std::int64_t cacheBudget);

  // Holds the page's shapes' caches within the budget.
  void Drawn(TdtpShape& shape) override;

 private:
  struct TBand {
    TRect D, S;
    // The upper end of the band's share of the job's progress.
    double Hi;
  };
  void SplitBands(TRect d, TRect s, double lo, double hi);
  TFloatRect BandArea(const TRect& d, const TRect& s) const;
  bool OnlyPaper(const TFloatRect& area) const;
  void RenderBand(TRect d, const TRect& s, const TFloatRect& area);
  void FreeCaches(std::size_t k);

  TdtpPage& page_;
  TPrintSurface& surface_;
  const TRect p_;
  // The whole destination.
  const TRect d_;
  const float dpm_;
  const int rotation_;
  const bool mirrorRows_;
  const bool flipRows_;
  TdtpPaintInfo info_;
  const TColor32 paper_;
  const bool optimized_;
  // Where the destination's size differs from the render size, each band
  // is drawn straight on the device's pixel grid, mapped from the whole
  // destination. Resampling every band on its own would shift it by up to
  // half a pixel against its neighbours: a seam along every border.
  const bool onDeviceGrid_;
  std::vector<TBand> bands_;
  // The page alone leaves white paper.
  bool whitePaper_ = false;
  // The page's visible shapes, bottom first.
  std::vector<TdtpShape*> shapes_;
  // For each of them: the bands whose paint reaches it, in order; the band
  // it was last drawn in; the bytes of its caches when last counted.
  std::vector<std::vector<std::size_t>> uses_;
  std::vector<std::size_t> drawnIn_;
  std::vector<std::int64_t> cacheBytes_;
  std::unordered_map<const TdtpShape*, std::size_t> index_;
  std::int64_t cacheBudget_ = 0;
  std::int64_t liveBytes_ = 0;
  std::size_t bandIndex_ = 0;
  // One band's memory for all bands: their sizes repeat, and the paper
  // fill writes every pixel.
  TBitmap32 band_;
};

void TBandPrinter::Print(const TRect& s, bool freeCaches, std::int64_t cacheBudget) {
  // The bands go row by row: a shape's cache then waits for one row of
  // bands at most, where the order of the halving would keep those of a
  // whole half page. Bands do not overlap, so the order leaves every pixel
  // as it is; the progress rises through the same fractions.
  SplitBands(d_, s, 0, 1);
  std::vector<double> progress;
  for (const TBand& band : bands_) progress.push_back(band.Hi);
  std::stable_sort(bands_.begin(), bands_.end(), [](const TBand& a, const TBand& b) {
    return a.S.Top != b.S.Top ? a.S.Top < b.S.Top : a.S.Left < b.S.Left;
  });
  TdtpBitmapResource* background = page_.EffectiveBackground();
  whitePaper_ = paper_ == kBlankPaper && !page_.NeedsCache() && !(background && HoldsBitmap(*background)) &&
                !page_.Document()->HasPaintBackground();
  for (int i = 0; i < page_.GetShapeCount(); ++i)
    if (TdtpShape* shape = page_.GetShape(i); shape && shape->Visible()) shapes_.push_back(shape);

  // The bands whose paint reaches each shape.
  std::vector<TFloatRect> areas;
  for (const TBand& band : bands_) areas.push_back(BandArea(band.D, band.S));
  uses_.resize(shapes_.size());
  for (std::size_t k = 0; k < shapes_.size(); ++k) {
    index_[shapes_[k]] = k;
    for (std::size_t i = 0; i < bands_.size(); ++i)
      if (shapes_[k]->MeetsView(areas[i], false)) uses_[k].push_back(i);
  }
  drawnIn_.assign(shapes_.size(), bands_.size());
  cacheBytes_.assign(shapes_.size(), 0);
  cacheBudget_ = cacheBudget;
  if (freeCaches) info_.Watcher = this;

  TdtpDocumentServices* doc = page_.Document();
  for (bandIndex_ = 0; bandIndex_ < bands_.size(); ++bandIndex_) {
    const std::size_t i = bandIndex_;
    // Paper is white where nothing is drawn: a band of nothing but white
    // paper need not go to the device.
    if (!OnlyPaper(areas[i])) RenderBand(bands_[i].D, bands_[i].S, areas[i]);
    // Each shape's caches go after the last band whose paint reaches it.
    if (freeCaches)
      for (std::size_t k = 0; k < shapes_.size(); ++k)
        if (!uses_[k].empty() && uses_[k].back() == i) FreeCaches(k);
    const int count = doc->ProgressCount();
    if (count > 0) {
      const int n = doc->ProgressPage();
      doc->DoProgress(ptPrint, n, count, static_cast<float>((n - 1 + progress[i]) / count));
    }
  }
}

// Caches of shapes that overlap in layers, each reaching two rows of
// bands, would all live for a whole row: hundreds of megabytes. Past the
// budget, the caches whose next band is farthest away go first, as a cache
// of pages would choose; freed after the shape just drawn, not in the
// middle of one, so the budget binds between shapes. A cache that goes is
// drawn again when needed, to the same pixels.
void TBandPrinter::Drawn(TdtpShape& shape) {
  const auto found = index_.find(&shape);
  if (found == index_.end()) return;
  const std::size_t k = found->second;
  drawnIn_[k] = bandIndex_;
  const std::int64_t bytes = CacheBytes(shape);
  liveBytes_ += bytes - cacheBytes_[k];
  cacheBytes_[k] = bytes;
  while (liveBytes_ > cacheBudget_) {
    // The band that next draws a shape: this one until it has been drawn here.
    const auto next = [&](std::size_t j) {
      const std::vector<std::size_t>& uses = uses_[j];
      const auto it = std::lower_bound(uses.begin(), uses.end(),
                                       drawnIn_[j] == bandIndex_ ? bandIndex_ + 1 : bandIndex_);
      return it == uses.end() ? std::numeric_limits<std::size_t>::max() : *it;
    };
    std::size_t farthest = shapes_.size();
    for (std::size_t j = 0; j < shapes_.size(); ++j)
      if (cacheBytes_[j] > 0 && (farthest == shapes_.size() || next(j) > next(farthest)))
        farthest = j;
    if (farthest == shapes_.size()) break;
    FreeCaches(farthest);
  }
}

void TBandPrinter::FreeCaches(std::size_t k) {
  shapes_[k]->ClearCaches();
  liveBytes_ -= cacheBytes_[k];
  cacheBytes_[k] = 0;
}

void TBandPrinter::SplitBands(TRect d, TRect s, double lo, double hi) {
  // 1. Small enough: one band. A band drawn on the device grid has D's
  // pixels, which bound it too.
  if (Area(s) < kBandPixelLimit && (!onDeviceGrid_ || Area(d) < kBandPixelLimit)) {
    bands_.push_back({d, s, hi});
    return;
  }

  // 2. Halve D and S along S's longer side; odd extents give the extra
  // pixel to the second half.
  TRect d2 = d, s2 = s;
  if (s.Width() > s.Height()) {
    d.Right = d2.Left = d.Left + d.Width() / 2;
    s.Right = s2.Left = s.Left + s.Width() / 2;
  } else {
    d.Bottom = d2.Top = d.Top + d.Height() / 2;
    s.Bottom = s2.Top = s.Top + s.Height() / 2;
  }
  const double mid = (lo + hi) / 2;
  SplitBands(d, s, lo, mid);
  SplitBands(d2, s2, mid, hi);
}

// The band's area in the page's own millimetres: S / Dpm, or on the device
// grid the part of the page that D covers of the whole.
TFloatRect TBandPrinter::BandArea(const TRect& d, const TRect& s) const {
  if (onDeviceGrid_) {
    const double sx = d_.Width() / static_cast<double>(page_.PageWidth());
    const double sy = d_.Height() / static_cast<double>(page_.PageHeight());
    return {static_cast<float>((d.Left - d_.Left) / sx), static_cast<float>((d.Top - d_.Top) / sy),
            static_cast<float>((d.Right - d_.Left) / sx), static_cast<float>((d.Bottom - d_.Top) / sy)};
  }
  return {static_cast<float>(s.Left / static_cast<double>(dpm_)), static_cast<float>(s.Top / static_cast<double>(dpm_)),
          static_cast<float>(s.Right / static_cast<double>(dpm_)),
          static_cast<float>(s.Bottom / static_cast<double>(dpm_))};
}

// Whether painting area would leave nothing but white paper: the page is
// white paper (without a picture or a painter of its own, drawn upright
// as it is) and no visible shape reaches the area, by the same test that
// keeps the paint from drawing it.
bool TBandPrinter::OnlyPaper(const TFloatRect& area) const {
  return whitePaper_ && std::none_of(shapes_.begin(), shapes_.end(), [&](const TdtpShape* shape) {
           return shape->MeetsView(area, false);
         });
}

void TBandPrinter::RenderBand(TRect d, const TRect& s, const TFloatRect& area) {
  if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0) return;

  // 1. The band at its area's pixel size.
  TBitmap32& band = band_;
  TdtpPaintInfo info = info_;
  if (onDeviceGrid_) {
    SetSizeUninitialized(band, d.Width(), d.Height());
    info.Scale = static_cast<float>(d_.Width() / static_cast<double>(page_.PageWidth()));
  } else {
    SetSizeUninitialized(band, s.Width(), s.Height());
  }
  band.ResetClipRect();
  band.Clear(paper_);
  page_.Paint(band, area, true, info);

  // 2. Nothing but paper need not go to the device.
  if (optimized_ && IsUniformColor(&band, paper_)) return;

  // 3. Turn.
  if (rotation_ == 1) RotateLeft90(&band);
  else if (rotation_ == 2) Rotate180(&band);
  else if (rotation_ == 3) RotateRight90(&band);

  // 4. Mirror; the surface takes rows top-down, so only FlipRows reverses
  // their order.
  bool mirror = mirrorRows_, flip = flipRows_;
  if (mirror) MirrorHorizontal(&band);
  if (flip) MirrorVertical(&band);

  // 5. A quarter turn exchanges the page's axes.
  if (rotation_ == 1 || rotation_ == 3) std::swap(mirror, flip);

  // 6. Mirror the band's place within the page rectangle.
  if (mirror) d = {p_.Left + p_.Right - d.Right, d.Top, p_.Left + p_.Right - d.Left, d.Bottom};
  if (flip) d = {d.Left, p_.Top + p_.Bottom - d.Bottom, d.Right, p_.Top + p_.Bottom - d.Top};

  // 7. The device position.
  const std::int32_t w = d.Width(), h = d.Height();
  TPoint origin;
  std::int32_t width = 0, height = 0;
  switch (rotation_) {
    case 0:
      origin = {d.Left, d.Top};
      width = w, height = h;
      break;
    case 1:
      origin = {p_.Left + d.Top - p_.Top, p_.Top + p_.Right - d.Left - w};
      width = h, height = w;
      break;
    case 2:
      origin = {p_.Left + p_.Right - d.Left - w, p_.Top + p_.Bottom - d.Top - h};
      width = w, height = h;
      break;
    case 3:
      origin = {p_.Left + p_.Bottom - d.Top - h, p_.Top + d.Left - p_.Left};
      width = h, height = w;
      break;
    default:
      return;
  }

  // 8. Out 1:1: the band already has the destination's size, so the
  // device's own scaler never touches it.
  if (width != band.Width() || height != band.Height()) return;
  surface_.DrawBand(origin.X, origin.Y, {band.Bits(), band.Width(), band.Height()});
}

}  // namespace

void TdtpPage::PrintPage(TPrintSurface& surface, const TRect& rect, float dpm, int rotation,
                         bool mirrorRows, bool flipRows, std::int64_t cacheBudget) {
  // 1. Nothing without a document.
  EnsureLoaded();
  TdtpDocumentServices* doc = Document();
  if (doc == nullptr) return;
  doc->BeginPrinting();
  struct TEndPrinting {
    TdtpDocumentServices* doc;
    ~TEndPrinting() { doc->EndPrinting(); }
  } endPrinting{doc};
  SetDocAngle(0);
  // A page without area has no pixels to print.
  if (!HasArea()) return;

  // 2. A quarter turn exchanges the target's width and height.
  TRect p = rect;
  if (rotation == 1 || rotation == 3) {
    p.Right = p.Left + rect.Height();
    p.Bottom = p.Top + rect.Width();
  }
  if (p.Width() <= 0 || p.Height() <= 0) return;

  // 3. Fit factor; Dpm 0 renders at the destination's size.
  const double pageWidth = PageWidth(), pageHeight = PageHeight();
  const double f = std::min(p.Height() / pageHeight, p.Width() / pageWidth);
  if (dpm == 0) dpm = static_cast<float>(f);
  if (!(dpm > 0) || !std::isfinite(dpm)) return;

  // 4. Destination, centred in the target.
  const std::int32_t dw = RoundExtent(f * pageWidth), dh = RoundExtent(f * pageHeight);
  TRect d;
  d.Left = p.Left + (p.Width() - dw) / 2;
  d.Top = p.Top + (p.Height() - dh) / 2;
  d.Right = d.Left + dw;
  d.Bottom = d.Top + dh;

  // 5. Source: the page in render pixels.
  const TRect s{0, 0, RoundExtent(static_cast<double>(dpm) * pageWidth),
                RoundExtent(static_cast<double>(dpm) * pageHeight)};
  if (Area(d) == 0 || Area(s) == 0) return;

  // 6. Paint information.
  TdtpPaintInfo info;
  info.Device = dtPrinter;
  const TColor32 paper = Color32(PageColor());
  info.BackColor = paper & 0x00FFFFFFu;
  info.Scale = dpm;
  info.RenderScale = dpm;
  info.StretchFilter = doc->Quality();
  info.FreeCache = false;
  info.ExactScale = false;

  // 7. The bands. Caches go unless the document keeps them for speed.
  const bool freeCaches = doc->Performance() == 0;
  TBandPrinter(*this, surface, p, d, s, dpm, rotation, mirrorRows, flipRows, info, paper,
               doc->OptimizedPrinting())
      .Print(s, freeCaches, cacheBudget);

  // 8. What the page keeps of its own goes too.
  if (freeCaches) ClearCaches();
}

void TdtpPage::PrintPage150(TPrintSurface& surface, const TRect& rect, int rotation,
                            bool mirrorRows, bool flipRows) {
  PrintPage(surface, rect, kPrint150Dpm, rotation, mirrorRows, flipRows);
}

}  // namespace kdl
