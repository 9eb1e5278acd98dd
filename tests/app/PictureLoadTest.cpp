// The user's picture and the user's files as the main window meets them: a
// loaded picture measured on screen, in the exported PDF (poppler) and in
// the crop dialog against the geometry of a circle; files that do not open
// or load answered in the user's language.
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <array>
#include <cmath>
#include <string>

#include "MainFormTesting.h"
#include "app/CropBitmapDialog.h"
#include "app/shapes/CropBitmapShape.h"
#include "document/resources/RasterFormats.h"
#include "document/view/Page.h"
#include "foundation/Storage.h"
#include "support/TestShapes.h"

namespace kdl::test {
namespace {

void Click(TMainForm& form, const char* button) {
  QTest::mouseClick(&Child<QPushButton>(form, button), Qt::LeftButton);
}
std::array<int, 4> Edges(const TRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

// A black disk of radius min(w, h) / 5 in the middle of a white picture.
void WriteDisk(const std::filesystem::path& file, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  const double r = std::min(w, h) / 5.0;
  p.drawEllipse(QPointF(w / 2.0, h / 2.0), r, r);
  p.end();
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), nullptr, 95));
}

// Centre and the horizontal and vertical diameters of a dark disk within
// reach of (x, y), from the moments of its darkness: a disk of diameter D
// has a second moment of D^2 / 16 about each axis. Darkness under 40 is
// taken as JPEG noise on white.
struct Disk {
  double X, Y, Dx, Dy;
};
Disk MeasureDisk(const QImage& image, double x, double y, double reach) {
  double m = 0, mx = 0, my = 0, mxx = 0, myy = 0;
  const QRect box = QRectF(x - reach, y - reach, 2 * reach, 2 * reach).toAlignedRect() & image.rect();
  for (int py = box.top(); py <= box.bottom(); ++py)
    for (int px = box.left(); px <= box.right(); ++px) {
      const double d = 255 - qGray(image.pixel(px, py));
      if (d < 40) continue;
      const double cx = px + 0.5, cy = py + 0.5;
      m += d, mx += d * cx, my += d * cy, mxx += d * cx * cx, myy += d * cy * cy;
    }
  if (m == 0) return {};
  const double X = mx / m, Y = my / m;
  return {X, Y, 4 * std::sqrt(mxx / m - X * X), 4 * std::sqrt(myy / m - Y * Y)};
}

using PictureLoadTest = MainFormFixture;

