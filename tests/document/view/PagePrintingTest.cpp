#include <gtest/gtest.h>

#include <QPageSize>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "support/FakeDocument.h"
#include "support/PdfPrinter.h"
#include "support/QtApplication.h"
#include "support/RasterTesting.h"
#include "support/RecordingPrintSurface.h"
#include "support/RenderTestShapes.h"
#include "support/TestFiles.h"
#include "document/Startup.h"
#include "document/resources/BitmapResource.h"
#include "document/view/Page.h"
#include "document/view/PagePrinting.h"
#include "platform/qt/Printer.h"
#include "raster/Utilities.h"

namespace kdl {
namespace {

using test::RecordingPrintSurface;

constexpr double kDpm600 = 600 / 25.4;
constexpr TColor32 kMarker = 0xFF2060A0u;

bool Overlap(const TDeviceRect& a, const TDeviceRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

std::int64_t CacheBytes(const TdtpShape& shape) {
  const TBitmap32* cache = shape.Cache();
  return cache ? std::int64_t{4} * cache->Width() * cache->Height() : 0;
}

class PagePrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeDocumentLibrary();
    page_.SetDocument(&doc_);
    doc_.Pages.push_back(&page_);
    doc_.Current = &page_;
  }
  void TearDown() override { page_.SetDocument(nullptr); }

  testing::RectShape& AddMarker(float left, float top, float size) {
    auto shape = std::make_unique<testing::RectShape>();
    shape->Color = kMarker;
    shape->SetDocBoundsAngle(left, top, size, size, 0);
    auto& ref = *shape;
    page_.AddShape(std::move(shape));
    return ref;
  }

  // The page rendered whole at dpm, as one band would be.
  void FullRender(float dpm, TBitmap32& full) {
    full.SetSize(static_cast<std::int32_t>(std::nearbyint(dpm * page_.PageWidth())),
                 static_cast<std::int32_t>(std::nearbyint(dpm * page_.PageHeight())));
    full.Clear(Color32(page_.PageColor()));
    TdtpPaintInfo info;
    info.Device = dtPrinter;
    info.BackColor = Color32(page_.PageColor()) & 0xFFFFFFu;
    info.Scale = info.RenderScale = dpm;
    info.StretchFilter = doc_.Quality();
    page_.Paint(full, {0, 0, page_.PageWidth(), page_.PageHeight()}, true, info);
  }

  // The page upright into target, as one print job.
  void Print(TPrintSurface& surface, const TRect& target, float dpm, std::int64_t budget = kPrintCacheBudget) {
    surface.BeginDoc("Page");
    page_.PrintPage(surface, target, dpm, 0, false, false, budget);
    surface.EndDoc();
  }
  // The page across the surface's sheet at its resolution; the sheet.
  TDeviceRect PrintOnSheet(TPrintSurface& surface) {
    const TDeviceRect sheet = surface.SheetRect();
    Print(surface, {sheet.Left, sheet.Top, sheet.Right, sheet.Bottom}, static_cast<float>(surface.Dpm()));
    return sheet;
  }
  // 60 x 45 mm: at 40 px/mm four bands of 1200 x 900, row by row.
  void SmallPage() {
    page_.SetPageWidth(60);
    page_.SetPageHeight(45);
  }
  // The small page at 40 px/mm, probe called as each band arrives; the sheet's pixels.
  std::vector<std::uint32_t> PrintWatched(std::function<void()> probe, std::int64_t budget = kPrintCacheBudget) {
    RecordingPrintSurface surface({0, 0, 2400, 1800}, 40);
    surface.OnBand = std::move(probe);
    Print(surface, {0, 0, 2400, 1800}, 40, budget);
    return surface.Sheets[0].Pixels;
  }
  // The page drawn whole at the factor that fits it on sheet; its offset there, centred.
  std::pair<std::int32_t, std::int32_t> FitRender(const TDeviceRect& sheet, TBitmap32& whole) {
    FullRender(static_cast<float>(std::min(sheet.Height() / 297.0, sheet.Width() / 210.0)), whole);
    return {sheet.Left + (sheet.Width() - whole.Width()) / 2, sheet.Top + (sheet.Height() - whole.Height()) / 2};
  }
  // The PDF's square window at (x0, y0) as pdftoppm draws it at 600 dpi.
  static test::PpmImage PdfWindow(const std::filesystem::path& pdf, std::int32_t x0, std::int32_t y0, std::int32_t size) {
    const auto back = pdf.parent_path() / "back";
    test::RunCommand("pdftoppm -r 600 -x " + std::to_string(x0) + " -y " + std::to_string(y0) + " -W " +
                     std::to_string(size) + " -H " + std::to_string(size) + " '" + pdf.string() + "' '" +
                     back.string() + "'");
    return test::ReadPpm(back.string() + "-1.ppm");
  }

