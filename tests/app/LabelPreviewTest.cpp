// The main window's preview as a user sees it, fitted, zoomed in and zoomed
// out, in each shipped language: the scroll bars run along the viewport's
// edges, the page sits in its middle while there is room, and what reaches
// past the page shows whole, as the page itself paints it.
#include <QAbstractButton>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <cmath>
#include <tuple>

#include "MainFormTesting.h"
#include "app/output/PreviewForm.h"
#include "document/view/Page.h"
#include "raster/Bitmap32.h"

namespace kdl::test {
namespace {

class LabelPreviewTest : public MainFormFixture, public ::testing::WithParamInterface<std::string> {};

// The bars run the viewport's full length along its right and bottom edges,
// out to the document's own edges but for its frame.
void ExpectBarsAlongTheViewport(TdtpDocument& doc) {
  const auto place = [&](const QWidget& w) { return QRect(w.mapTo(&doc, QPoint(0, 0)), w.size()); };
  const int f = doc.frameWidth();
  const QRect v = place(*doc.viewport()), inside = doc.rect().marginsRemoved({f, f, f, f});
  EXPECT_EQ(v.topLeft(), inside.topLeft());
  EXPECT_EQ(place(*doc.verticalScrollBar()), QRect(QPoint(v.right() + 1, v.top()), QPoint(inside.right(), v.bottom())));
  EXPECT_EQ(place(*doc.horizontalScrollBar()),
            QRect(QPoint(v.left(), v.bottom() + 1), QPoint(v.right(), inside.bottom())));
}

// The page in viewport pixels.
QRectF Paper(TdtpDocument& doc) {
  TdtpPage& page = *doc.GetCurrentPage();
  const TFloatPoint a = page.LocalToScreen({0, 0}), b = page.LocalToScreen({page.PageWidth(), page.PageHeight()});
  return {QPointF(a.X, a.Y), QPointF(b.X, b.Y)};
}

// The page's own paint of what the viewport shows, and the selected
// shapes' handles over it.
QImage PagePaint(TdtpDocument& doc) {
  const QSize size = doc.viewport()->size();
  TBitmap32 bitmap;
  bitmap.SetSize(size.width(), size.height());
  bitmap.Clear(0xFFFFFFFFu);
  TdtpPaintInfo info;
  info.Scale = info.RenderScale = doc.ScreenDpm();
  info.StretchFilter = doc.Quality();
  const TFloatPoint a = doc.ScreenToDoc({0, 0});
  const TFloatPoint b = doc.ScreenToDoc({static_cast<float>(size.width()), static_cast<float>(size.height())});
  doc.GetCurrentPage()->Paint(bitmap, {a.X, a.Y, b.X, b.Y}, false, info);
  QImage image =
      QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), size.width(), size.height(), QImage::Format_RGB32).copy();
  QPainter painter(&image);
  for (int i = 0; i < doc.ShapeCount(); ++i)
    if (doc.GetShape(i)->Selected()) doc.GetShape(i)->DrawHandles(painter);
  return image;
}

