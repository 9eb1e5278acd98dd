// The main window's preview as a user sees it, fitted, zoomed in and zoomed
// out, in each shipped language: the scroll bars run along the viewport's
// edges, the page sits in its middle while there is room, and what reaches
// past the page shows whole, as the page itself paints it.
#include <QDir>
#include <QAbstractButton>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <array>
#include <cmath>

#include "MainFormTesting.h"
#include "app/output/PreviewForm.h"
#include "document/view/Page.h"
#include "raster/Bitmap32.h"

namespace kdl::test {
namespace {

class LabelPreviewTest : public MainFormFixture, public ::testing::WithParamInterface<std::string> {};

// A widget's left, top, width and height in the document widget.
std::array<int, 4> Place(const QWidget& widget, const QWidget& document) {
  const QPoint p = widget.mapTo(&document, QPoint(0, 0));
  return {p.x(), p.y(), widget.width(), widget.height()};
}

// The bars run the viewport's full length along its right and bottom edges,
// out to the document's own edges but for its frame.
void ExpectBarsAlongTheViewport(TdtpDocument& doc) {
  const std::array<int, 4> v = Place(*doc.viewport(), doc);
  const int frame = doc.frameWidth();
  EXPECT_EQ(v[0], frame);
  EXPECT_EQ(v[1], frame);
  EXPECT_EQ(Place(*doc.verticalScrollBar(), doc),
            (std::array{v[0] + v[2], v[1], doc.width() - frame - v[0] - v[2], v[3]}));
  EXPECT_EQ(Place(*doc.horizontalScrollBar(), doc),
            (std::array{v[0], v[1] + v[3], v[2], doc.height() - frame - v[1] - v[3]}));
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
    // The document fills the preview's panel.
    EXPECT_EQ(doc.geometry(), panel.rect());
    ExpectBarsAlongTheViewport(doc);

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

  // The print preview, zoomed out: the sheet in the middle of its view.
  ModalScript script({[](QWidget& w) {
    auto& preview = static_cast<TPreviewForm&>(w);
    for (int i = 0; i < 8; ++i) QTest::mouseClick(preview.btnZoomOut, Qt::LeftButton);
    QApplication::processEvents();
    TdtpDocument& sheet = preview.PreviewDocument();
    ExpectBarsAlongTheViewport(sheet);
    TdtpPage& paper = *sheet.GetCurrentPage();
    const TFloatPoint a = paper.LocalToScreen({0, 0});
    const TFloatPoint b = paper.LocalToScreen({paper.PageWidth(), paper.PageHeight()});
    EXPECT_NEAR((a.X + b.X) / 2, sheet.viewport()->width() / 2.0, 3.0);
    EXPECT_NEAR((a.Y + b.Y) / 2, sheet.viewport()->height() / 2.0, 3.0);
    if (::testing::Test::HasFailure())
      preview.grab().save(QStringLiteral(KDL_BINARY_DIR "/artefacts/label-preview-sheet.png"));
    QTest::mouseClick(preview.btnClose, Qt::LeftButton);
  }});
  Trigger(*form, "miFilePrintPreview");
  EXPECT_EQ(script.Answered(), 1);
  EXPECT_TRUE(Errors.empty());
}

class LongLinePreviewTest : public MainFormFixture {};

// A contents line far longer than its frame, right-aligned, spills left
// over the desk; fitted and scrolled fully left, its first digit shows
// whole, with desk before it.
TEST_F(LongLinePreviewTest, FirstCharacterOfARightAlignedLineShows) {
  MakeTemplates();
  StoreSettings(true);
  auto form = StartForm({PickTemplate(0)});
  form->resize(1100, 700);
  QString digits;
  for (int i = 0; i < 100; ++i) digits += QChar(u'0' + (i + 1) % 10);
  auto& contents = Child<QPlainTextEdit>(*form, "memContentsText");
  QTest::keyClick(&contents, Qt::Key_A, Qt::ControlModifier);
  TypeText(&contents, digits);
  QTest::mouseClick(&Child<QAbstractButton>(*form, "btnContentsAlignRight"), Qt::LeftButton);
  Trigger(*form, "miZoomZoomToWindow");
  TdtpDocument& doc = form->Document();
  doc.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  QApplication::processEvents();

  QWidget& view = *doc.viewport();
  const QImage screen = form->grab(QRect(view.mapTo(form.get(), QPoint(0, 0)), view.size())).toImage();
  // The line's rows, and the first column with ink in them.
  const TRect r = doc.GetShape(kContentsIndex)->GetUpdateRect();
  int first = -1;
  for (int x = 0; x < screen.width() && first < 0; ++x)
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, screen.height()); ++y)
      if (qGray(screen.pixel(x, y)) < 160) {
        first = x;
        break;
      }
  // Cut at the edge of the area the line reports, its ink would start
  // right there, in the viewport's first column.
  EXPECT_GE(r.Left, 0);
  EXPECT_GT(first, r.Left + 1);
  if (HasFailure()) screen.save(QStringLiteral(KDL_BINARY_DIR "/artefacts/long-line-preview.png"));
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Shipped, LabelPreviewTest, ::testing::Values("English", "German"));

}  // namespace
}  // namespace kdl::test