  testing::FakeDocument doc_;
  TdtpPage page_;
};

TEST_F(PagePrintingTest, A4At600DpiTilesTheSheetInBandsUnderTheLimit) {
  // Tinted paper: every band has something to send.
  page_.SetPageColor(0xF0F8FF);
  doc_.ProgressCountValue = 1;
  doc_.ProgressPageValue = 1;
  RecordingPrintSurface surface({0, 0, 4961, 7016}, kDpm600);
  PrintOnSheet(surface);

  const auto& bands = surface.Bands;
  ASSERT_GE(bands.size(), 19u);  // 34.8 Mpx in bands of fewer than 1.92 Mpx
  std::int64_t area = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const TDeviceRect& r = bands[i].Rect;
    const std::int64_t a = std::int64_t{r.Width()} * r.Height();
    EXPECT_LT(a, kBandPixelLimit);
    EXPECT_GT(a, 0);
    EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= 4961 && r.Bottom <= 7016);
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(r, bands[j].Rect)) << i << " " << j;
    area += a;
  }
  // Inside, disjoint and as large as the sheet: no gap either.
  EXPECT_EQ(area, std::int64_t{4961} * 7016);
  // The first cut goes across the height, at 7016 / 2.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (i < bands.size() / 2) {
      EXPECT_LE(bands[i].Rect.Bottom, 3508);
    } else {
      EXPECT_GE(bands[i].Rect.Top, 3508);
    }
  }

  // One progress report per band, rising to exactly 1.0 with the last.
  ASSERT_EQ(doc_.ProgressLog.size(), bands.size());
  for (std::size_t i = 1; i < doc_.ProgressLog.size(); ++i)
    EXPECT_GT(doc_.ProgressLog[i].Percent, doc_.ProgressLog[i - 1].Percent);
  EXPECT_EQ(doc_.ProgressLog.back().Percent, 1.0f);
  EXPECT_EQ(doc_.ProgressLog.back().Kind, ptPrint);
  EXPECT_EQ(doc_.ProgressLog.back().Count, 1);
  EXPECT_EQ(doc_.PrintingDepth(), 0);

  // At 150 dpi the destination is 16 times the render size: its bands, in
  // device pixels, are bounded too.
  RecordingPrintSurface scaled({0, 0, 4961, 7016}, kDpm600);
  scaled.BeginDoc("150");
  page_.PrintPage150(scaled, {0, 0, 4961, 7016}, 0, false, false);
  scaled.EndDoc();
  area = 0;
  for (const auto& band : scaled.Bands) {
    const std::int64_t a = std::int64_t{band.Rect.Width()} * band.Rect.Height();
    EXPECT_LT(a, kBandPixelLimit);
    area += a;
  }
  EXPECT_EQ(area, std::int64_t{4961} * 7016);
}

TEST_F(PagePrintingTest, DpmZeroRendersAtTheCentredDestinationsSize) {
  page_.SetPageColor(0xF0F8FF);
  page_.SetPageWidth(100);
  page_.SetPageHeight(100);
  RecordingPrintSurface surface({0, 0, 300, 500}, 3);
  Print(surface, {0, 0, 300, 500}, 0);
  ASSERT_EQ(surface.Bands.size(), 1u);
  EXPECT_EQ(surface.Bands[0].Rect, (TDeviceRect{0, 100, 300, 400}));
}

// Where a pixel of the upright render lands on the device: turned as the
// rotation says, then mirrored and flipped on the device.
struct Placement {
  int Rotation;
  bool Mirror, Flip;
};

