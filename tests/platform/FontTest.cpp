// The font factory: pixel heights only, styles mapped, and measuring that
// agrees with drawing.
#include <gtest/gtest.h>

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include "platform/qt/Canvas.h"
#include "platform/qt/Font.h"
#include "support/QtApplication.h"

namespace kdl {
namespace {

using test::EnsureApplication;

TEST(FontFactory, HeightsArePixelsAndMeasuringAgreesWithDrawing) {
  EnsureApplication();
  const QFont em = CreateFont("Arial", -30, fsBold | fsItalic);
  EXPECT_EQ(em.pixelSize(), 30);
  EXPECT_EQ(em.pointSize(), -1) << "never a point size";
  // A positive height is the cell: ascent + descent come to it.
  for (const int cell : {12, 25, 40, 100}) {
    const QFontMetricsF m(CreateFont("Arial", cell, 0));
    EXPECT_NEAR(m.ascent() + m.descent(), cell, 1.5) << cell;
  }

  TFont f;
  f.SetHeight(-16);
  f.SetStyle(fsBold);
  EXPECT_EQ(TextExtent(f, QString()), (TSize{0, 0}));
  const TSize one = TextExtent(f, QStringLiteral("M"));
  const TSize three = TextExtent(f, QStringLiteral("MMM"));
  EXPECT_EQ(one.cy, three.cy);
  EXPECT_NEAR(three.cx, 3 * one.cx, 2);
  // Drawing lands inside the measured extent.
  QImage image(100, 30, QImage::Format_ARGB32);
  image.fill(0xFF000000u);
  f.SetColor(0xFFFFFF);
  DrawText(image, QRect(0, 0, 100, 30), DT_NOPREFIX, QStringLiteral("MMM"), f);
  int right = -1;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x)
      if (qBlue(image.pixel(x, y)) > 64) right = std::max(right, x);
  EXPECT_GE(right, three.cx / 2);
  EXPECT_LE(right, three.cx);
}

// A line drawn in groups of glyphs must be the line Qt draws whole, pixel for
// pixel: fonts and styles whose ink overhangs the advances (italic f, W, j),
// sizes past Qt's glyph cache, origins and clips, spaces anywhere, and text
// that is drawn whole (decorations, tabs, other scripts).
TEST(FontFactory, LineDrawnInGroupsIsTheWholeLine) {
  EnsureApplication();
  const QString texts[] = {QStringLiteral("The quick brown fox jumps over the lazy dog"),
                           QStringLiteral("  fjord  ff  Wave  AV  To,  j.  f)  (f  yj  "),
                           QStringLiteral("Ça déjà — Über Ærø, naïve café"),
                           QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z"),
                           QStringLiteral("Track\t1 – 3:45"),
                           QStringLiteral("Ελληνικά word Ω"),
                           QStringLiteral("f j _ _f_ /// // f/ j_ ff_ Ty Jy")};
  struct Case {
    const char* Family;
    TFontStyles Style;
    std::int32_t Pixels, X, Y;
  };
  const Case cases[] = {{"Arial", 0, 115, 0, 0},          {"Arial", fsBold, 150, 3, 2},
                        {"Times New Roman", fsItalic, 200, 7, 1}, {"Verdana", fsBold | fsItalic, 90, 1, 5},
                        {"Courier New", 0, 70, 2, 0},     {"Arial", fsItalic, 30, 4, 3},
                        {"Times New Roman", fsUnderline, 120, 0, 0}, {"Arial", fsStrikeOut | fsItalic, 100, 5, 0}};
  for (const Case& c : cases)
    for (const QString& text : texts) {
      TFont font;
      font.SetName(c.Family);
      font.SetStyle(c.Style);
      font.SetHeight(-c.Pixels);
      font.SetColor(0xFFFFFF);
      const QRect box(c.X, c.Y, 6000, c.Pixels * 3 / 2);
      const QRect clip = box.adjusted(0, 0, -2600, 0);
      QImage whole(3600, c.Pixels * 2, QImage::Format_RGB32), words(whole.size(), whole.format());
      whole.fill(0);
      words.fill(0);
      DrawText(whole, box, DT_NOPREFIX, text, font, clip);
      DrawTextLine(words, box, text, font, clip);
      ASSERT_EQ(whole, words) << c.Family << " " << c.Pixels << ": " << text.toStdString();
    }
}

TEST(FontFactory, Windows1252) {
  EXPECT_EQ(Windows1252ToQString("\x80\x99\xE9\x81"), QString::fromUtf16(u"\u20AC\u2122\u00E9\u0081"));
  EXPECT_EQ(Windows1252ToQString("plain"), QStringLiteral("plain"));
}

TEST(Canvas, PaintsOnlyWithADevice) {
  EnsureApplication();
  TCanvas none(nullptr);
  int changes = 0;
  none.OnChange = [&] { ++changes; };
  none.TextRect(QRect(0, 0, 5, 5), 0, QStringLiteral("x"));
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace kdl