TEST_P(LabelPreviewTest, BarsOnTheViewportAndNothingOverhangingCut) {
  // A DVD cover is wider than the preview at 100 %: fitted, it fills the
  // width.
  const auto form = FormWithProject(3, GetParam());
  form->resize(1100, 700);
  TdtpDocument& doc = form->Document();
  TdtpPage& page = *doc.GetCurrentPage();
  // The picture reaches 8 mm past the page's right and bottom edges; the
  // first title, turned and selected, 5 mm past its left edge, and its
  // handles above the top.
  doc.ClearSelection();
  TdtpShape& image = *doc.GetShape(kImageIndex);
  image.SetDocPosition(page.PageWidth() + 8 - image.DocWidth(), page.PageHeight() + 8 - image.DocHeight());
  TdtpShape& title = *doc.GetShape(kFirstTitleIndex);
  title.SetDocBoundsAngle(-5, 2, 60, 12, 20);
  title.SetSelected(true);
  QApplication::processEvents();

  QWidget& view = *doc.viewport();
  QScrollBar& hbar = *doc.horizontalScrollBar();
  QScrollBar& vbar = *doc.verticalScrollBar();
  // The page and everything the label paints, handles included.
  const auto painted = [&] {
    QRectF box = Paper(doc);
    for (int i = 0; i < doc.ShapeCount(); ++i) {
      const TRect r = doc.GetShape(i)->GetUpdateRect();
      box |= QRectF(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    }
    return box;
  };
  // Where there is room, nothing scrolls, and the page is in the middle, or
  // as near as leaves what overhangs it in view.
  const auto roomy = [](QScrollBar& bar, double paperLo, double paperHi, double boxLo, double boxHi, int size) {
    if (boxHi - boxLo > size) return;
    EXPECT_FALSE(bar.isEnabled());
    EXPECT_TRUE(std::abs((paperLo + paperHi - size) / 2) <= 1 || std::abs(boxLo) <= 1 || std::abs(boxHi - size) <= 1);
  };
  for (const auto& [action, times, zoom] : {std::tuple{"miZoomZoomToWindow", 1, "fit"},
                                            {"miZoomZoomIn", 4, "in"}, {"miZoomZoomOut", 8, "out"}}) {
    SCOPED_TRACE(zoom);
    for (int i = 0; i < times; ++i) Trigger(*form, action);
    QApplication::processEvents();
    EXPECT_EQ(doc.geometry(), Child<QWidget>(*form, "pnlDocument").rect());
    ExpectBarsAlongTheViewport(doc);
    const QRectF box = painted(), sheet = Paper(doc);
    roomy(hbar, sheet.left(), sheet.right(), box.left(), box.right(), view.width());
    roomy(vbar, sheet.top(), sheet.bottom(), box.top(), box.bottom(), view.height());
    // Scrolled to either end by the bars, the box's edges on that side are
    // in view, and the screen shows what the page paints there.
    for (const bool start : {true, false}) {
      hbar.triggerAction(start ? QAbstractSlider::SliderToMinimum : QAbstractSlider::SliderToMaximum);
      vbar.triggerAction(start ? QAbstractSlider::SliderToMinimum : QAbstractSlider::SliderToMaximum);
      QApplication::processEvents();
      const QRectF shown = painted();
      EXPECT_GE(start ? shown.left() : view.width() - shown.right(), 0);
      EXPECT_GE(start ? shown.top() : view.height() - shown.bottom(), 0);
      const QImage expected = PagePaint(doc);
      EXPECT_GE(Psnr(ShotOf(*form, view), expected), 35.0);
      if (HasFailure()) {
        const QString name = QStringLiteral("label-preview-%1-%2-%3")
                                 .arg(QString::fromStdString(GetParam()), zoom, start ? "start" : "end");
        form->grab().save(Artefact(name + ".png"));
        expected.save(Artefact(name + "-expected.png"));
      }
    }
  }

  // The print preview, zoomed out: the sheet in the middle of its view.
  RunAnswering([&] { Trigger(*form, "miFilePrintPreview"); }, {[](QWidget& w) {
                 auto& preview = static_cast<TPreviewForm&>(w);
                 for (int i = 0; i < 8; ++i) QTest::mouseClick(preview.btnZoomOut, Qt::LeftButton);
                 QApplication::processEvents();
                 TdtpDocument& sheet = preview.PreviewDocument();
                 ExpectBarsAlongTheViewport(sheet);
                 EXPECT_NEAR(Paper(sheet).center().x(), sheet.viewport()->width() / 2.0, 3.0);
                 EXPECT_NEAR(Paper(sheet).center().y(), sheet.viewport()->height() / 2.0, 3.0);
                 if (::testing::Test::HasFailure())
                   preview.grab().save(Artefact("label-preview-sheet.png"));
                 QTest::mouseClick(preview.btnClose, Qt::LeftButton);
               }});
  EXPECT_TRUE(Errors.empty());
}

using LongLinePreviewTest = MainFormFixture;

// A contents line far longer than its frame, right-aligned, spills left
// over the desk; fitted and scrolled fully left, its first digit shows
// whole, with desk before it.
TEST_F(LongLinePreviewTest, FirstCharacterOfARightAlignedLineShows) {
  const auto form = FormWithProject(0);
  form->resize(1100, 700);
  auto& contents = Child<QPlainTextEdit>(*form, "memContentsText");
  QTest::keyClick(&contents, Qt::Key_A, Qt::ControlModifier);
  TypeText(&contents, QStringLiteral("1234567890").repeated(10));
  QTest::mouseClick(&Child<QAbstractButton>(*form, "btnContentsAlignRight"), Qt::LeftButton);
  Trigger(*form, "miZoomZoomToWindow");
  TdtpDocument& doc = form->Document();
  doc.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  QApplication::processEvents();

  const QImage screen = ShotOf(*form, *doc.viewport());
  // The first column with ink in the line's rows.
  const TRect r = doc.GetShape(kContentsIndex)->GetUpdateRect();
  int first = -1;
  for (int x = 0; x < screen.width() && first < 0; ++x)
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, screen.height()) && first < 0; ++y)
      if (qGray(screen.pixel(x, y)) < 160) first = x;
  // Cut at the edge of the area the line reports, its ink would start
  // right there, in the viewport's first column.
  EXPECT_GE(r.Left, 0);
  EXPECT_GT(first, r.Left + 1);
  if (HasFailure()) screen.save(Artefact("long-line-preview.png"));
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Shipped, LabelPreviewTest, ::testing::Values("English", "German"));

}  // namespace
}  // namespace kdl::test