TEST_F(PagePrintingTest, TurnsMirrorsAndFlipsBandsAsTheWholePage) {
  // 60 x 45 mm at 40 px/mm: 2400 x 1800 px, four bands; a 5 mm marker at
  // (20, 30) mm.
  page_.SetPageWidth(60);
  page_.SetPageHeight(45);
  page_.SetPageColor(0xF0F8FF);  // every band holds ink
  AddMarker(20, 30, 5);
  const float dpm = 40;
  const std::int32_t w = 2400, h = 1800, ox = 7, oy = 11;
  for (int rotation = 0; rotation < 4; ++rotation)
    for (int variant = 0; variant < 4; ++variant) {
      const bool mirror = (variant & 1) != 0, flip = (variant & 2) != 0;
      SCOPED_TRACE(::testing::Message() << "rotation " << rotation << " mirror " << mirror
                                      << " flip " << flip);
      const bool quarter = rotation == 1 || rotation == 3;
      const std::int32_t dw = quarter ? h : w, dh = quarter ? w : h;
      RecordingPrintSurface surface({0, 0, ox + dw + 5, oy + dh + 5}, dpm);
      surface.BeginDoc("Turns");
      page_.PrintPage(surface, {ox, oy, ox + dw, oy + dh}, dpm, rotation, mirror, flip);
      surface.EndDoc();
      EXPECT_GE(surface.Bands.size(), 2u);

      // The full render, turned and mirrored by the raster utilities.
      TBitmap32 expected;
      FullRender(dpm, expected);
      if (rotation == 1) RotateLeft90(&expected);
      if (rotation == 2) Rotate180(&expected);
      if (rotation == 3) RotateRight90(&expected);
      if (mirror) MirrorHorizontal(&expected);
      if (flip) MirrorVertical(&expected);
      ASSERT_EQ(expected.Width(), dw);
      ASSERT_EQ(expected.Height(), dh);
      int worst = 0;
      for (std::int32_t y = 0; y < dh; ++y)
        for (std::int32_t x = 0; x < dw; ++x) {
          const TColor32 a = surface.At(0, ox + x, oy + y), b = expected.GetPixel(x, y) | 0xFF000000u;
          for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
        }
      EXPECT_LE(worst, 2);

      // The marker's centre, placed by hand: upright pixel (u, v) of
      // (2400, 1800) turns to (v, 2399 - u), (2399 - u, 1799 - v) or
      // (1799 - v, u); then mirror and flip on the device.
      std::int32_t u = static_cast<std::int32_t>(22.5 * dpm), v = static_cast<std::int32_t>(32.5 * dpm);
      std::int32_t x = u, y = v;
      if (rotation == 1) x = v, y = w - 1 - u;
      if (rotation == 2) x = w - 1 - u, y = h - 1 - v;
      if (rotation == 3) x = h - 1 - v, y = u;
      if (mirror) x = dw - 1 - x;
      if (flip) y = dh - 1 - y;
      EXPECT_EQ(surface.At(0, ox + x, oy + y), kMarker);
      // Nothing lands outside the target.
      EXPECT_EQ(surface.At(0, ox - 1, oy - 1), 0xFFFFFFFFu);
      EXPECT_EQ(surface.At(0, ox + dw, oy + dh), 0xFFFFFFFFu);
    }
}

TEST_F(PagePrintingTest, OptimizedPrintingSkipsBandsOfPurePaper) {
  SmallPage();
  page_.SetPageColor(0xF0F8FF);
  AddMarker(2, 2, 5);
  const TRect target{0, 0, 2400, 1800};
  RecordingPrintSurface plain({0, 0, 2400, 1800}, 40);
  Print(plain, target, 40);
  ASSERT_EQ(plain.Bands.size(), 4u);
  // Tinted paper arrives as pixels of its colour.
  EXPECT_EQ(plain.At(0, 2399, 1799), Color32(0xF0F8FF));
  EXPECT_EQ(plain.ClippedPixels, 0);

  doc_.Optimized = true;
  RecordingPrintSurface optimized({0, 0, 2400, 1800}, 40);
  Print(optimized, target, 40);
  ASSERT_EQ(optimized.Bands.size(), 1u);
  EXPECT_EQ(optimized.Bands[0].Rect, plain.Bands[0].Rect);
}

