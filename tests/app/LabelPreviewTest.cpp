// The main window's preview as a user sees it, fitted, zoomed in and zoomed
// out, in each shipped language: the scroll bars run along the viewport's
// edges, the page sits in its middle while there is room, and what reaches
// past the page shows whole, as the page itself paints it.
#include <QDir>
#include <QPainter>
#include <QScrollBar>

#include <array>
#include <cmath>

#include "MainFormTesting.h"
#include "document/view/Page.h"
#include "raster/Bitmap32.h"

namespace kdl::test {
namespace {

class LabelPreviewTest : public MainFormFixture, public ::testing::WithParamInterface<std::string> {};

// A widget's left, top, width and height in the panel.
std::array<int, 4> Place(const QWidget& widget, const QWidget& panel) {
  const QPoint p = widget.mapTo(&panel, QPoint(0, 0));
  return {p.x(), p.y(), widget.width(), widget.height()};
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
  QImage image = QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                        QImage::Format_RGB32)
                     .copy();
  QPainter painter(&image);
  for (int i = 0; i < doc.ShapeCount(); ++i)
    if (doc.GetShape(i)->Selected()) doc.GetShape(i)->DrawHandles(painter);
  return image;
}

TEST_P(LabelPreviewTest, BarsOnTheViewportAndNothingOverhangingCut) {
  MakeTemplates();
  TSettings settings;
  settings.RunWizardOnStartup = true;
  settings.Language = GetParam();
  SaveSettings(*OpenUserSettings(), settings);
  // A DVD cover is wider than the preview at 100 %: fitted, it fills the
  // width.
  auto form = StartForm({PickTemplate(3)});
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

  auto& panel = Child<QWidget>(*form, "pnlDocument");
  QWidget& view = *doc.viewport();
  QScrollBar& hbar = *doc.horizontalScrollBar();
  QScrollBar& vbar = *doc.verticalScrollBar();
  const struct {
    const char* action;
    int times;
    const char* name;
  } zooms[] = {{"miZoomZoomToWindow", 1, "fit"}, {"miZoomZoomIn", 4, "in"}, {"miZoomZoomOut", 8, "out"}};
  for (const auto& zoom : zooms) {
    SCOPED_TRACE(zoom.name);
    for (int i = 0; i < zoom.times; ++i) Trigger(*form, zoom.action);
    QApplication::processEvents();
    // The viewport fills the panel but for the bars, which run its full
    // length along its right and bottom edges.
    const std::array<int, 4> v = Place(view, panel);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(Place(vbar, panel), (std::array{v[2], 0, panel.width() - v[2], v[3]}));
    EXPECT_EQ(Place(hbar, panel), (std::array{0, v[3], v[2], panel.height() - v[3]}));

    // Everything the label paints, handles included, and the page, in
    // viewport pixels.
    const auto paintedBox = [&] {
      const TFloatPoint p0 = page.LocalToScreen({0, 0});
      const TFloatPoint p1 = page.LocalToScreen({page.PageWidth(), page.PageHeight()});
      QRectF box(QPointF(p0.X, p0.Y), QPointF(p1.X, p1.Y));
      for (int i = 0; i < doc.ShapeCount(); ++i) {
        const TRect r = doc.GetShape(i)->GetUpdateRect();
        box |= QRectF(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
      }
      return std::pair{box, QRectF(QPointF(p0.X, p0.Y), QPointF(p1.X, p1.Y))};
    };
    const auto [box, paper] = paintedBox();
    // Where there is room, the page is in the middle, or as near as leaves
    // what overhangs it in view; nothing scrolls.
    const auto placed = [](double paperLo, double paperHi, double boxLo, double boxHi, int size) {
      return std::abs((paperLo + paperHi - size) / 2) <= 1 || std::abs(boxLo) <= 1 || std::abs(boxHi - size) <= 1;
    };
    if (box.width() <= view.width()) {
      EXPECT_FALSE(hbar.isEnabled());
      EXPECT_TRUE(placed(paper.left(), paper.right(), box.left(), box.right(), view.width()));
    }
    if (box.height() <= view.height()) {
      EXPECT_FALSE(vbar.isEnabled());
      EXPECT_TRUE(placed(paper.top(), paper.bottom(), box.top(), box.bottom(), view.height()));
    }
    // Scrolled to either end by the bars, the box's edges on that side are
    // in view, and the screen shows what the page paints there.
    for (const auto action : {QAbstractSlider::SliderToMinimum, QAbstractSlider::SliderToMaximum}) {
      hbar.triggerAction(action);
      vbar.triggerAction(action);
      QApplication::processEvents();
      const QRectF shown = paintedBox().first;
      if (action == QAbstractSlider::SliderToMinimum) {
        EXPECT_GE(shown.left(), 0);
        EXPECT_GE(shown.top(), 0);
      } else {
        EXPECT_LE(shown.right(), view.width());
        EXPECT_LE(shown.bottom(), view.height());
      }
      const QImage screen = form->grab(QRect(view.mapTo(form.get(), QPoint(0, 0)), view.size()))
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
      const QImage expected = PagePaint(doc);
      const double psnr = Psnr(screen, expected);
      EXPECT_GE(psnr, 35.0);
      if (psnr < 35.0 || HasFailure()) {
        const QString name = QStringLiteral(KDL_BINARY_DIR "/artefacts/label-preview-%1-%2-%3")
                                 .arg(QString::fromStdString(GetParam()), zoom.name)
                                 .arg(action == QAbstractSlider::SliderToMinimum ? "start" : "end");
        QDir().mkpath(QStringLiteral(KDL_BINARY_DIR "/artefacts"));
        form->grab().save(name + ".png");
        expected.save(name + "-expected.png");
      }
    }
  }
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Shipped, LabelPreviewTest, ::testing::Values("English", "German"));

}  // namespace
}  // namespace kdl::test
