// A line longer than its frame, drawn straight onto a page (no cache to
// cut it) at fitted, screen and print scales: every pixel it paints lies
// within the frame and margins that caches, repaints and the view's
// scroll area are made from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "QtApplication.h"
#include "document/shapes/Rendering.h"
#include "document/text/MemoShape.h"
#include "raster/Bitmap32.h"

namespace kdl {
namespace {

class UncachedText : public TdtpTextShape {
 public:
  UncachedText() { SetForceCache(false); }
};

class UncachedMemo : public TdtpMemoShape {
 public:
  UncachedMemo() { SetForceCache(false); }
};

TEST(TextInkExtent, LongLinePaintsInsideItsMargins) {
  test::EnsureApplication();
  std::u16string digits;
  for (int i = 0; i < 100; ++i) digits += static_cast<char16_t>(u'0' + (i + 1) % 10);
  UncachedText text;
  UncachedMemo memo;
  for (TdtpTextBaseShape* shape :
       {static_cast<TdtpTextBaseShape*>(&text), static_cast<TdtpTextBaseShape*>(&memo)})
    for (const char* family : {"DejaVu Sans", "Liberation Serif"})
      for (const std::uint8_t align : {0, 1, 2})
        // The main window's fitted CD front, screen 100 %, 200 %, print.
        for (const double scale : {1.7, 3.373, 96 / 25.4, 2 * 96 / 25.4, 600 / 25.4}) {
          shape->SetFontName(family);
          shape->SetFontSizePt(14);
          shape->SetAlignment(align);
          shape->SetText(digits);
          shape->SetAutoSize(false);
          shape->SetDocBounds(100, 30, 100, 8);
          const TFloatRect outer = shape->GetDocBounds(true);
          const float border = 5;  // mm
          const TFloatRect view{outer.Left - border, outer.Top - border, outer.Right + border,
                                outer.Bottom + border};
          TBitmap32 page;
          page.SetSize(static_cast<int>(std::ceil((view.Right - view.Left) * scale)),
                       static_cast<int>(std::ceil((view.Bottom - view.Top) * scale)));
          page.Clear(0);
          TdtpPaintInfo info;
          info.Device = dtPrinter;
          info.Scale = info.RenderScale = static_cast<float>(scale);
          shape->Paint(page,
                       {view.Left, view.Top, static_cast<float>(view.Left + page.Width() / scale),
                        static_cast<float>(view.Top + page.Height() / scale)},
                       false, info);
          // The margins in whole pixels, outwards.
          const int left = static_cast<int>(std::floor((outer.Left - view.Left) * scale));
          const int right = static_cast<int>(std::ceil((outer.Right - view.Left) * scale));
          const int top = static_cast<int>(std::floor((outer.Top - view.Top) * scale));
          const int bottom = static_cast<int>(std::ceil((outer.Bottom - view.Top) * scale));
          int outside = 0, inked = 0;
          for (int y = 0; y < page.Height(); ++y)
            for (int x = 0; x < page.Width(); ++x)
              if (AlphaComponent(page.GetPixel(x, y)) != 0) {
                ++inked;
                outside += x < left || x >= right || y < top || y >= bottom;
              }
          EXPECT_GT(inked, 0);
          EXPECT_EQ(outside, 0) << shape->ClassName() << " " << family << " aligned " << int{align}
                                << " at " << scale << " px/mm";
        }
}

}  // namespace
}  // namespace kdl