// A sliver of ink sends its band; only the band nothing reaches stays paper.
TEST_F(PagePrintingTest, OnlyBandsThatShapesReachAreSent) {
  SmallPage();
  // Right edge 0.2 px into the right column, alone in its top band.
  AddMarker(10, 5, 10).SetDocBoundsAngle(10, 5, 20.005f, 10, 0);
  // A hairline turned across the border between the left column's bands.
  AddMarker(0, 0, 1).SetDocBoundsAngle(12, 19.5f, 10, 0.03f, -60);
  RecordingPrintSurface surface({0, 0, 2400, 1800}, 40);
  Print(surface, {0, 0, 2400, 1800}, 40);
  ASSERT_EQ(surface.Bands.size(), 3u);
  EXPECT_EQ(surface.Bands[1].Rect, (TDeviceRect{1200, 0, 2400, 900}));

  // Against the page drawn whole: within rounding, white where no band went.
  TBitmap32 whole;
  FullRender(40, whole);
  int worst = 0, unsent = 0, sliver = 0, hairlineBelow = 0;
  for (std::int32_t y = 0; y < 1800; ++y)
    for (std::int32_t x = 0; x < 2400; ++x) {
      const TColor32 a = surface.At(0, x, y), b = whole.GetPixel(x, y) | 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
      if (x >= 1200 && y >= 900 && b != 0xFFFFFFFFu) ++unsent;
      if (x == 1200 && a != 0xFFFFFFFFu) ++sliver;
      if (x < 1200 && y >= 900 && a != 0xFFFFFFFFu) ++hairlineBelow;
    }
  EXPECT_LE(worst, 2);
  EXPECT_EQ(unsent, 0);
  EXPECT_EQ(sliver, 400);
  EXPECT_GT(hairlineBelow, 0);
}

// A cache lives from the first band that draws its shape to the last; a
// second print gives the same pixels.
TEST_F(PagePrintingTest, EachCacheGoesAfterTheLastBandThatDrawsIt) {
  SmallPage();
  auto& left = AddMarker(0, 0, 1);
  left.SetDocBoundsAngle(8, 15, 14, 14, 20);  // across the left column's border
  auto& right = AddMarker(0, 0, 1);
  right.SetDocBoundsAngle(38, 5, 12, 8, 30);  // the top right band alone
  std::vector<std::uint32_t> first;
  for (int run = 1; run <= 2; ++run) {
    std::vector<std::pair<bool, bool>> cached;
    const auto pixels = PrintWatched([&] { cached.push_back({left.Cache() != nullptr, right.Cache() != nullptr}); });
    // The top bands, then the lower left one: the left cache waits, the right has gone.
    EXPECT_EQ(cached, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {true, false}}));
    EXPECT_EQ(std::pair(left.Paints, right.Paints), std::pair(run, run));
    if (run == 1) first = pixels;
    else EXPECT_TRUE(pixels == first);
  }
}