TEST_F(PictureLoadTest, ALoadedPictureFillsEveryFrameUndistortedOnScreenInThePdfAndInTheCropDialog) {
  struct Picture {
    const char* name;
    int w, h;
  } const pictures[] = {{"square.jpg", 1200, 1200}, {"wide.png", 800, 600}, {"tall.png", 600, 900}};
  for (const Picture& p : pictures) WriteDisk(scratch / p.name, p.w, p.h);
  const auto form = FormWithProject(0);
  form->resize(1100, 760);
  for (int type = 0; type < kTemplateCount; ++type) {
    if (type > 0)
      RunAnswering([&] { Trigger(*form, "miFileNewProject"); }, {Press(QMessageBox::No), PickTemplate(type)});
    Trigger(*form, "miZoomZoomToWindow");
    TdtpDocument& doc = form->Document();
    // Only the picture shows, so that nothing else darkens the disk.
    for (int i = kImageIndex + 1; i < doc.ShapeCount(); ++i) SetShapeVisible(doc, i, false);
    auto* shape = dynamic_cast<TdtpCropBitmapShape*>(doc.GetShape(kImageIndex));
    ASSERT_NE(shape, nullptr);
    const double left = shape->DocLeft(), top = shape->DocTop(), fw = shape->DocWidth(), fh = shape->DocHeight();
    for (const Picture& p : pictures) {
      SCOPED_TRACE("template " + std::to_string(type) + ", " + p.name);
      RunAnswering([&] { Click(*form, "btnLoadImage"); }, {ChooseFile(scratch / p.name)});
      // The frame keeps its place; the picture covers it at one scale.
      EXPECT_FLOAT_EQ(shape->DocWidth(), fw);
      EXPECT_FLOAT_EQ(shape->DocHeight(), fh);
      const double mmPerPixel = std::max(fw / p.w, fh / p.h);
      const double diameter = std::min(p.w, p.h) * 2 / 5.0 * mmPerPixel;  // mm
      // The disk about the frame's middle, the page's corner at (x0, y0) pixels.
      auto check = [&](const char* where, const QImage& image, double pxPerMm, double x0, double y0) {
        SCOPED_TRACE(where);
        const double cx = x0 + (left + fw / 2) * pxPerMm, cy = y0 + (top + fh / 2) * pxPerMm;
        const Disk d = MeasureDisk(image, cx, cy, diameter * pxPerMm * 0.65);
        EXPECT_NEAR(d.Dx, d.Dy, 1.0) << "a circle stays a circle";
        EXPECT_NEAR(d.Dx, diameter * pxPerMm, 1 + 0.01 * diameter * pxPerMm);
        // Centred to half a picture pixel (an odd margin splits unevenly)
        // and half a target pixel (the frame's edges round).
        const double centred = 1 + 0.5 * mmPerPixel * pxPerMm;
        EXPECT_NEAR(d.X, cx, centred);
        EXPECT_NEAR(d.Y, cy, centred);
      };

      // On screen, zoomed to the window.
      QApplication::processEvents();
      const TFloatPoint corner = doc.GetCurrentPage()->LocalToScreen({0, 0});
      check("screen", ShotOf(*form, *doc.viewport()), doc.ScreenDpm(), corner.X, corner.Y);
      if (std::string(p.name) == "square.jpg" && (type == 0 || type == 3))
        form->grab().save(Artefact(QStringLiteral("picture-square-template-%1.png").arg(type)));

      // The crop dialog opens on what the label shows; a picture of the
      // frame's own aspect shows whole, which opens the default band.
      TRect expected = shape->CropRect();
      if (Edges(expected) == std::array{0, 0, p.w, p.h}) shape->DefaultCropRect(expected);
      RunAnswering([&] { Click(*form, "btnCropImage"); }, {[&](QWidget& w) {
                     auto* dialog = qobject_cast<TCropBitmapDialog*>(&w);
                     ASSERT_NE(dialog, nullptr) << w.metaObject()->className();
                     EXPECT_EQ(Edges(dialog->GetCropRect()), Edges(expected));
                     dialog->reject();
                   }});

      // In the PDF at 150 dpi, read back at 150 dpi.
      const auto pdf = scratch / "label.pdf";
      std::filesystem::remove(pdf);  // no question about replacing it
      RunAnswering([&] { Trigger(*form, "miFileExportToPdf"); }, {[&](QWidget& w) {
                     Child<QComboBox>(w, "cmbQuality").setCurrentIndex(0);
                     ChooseFile(pdf)(w);
                   }});
      int status = -1;
      RunCommand("pdftoppm -r 150 -singlefile '" + pdf.string() + "' '" + (scratch / "page").string() + "' 2>&1",
                 &status);
      ASSERT_EQ(status, 0);
      const QImage page(QString::fromStdString((scratch / "page.ppm").string()));
      ASSERT_FALSE(page.isNull());
      check("PDF", page, 150 / 25.4, 0, 0);
    }
  }
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(PictureLoadTest, FilesThatDoNotOpenOrLoadAreNamedInTheUsersLanguage) {
  // A picture that is none (loaded while the project is open), a text file
  // named as a project, a project cut short, and a project whose page has a
  // damaged close tag.
  WriteFile(scratch / "fake.jpg", "Just text, named as a photo\n");
  WriteFile(scratch / "notes.ovx", "Track list, not a project\n");
  MakeTemplates();
  const std::string whole = ReadFile(GetTemplateFileName(3));
  WriteFile(scratch / "cut.ovx", whole.substr(0, whole.size() / 2));
  {
    TqxStorage storage;
    storage.LoadFromFile(GetTemplateFileName(3));
    std::string xml = kdl::testing::MemberBytes(storage, "Page0001.xml");
    const std::size_t tag = xml.find("</", xml.find("</") + 2);
    ASSERT_NE(tag, std::string::npos);
    xml.insert(xml.find('>', tag), "x");
    kdl::testing::WriteMember(storage, "Page0001.xml", xml);
    storage.SaveToFile((scratch / "damaged.ovx").string());
  }

  struct Case {
    const char* file;
    bool picture;
  } const cases[] = {{"fake.jpg", true}, {"notes.ovx", false}, {"cut.ovx", false}, {"damaged.ovx", false}};
  struct Language {
    const char* name;
    const char* project;
    const char* picture;
  } const languages[] = {{"English", "The project could not be opened", "The picture could not be loaded"},
                         {"German", "Das Projekt konnte nicht geöffnet werden", "Das Bild konnte nicht geladen werden"}};
  SetErrorDisplay(nullptr);  // the real box, answered below
  for (const Language& language : languages) {
    const auto form = FormWithProject(3, language.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language.name) + ", " + c.file);
      const auto file = scratch / c.file;
      // The library's own words under the box's.
      const std::string detail =
          c.picture ? kRasterCorrupted : ErrorOf([&] { TdtpDocument().LoadFromFile(file.string()); });
      EXPECT_NE(detail, "(no error)");
      const std::string want = Localizer().GetString("Messages", c.picture ? "ImageLoadingError" : "LoadingError") +
                               " \"" + file.string() + "\"\r\n" + detail;
      QString text;
      RunAnswering([&] { c.picture ? Click(*form, "btnLoadImage") : Trigger(*form, "miFileOpenProject"); },
                   {ChooseFile(file), [&](QWidget& w) {
                      auto* message = qobject_cast<QMessageBox*>(&w);
                      ASSERT_NE(message, nullptr) << w.metaObject()->className();
                      text = message->text();
                      if (language.name == std::string("German") && c.file == std::string("damaged.ovx"))
                        message->grab().toImage().save(Artefact("open-error-german.png"));
                      message->button(QMessageBox::Ok)->click();
                    }});
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.picture ? language.picture : language.project)))
          << text.toStdString();
      EXPECT_EQ(text.toStdString(), want);
    }
  }
}

}  // namespace
}  // namespace kdl::test
