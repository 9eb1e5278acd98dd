#include "document/text/TextShape.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>

#include "document/shapes/Rendering.h"
#include "raster/Bitmap32.h"
#include "raster/RowBands.h"
#include "raster/UninitializedSize.h"

namespace kdl {

namespace {

QString SpanString(const std::u16string& text, std::int32_t charPos, std::int32_t charCount) {
  const auto length = static_cast<std::int32_t>(text.size());
  if (charPos < 1 || charPos > length || charCount <= 0) return {};
  const std::int32_t n = std::min(charCount, length - charPos + 1);
  return QString::fromUtf16(text.data() + (charPos - 1), n);
}

// The first k in 1..n where pred holds, pred being false up to some k and
// true from there on; pred(n) is taken as true without asking. Probes 1, 2,
// 4, ... first, so a fit one or two pixels away costs as many measurements
// as stepping would, and an absurd target no more than a few dozen.
template <class Pred>
std::int32_t FirstTrue(std::int32_t n, Pred pred) {
  std::int32_t lo = 0, hi = n;
  for (std::int32_t step = 1; lo + step < n; step *= 2) {
    if (pred(lo + step)) {
      hi = lo + step;
      break;
    }
    lo += step;
  }
  while (hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (pred(mid))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// Drawing fits the font to each span in whole pixels, places it on a whole
// pixel and anti-aliases its edges: at 96 dpi the ink of a short line may
// lie up to two pixels further out than the measured ink says. A line that
// would reach further is drawn smaller (see DrawSpans).
constexpr float kInkSlack = 2 * 25.4f / 96;

// Pixels around the drawn part of a new cache that are written in full:
// enough for a cache read at up to two of its pixels to a target pixel.
constexpr std::int32_t kInkMargin = 4;

// A line of text as placed in the bitmap: its em, where it is drawn and
// where its ink lies.
struct TLine {
  QString Text;
  std::int32_t Height;
  QRect Box, Clip, Ink;
};

// Whether no pixel can take ink from two lines: drawn in any order, or at
// once, they then give the same pixels. Each ink box holds every pixel its
// line's outlines touch, with the pixel that anti-aliasing may graze.
bool InksApart(const std::vector<TLine>& lines) {
  std::vector<QRect> inks;
  for (const TLine& line : lines)
    if (!line.Ink.isEmpty()) inks.push_back(line.Ink);
  std::sort(inks.begin(), inks.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (std::size_t j = i + 1; j < inks.size() && inks[j].top() <= inks[i].bottom(); ++j)
      if (inks[i].intersects(inks[j])) return false;
  return true;
}

}  // namespace

std::int32_t FontPixels(double value) {
  if (!(value >= 0.5)) return 1;  // also NaN
  if (value >= kMaxFontPixels) return kMaxFontPixels;
  return std::clamp(static_cast<std::int32_t>(std::nearbyint(value)), 1, kMaxFontPixels);
}

TdtpTextShape::TdtpTextShape() : TdtpTextShape(false, true) {}

TdtpTextShape::TdtpTextShape(bool multiLine, bool scaleFontOnResize)
    : TdtpTextBaseShape(multiLine, scaleFontOnResize) {
  SetForceCache(true);
}

TdtpTextShape::~TdtpTextShape() = default;

void TdtpTextShape::PrepareMeasure() {
  const QFont font =
      CreateFont(GetFontName(), -FontPixels(GetFontHeight() * kMeasureDpm), GetFontStyle());
  measure_ = std::make_unique<QFontMetrics>(font);
}

TdtpTextSize TdtpTextShape::MeasureText(std::int32_t charPos, std::int32_t charCount) {
  if (!measure_) PrepareMeasure();
  const QString s = charCount == 0 ? QStringLiteral("W") : SpanString(Text(), charPos, charCount);
  if (s.isEmpty()) return {};
  const int w = measure_->horizontalAdvance(s);
  const int h = measure_->ascent() + measure_->descent();
  return {static_cast<float>(w / kMeasureDpm), static_cast<float>(h / kMeasureDpm)};
}

TFloatRect TdtpTextShape::MeasureInk(const TdtpTextSpan& span) {
  const QString s = SpanString(Text(), span.CharPos, span.CharCount);
  if (s.isEmpty()) return {};
  TFont font;
  font.SetName(GetFontName());
  font.SetStyle(GetFontStyle());
  font.SetHeight(-FontPixels(GetFontHeight() * kMeasureDpm));
  const QRect ink = TextInkBounds(font, s);
  if (ink.isEmpty()) return {};
  // Drawn from the span's top-left corner, the baseline lies an ascent down.
  const double ascent = QFontMetrics(font.ToQFont()).ascent();
  const auto mm = [](double px) { return static_cast<float>(px / kMeasureDpm); };
  return {mm(ink.left()) - kInkSlack, mm(ink.top() + ascent) - kInkSlack,
          mm(ink.right() + 1) + kInkSlack, mm(ink.bottom() + 1 + ascent) + kInkSlack};
}

void TdtpTextShape::PrepareRender(double scale) {
  renderFont_.SetName(GetFontName());
  renderFont_.SetStyle(GetFontStyle());
  renderFont_.SetHeight(-FontPixels(GetFontHeight() * scale));
}

double TdtpTextShape::FitFontToSpan(TFont& font, const std::u16string& text, double scale,
                                    const TdtpTextSpan& span) const {
  const QString q = QString::fromStdU16String(text);
  const double tw = span.Width * scale;
  const double th = span.Height * scale;
  auto tooBig = [&](const TSize& e) { return e.cx > tw || e.cy > th; };
  auto fits = [&](const TSize& e) { return e.cx < tw && e.cy < th; };
  auto measureAt = [&](std::int32_t em) {
    font.SetHeight(-em);
    return TextExtent(font, q);
  };

  TSize e = TextExtent(font, q);
  const std::int32_t h = std::clamp(std::abs(font.Height()), 1, kMaxFontPixels);
  if (tooBig(e)) {
    // Shrink one pixel at a time down to one pixel.
    if (h <= 1) {
      font.SetHeight(-1);
    } else {
      const std::int32_t k =
          FirstTrue(h - 1, [&](std::int32_t k) { return !tooBig(measureAt(h - k)); });
      font.SetHeight(-(h - k));
    }
  } else if (fits(e)) {
    // Grow while it still fits, then one step back; stop at the limit.
    if (h >= kMaxFontPixels) {
      font.SetHeight(-kMaxFontPixels);
    } else {
      const std::int32_t n = kMaxFontPixels - h;
      const std::int32_t k = FirstTrue(n, [&](std::int32_t k) { return !fits(measureAt(h + k)); });
      font.SetHeight(k == n && fits(measureAt(kMaxFontPixels)) ? -kMaxFontPixels : -(h + k - 1));
    }
  }
  return AlignOffset(font, q, scale, span);
}

double TdtpTextShape::AlignOffset(const TFont& font, const QString& text, double scale,
                                  const TdtpTextSpan& span) const {
  const double d = (span.Width * scale - TextExtent(font, text).cx) / scale;
  if (Alignment() == 1) return d;
  if (Alignment() == 2) return d / 2;
  return 0;
}

TRect TdtpTextShape::ReportedInkPixels() {
  // The ink reported for the layout, in whole pixels of the bitmap, and
  // the spare pixel on each side that TextInkBounds' box holds.
  const TFloatRect& reported = InkBounds();
  const TDoublePoint r0 = LocalToBitmap(reported.Left, reported.Top);
  const TDoublePoint r1 = LocalToBitmap(reported.Right, reported.Bottom);
  return {static_cast<std::int32_t>(std::floor(std::min(r0.X, r1.X))) - 1,
          static_cast<std::int32_t>(std::floor(std::min(r0.Y, r1.Y))) - 1,
          static_cast<std::int32_t>(std::ceil(std::max(r0.X, r1.X))) + 1,
          static_cast<std::int32_t>(std::ceil(std::max(r0.Y, r1.Y))) + 1};
}

TRect TdtpTextShape::DrawSpans(TBitmap32& bitmap, double scale) {
  QRect drawn;
  if (bitmap.Empty() || !(scale > 0) || !std::isfinite(scale)) return {};
  // A view that ignores the alpha byte: a cleared pixel reads black and the
  // anti-aliased white text leaves its coverage in every channel.
  QImage view(reinterpret_cast<uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
              static_cast<qsizetype>(bitmap.Width()) * 4, QImage::Format_RGB32);
  TFont font;
  font.SetName(GetFontName());
  font.SetColor(0xFFFFFF);
  font.SetStyle(GetFontStyle());
  font.SetHeight(FontPixels(GetFontHeight() * scale));
  auto pixel = [&](double x, double y) {
    const TPoint p = LocalToBitmapPoint(x, y);
    return QPoint(p.X, p.Y);
  };
  const TFloatRect& reported = InkBounds();
  const bool bounded = reported.Right > reported.Left && reported.Bottom > reported.Top;
  const TRect inkPixels = ReportedInkPixels();
  const QRect allowed(QPoint(inkPixels.Left, inkPixels.Top), QPoint(inkPixels.Right - 1, inkPixels.Bottom - 1));
  // Each line is placed first: a line's fitted em starts from the last's.
  std::vector<TLine> lines;
  for (const auto& span : Spans()) {
    const std::u16string text = span->Text();
    if (text.empty()) continue;
    const QString q = QString::fromStdU16String(text);
    double offset = FitFontToSpan(font, text, scale, *span);
    QPoint a, b;
    QRect ink;
    // The last glyph's ink may reach past the advances and a descender
    // below the descent: the clip takes the ink too.
    const auto place = [&] {
      a = pixel(span->Left + offset, span->Top);
      b = pixel(span->Left + offset + span->Width, span->Top + span->Height);
      ink = TextInkBounds(font, q);
      ink.translate(a.x(), a.y() + QFontMetrics(font.ToQFont()).ascent());
    };
    place();
    // Whole pixels round the fitted em up as often as down, and a long line
    // then spills past its span by more than any fixed margin of the
    // reported ink covers: caches, repaints and the view's area stop at
    // that ink, so the em steps down until the line's ink lies inside it.
    const std::int32_t em = std::abs(font.Height());
    if (bounded && !ink.isEmpty() && !allowed.contains(ink) && em > 1) {
      const bool cell = font.Height() > 0;
      const auto inside = [&](std::int32_t k) {
        font.SetHeight(cell ? em - k : -(em - k));
        offset = AlignOffset(font, q, scale, *span);
        place();
        return ink.isEmpty() || allowed.contains(ink);
      };
      // The probes leave the last one tried; at one pixel the line stays.
      inside(FirstTrue(em - 1, inside));
    }
    if (b.x() <= a.x() || b.y() <= a.y()) continue;
    const QRect box(a, QPoint(b.x() - 1, b.y() - 1));
    lines.push_back({q, font.Height(), box, box.united(ink), ink});
    drawn = drawn.united(lines.back().Clip);
  }
  // Lines whose ink no pixel shares are drawn at once, each through a view
  // of its own; others one after another.
  const auto draw = [&](QImage& target, const TLine& line) {
    TFont own;
    own.SetName(GetFontName());
    own.SetColor(0xFFFFFF);
    own.SetStyle(GetFontStyle());
    own.SetHeight(line.Height);
    DrawTextLine(target, line.Box, line.Text, own, line.Clip);
  };
  if (lines.size() > 1 && InksApart(lines)) {
    RunTasks(static_cast<std::int32_t>(lines.size()), [&](std::int32_t k) {
      QImage own(reinterpret_cast<uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                 static_cast<qsizetype>(bitmap.Width()) * 4, QImage::Format_RGB32);
      draw(own, lines[static_cast<std::size_t>(k)]);
    });
  } else {
    for (const TLine& line : lines) draw(view, line);
  }
  // Qt draws nothing outside the clips, and nothing outside the bitmap.
  drawn = drawn.intersected(view.rect());
  if (drawn.isEmpty()) return {};
  return {drawn.left(), drawn.top(), drawn.right() + 1, drawn.bottom() + 1};
}

void TdtpTextShape::Paint32(TBitmap32& bitmap, const TdtpPaintInfo& info) {
  // A new cache reads zero already; writing it would bring in every page.
  if (!info.TargetZeroed) bitmap.Clear(0);
  // Qt reads the text's rows before it writes them, and so does the pass
  // below: they are brought in writable first, with the margin's.
  if (info.TargetZeroed && InkBounds().Right > InkBounds().Left) {
    const TRect r = ReportedInkPixels();
    TouchForWriting(bitmap, {r.Left, r.Top - kInkMargin, r.Right, r.Bottom + kInkMargin});
  }
  const TRect drawn = DrawSpans(bitmap, info.Scale);
  // The blue channel of the white text becomes the alpha of the font colour.
  // Outside what the spans drew every pixel is 0 and becomes c: black text
  // leaves it as it is, so only the drawn part need be visited. A cache
  // that can take a report need have c written only near the ink, where the
  // sampler mixes colours; the rest of its storage stays unwritten.
  const TColor32 c = Color32(GetFontColor()) & 0x00FFFFFFu;
  TRect pass = bitmap.BoundsRect();
  if (c == 0) {
    pass = drawn;
  } else if (info.TargetZeroed && info.Ink) {
    pass = drawn.Right > drawn.Left
               ? TRect{std::max(drawn.Left - kInkMargin, 0), std::max(drawn.Top - kInkMargin, 0),
                       std::min(drawn.Right + kInkMargin, bitmap.Width()),
                       std::min(drawn.Bottom + kInkMargin, bitmap.Height())}
               : TRect{};
  }
  for (std::int32_t y = pass.Top; y < pass.Bottom; ++y) {
    TColor32* p = bitmap.ScanLine(y);
    for (std::int32_t x = pass.Left; x < pass.Right; ++x) p[x] = ((p[x] & 0xFFu) << 24) | c;
  }
  if (info.Ink) *info.Ink = {drawn, c == 0 ? drawn : pass, c, kInkMargin};
  bitmap.Changed();
}

}  // namespace kdl