// Past the budget the caches whose next band is farthest go, between
// shapes, and come back when needed: the same bands, pixel for pixel.
TEST_F(PagePrintingTest, CachesPastTheBudgetGoFarthestNextBandFirst) {
  SmallPage();
  // Equal caches: one over the top bands' border, drawn first, one over the left column's.
  auto& top = AddMarker(0, 0, 1);
  top.SetDocBoundsAngle(24, 4, 12, 12, 20);
  auto& left = AddMarker(0, 0, 1);
  left.SetDocBoundsAngle(6, 16, 12, 12, 20);
  left.Color = 0x80C03020u;
  std::vector<std::int64_t> live;  // cache bytes as each band arrives
  const auto print = [&](std::int64_t budget) {
    top.Paints = left.Paints = 0;
    live.clear();
    return PrintWatched([&] { live.push_back(CacheBytes(top) + CacheBytes(left)); }, budget);
  };
  const auto all = print(std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(live.size(), 3u);
  const std::int64_t one = live.back();
  EXPECT_GT(one, 0);
  EXPECT_EQ(live, (std::vector<std::int64_t>{2 * one, 2 * one, one}));
  EXPECT_EQ(top.Paints + left.Paints, 2);

  // Room for one: the left cache goes after the first band, its next band
  // coming after the top one's. Room for none: every band draws each again.
  const struct {
    std::int64_t Budget;
    int TopPaints, LeftPaints;
  } cases[] = {{one, 1, 2}, {0, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Budget);
    EXPECT_TRUE(print(c.Budget) == all);
    ASSERT_EQ(live.size(), 3u);
    for (std::int64_t bytes : live) EXPECT_LE(bytes, c.Budget);
    EXPECT_EQ(std::pair(top.Paints, left.Paints), std::pair(c.TopPaints, c.LeftPaints));
  }
}

TEST_F(PagePrintingTest, UnprintablePagesAndSizesDrawNothingOrRaise) {
  RecordingPrintSurface surface({0, 0, 100, 100}, 1);
  surface.BeginDoc("Edge");
  // An empty target, a negative resolution.
  page_.PrintPage(surface, {10, 10, 10, 50}, 0, 0, false, false);
  page_.PrintPage(surface, {0, 0, 100, 100}, -3, 0, false, false);
  EXPECT_TRUE(surface.Bands.empty());
  // A rounded source size beyond 32 bits is refused, not wrapped.
  EXPECT_EQ(test::ErrorOf([&] { page_.PrintPage(surface, {0, 0, 100, 100}, 1e8f, 0, false, false); }),
            "The page is too large to print at this resolution");
  EXPECT_EQ(doc_.PrintingDepth(), 0);
  // A page without a size prints nothing and divides by nothing.
  page_.SetPageWidth(0);
  page_.PrintPage(surface, {0, 0, 100, 100}, 0, 0, false, false);
  EXPECT_TRUE(surface.Bands.empty());
  // Without a document nothing is printed.
  TdtpPage loose;
  loose.PrintPage(surface, {0, 0, 100, 100}, 1, 0, false, false);
  EXPECT_TRUE(surface.Bands.empty());
  surface.EndDoc();
}

// ---- End to end on a PDF printer ------------------------------------------------------

TEST_F(PagePrintingTest, PdfPrinterAt600DpiGivesBackTheDirectRender) {
  test::EnsureApplication();
  // A gradient background and shapes across the band borders.
  TBitmap32 image;
  image.SetSize(64, 48);
  for (std::int32_t y = 0; y < 48; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      image.SetPixel(x, y, Color32(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 0x80));
  page_.SetIsDefaultPage(false);
  page_.BackgroundResource().SetBitmap(&image);
  for (int k = 0; k < 6; ++k) AddMarker(30 + k * 25.0f, 120 + k * 12.0f, 30);

  test::ScratchDir dir;
  const auto pdf = dir / "page.pdf";
  TQtPrintSurface surface;
  test::PrintToPdf(surface, pdf);
  const TDeviceRect sheet = PrintOnSheet(surface);

  int status = -1;
  test::RunCommand("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string info = test::RunCommand("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;

  // The direct render: the page drawn whole at the fit factor, where the
  // centred destination lies on the sheet.
  TBitmap32 direct;
  const auto [dx, dy] = FitRender(sheet, direct);

  // A window over the middle crosses band borders both ways.
  const std::int32_t x0 = 1800, y0 = 2400, size = 2200;
  const test::PpmImage back = PdfWindow(pdf, x0, y0, size);
  ASSERT_EQ(back.Width, size);
  ASSERT_EQ(back.Height, size);
  EXPECT_GE(test::Psnr(back, direct, x0 - dx, y0 - dy), 35.0);

  // No seam: a row or column on either side of a band border differs from
  // the direct render no more than the window's lines do in general.
  auto lineError = [&](bool row, std::int32_t at) {
    double sum = 0;
    for (std::int32_t i = 0; i < size; ++i) {
      const std::int32_t x = row ? i : at - x0, y = row ? at - y0 : i;
      const std::uint32_t p = back.At(x, y), q = direct.GetPixel(x0 + x - dx, y0 + y - dy);
      for (int shift = 0; shift < 24; shift += 8)
        sum += std::abs(int((p >> shift) & 255) - int((q >> shift) & 255));
    }
    return sum / (3.0 * size);
  };
  std::vector<double> rows;
  for (std::int32_t y = y0; y < y0 + size; ++y) rows.push_back(lineError(true, y));
  std::sort(rows.begin(), rows.end());
  const double limit = 2 * rows[rows.size() * 9 / 10] + 1;
  // The bands' own borders, as a recording surface sees them.
  RecordingPrintSurface recorder(sheet, surface.Dpm());
  PrintOnSheet(recorder);
  int borders = 0;
  for (const auto& band : recorder.Bands) {
    const TDeviceRect& r = band.Rect;
    if (r.Top > y0 && r.Top < y0 + size) {
      ++borders;
      EXPECT_LT(lineError(true, r.Top - 1), limit) << "row " << r.Top - 1;
      EXPECT_LT(lineError(true, r.Top), limit) << "row " << r.Top;
    }
    if (r.Left > x0 && r.Left < x0 + size) {
      ++borders;
      EXPECT_LT(lineError(false, r.Left - 1), limit) << "column " << r.Left - 1;
      EXPECT_LT(lineError(false, r.Left), limit) << "column " << r.Left;
    }
  }
  EXPECT_GT(borders, 2);
}

// A sparse white page on the PDF printer: the file holds the inked bands
// losslessly, and pdftoppm draws the page as drawn whole, hairline included.
TEST_F(PagePrintingTest, PdfPrinterHoldsTheInkedBandsLosslessOnBarePaper) {
  test::EnsureApplication();
  AddMarker(20, 20, 10);
  // Across the first cut (148.5 mm) and the middle column border (105 mm).
  AddMarker(0, 0, 1).SetDocBoundsAngle(95, 140, 20, 0.04f, -30);
  test::ScratchDir dir;
  const auto pdf = dir / "sparse.pdf";
  TQtPrintSurface surface;
  test::PrintToPdf(surface, pdf);
  const TDeviceRect sheet = PrintOnSheet(surface);
  RecordingPrintSurface recorder(sheet, surface.Dpm());
  PrintOnSheet(recorder);
  ASSERT_LT(recorder.Bands.size(), 8u);

  // Band by band, as pdfimages takes them out of the file.
  test::RunCommand("pdfimages '" + pdf.string() + "' '" + (dir / "band").string() + "'");
  const auto image = [&](std::size_t i) { return dir / ("band-" + std::to_string(1000 + i).substr(1) + ".ppm"); };
  for (std::size_t i = 0; i < recorder.Bands.size(); ++i) {
    SCOPED_TRACE(i);
    const test::PpmImage band = test::ReadPpm(image(i));
    const TDeviceRect& r = recorder.Bands[i].Rect;
    ASSERT_EQ(std::pair(band.Width, band.Height), std::pair(r.Width(), r.Height()));
    int differ = 0;
    for (std::int32_t y = 0; y < r.Height(); ++y)
      for (std::int32_t x = 0; x < r.Width(); ++x)
        differ += (band.At(x, y) & 0xFFFFFFu) != (recorder.At(0, r.Left + x, r.Top + y) & 0xFFFFFFu);
    EXPECT_EQ(differ, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(image(recorder.Bands.size())));

  // A window across the borders beside the page drawn whole.
  TBitmap32 whole;
  const auto [dx, dy] = FitRender(sheet, whole);
  const std::int32_t x0 = 2000, y0 = 3000, size = 1200;
  const test::PpmImage back = PdfWindow(pdf, x0, y0, size);
  ASSERT_EQ(back.Width, size);
  EXPECT_GE(test::Psnr(back, whole, x0 - dx, y0 - dy), 35.0);
  // 20 mm by 0.04 mm at 600 dpi: ink over some 440 pixels, spread by antialiasing.
  EXPECT_GT(std::count_if(back.Pixels.begin(), back.Pixels.end(), [](std::uint32_t p) { return (p & 0xFFFFFFu) != 0xFFFFFFu; }), 400);
}

}  // namespace
}  // namespace kdl
