// The user's picture and the user's files as the main window meets them: a
// loaded picture measured on screen, in the exported PDF (poppler) and in
// the crop dialog against the geometry of a circle; files that do not open
// or load answered in the user's language.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <string>

#include "MainFormTesting.h"
#include "app/CropBitmapDialog.h"
#include "app/shapes/CropBitmapShape.h"
#include "document/resources/RasterFormats.h"
#include "document/view/Page.h"
#include "foundation/Storage.h"
#include "foundation/Stream.h"

namespace kdl::test {
namespace {

const QString kArtefacts = QStringLiteral(KDL_BINARY_DIR "/artefacts");

class PictureLoadTest : public MainFormFixture {
 protected:
  // The file chosen in the dialog that command brings up, then the other
  // steps.
  static void ChooseIn(const std::function<void()>& command, const std::filesystem::path& file,
                       std::vector<ModalScript::Step> more = {}) {
    more.insert(more.begin(), ChooseFile(file));
    const int steps = static_cast<int>(more.size());
    ModalScript script(std::move(more));
    command();
    EXPECT_EQ(script.Answered(), steps);
    EXPECT_EQ(script.Unexpected(), 0);
  }
  static void LoadPicture(TMainForm& form, const std::filesystem::path& file,
                          std::vector<ModalScript::Step> more = {}) {
    ChooseIn([&] { QTest::mouseClick(&Child<QPushButton>(form, "btnLoadImage"), Qt::LeftButton); }, file,
             std::move(more));
  }
};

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

// Centre and the horizontal and vertical diameters of a dark disk around
// about (x, y), from the moments of its darkness: a disk of diameter D has
// a second moment of D^2 / 16 about each axis. Darkness under 40 is taken
// as JPEG noise on white.
struct Disk {
  double X, Y, Dx, Dy;
};
template <class Gray>
Disk MeasureDisk(Gray gray, int w, int h, double x, double y, double reach) {
  double m = 0, mx = 0, my = 0, mxx = 0, myy = 0;
  for (int py = std::max(0, static_cast<int>(y - reach)); py <= std::min(h - 1, static_cast<int>(y + reach)); ++py)
    for (int px = std::max(0, static_cast<int>(x - reach)); px <= std::min(w - 1, static_cast<int>(x + reach)); ++px) {
      const double d = 255 - gray(px, py);
      if (d < 40) continue;
      const double cx = px + 0.5, cy = py + 0.5;
      m += d, mx += d * cx, my += d * cy, mxx += d * cx * cx, myy += d * cy * cy;
    }
  if (m == 0) return {};
  const double X = mx / m, Y = my / m;
  return {X, Y, 4 * std::sqrt(mxx / m - X * X), 4 * std::sqrt(myy / m - Y * Y)};
}

TEST_F(PictureLoadTest, ALoadedPictureFillsEveryFrameUndistortedOnScreenInThePdfAndInTheCropDialog) {
  struct Picture {
    const char* name;
    int w, h;
  } const pictures[] = {{"square.jpg", 1200, 1200}, {"wide.png", 800, 600}, {"tall.png", 600, 900}};
  for (const Picture& p : pictures) WriteDisk(scratch / p.name, p.w, p.h);
  QDir().mkpath(kArtefacts);
  std::unique_ptr<TMainForm> form;
  for (int type = 0; type < kTemplateCount; ++type) {
    if (!form) {
      form = FormWithProject(type);
      form->resize(1100, 760);
    } else {
      ModalScript script({Press(QMessageBox::No), PickTemplate(type)});
      Trigger(*form, "miFileNewProject");
      EXPECT_EQ(script.Answered(), 2);
    }
    Trigger(*form, "miZoomZoomToWindow");
    TdtpDocument& doc = form->Document();
    // Only the picture shows, so that nothing else darkens the disk.
    for (int i = kImageIndex + 1; i < doc.ShapeCount(); ++i) SetShapeVisible(doc, i, false);
    auto* shape = dynamic_cast<TdtpCropBitmapShape*>(doc.GetShape(kImageIndex));
    ASSERT_NE(shape, nullptr);
    const double left = shape->DocLeft(), top = shape->DocTop(), fw = shape->DocWidth(), fh = shape->DocHeight();
    for (const Picture& p : pictures) {
      SCOPED_TRACE("template " + std::to_string(type) + ", " + p.name);
      LoadPicture(*form, scratch / p.name);
      // The frame keeps its place; the picture covers it at one scale.
      EXPECT_FLOAT_EQ(shape->DocWidth(), fw);
      EXPECT_FLOAT_EQ(shape->DocHeight(), fh);
      const double mmPerPixel = std::max(fw / p.w, fh / p.h);
      const double diameter = std::min(p.w, p.h) * 2 / 5.0 * mmPerPixel;  // mm
      auto check = [&](const char* where, Disk d, double pxPerMm, double cx, double cy) {
        SCOPED_TRACE(where);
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
      auto& panel = Child<QWidget>(*form, "pnlDocument");
      const QImage screen = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
      const double dpm = doc.ScreenDpm();
      const TFloatPoint corner = doc.GetCurrentPage()->LocalToScreen({0, 0});
      const QPoint view = doc.viewport()->mapTo(&panel, QPoint(0, 0));
      const double sx = view.x() + corner.X + (left + fw / 2) * dpm;
      const double sy = view.y() + corner.Y + (top + fh / 2) * dpm;
      const double reach = diameter * dpm * 0.65;
      check("screen",
            MeasureDisk([&](int x, int y) { return qGray(screen.pixel(x, y)); }, screen.width(), screen.height(), sx,
                        sy, reach),
            dpm, sx, sy);
      if (std::string(p.name) == "square.jpg" && (type == 0 || type == 3))
        form->grab().save(kArtefacts + QStringLiteral("/picture-square-template-%1.png").arg(type));

      // The crop dialog opens on what the label shows; a picture of the
      // frame's own aspect shows whole, which opens the default band.
      const TRect shown = shape->CropRect();
      TRect expected = shown;
      if (shown.Left == 0 && shown.Top == 0 && shown.Right == p.w && shown.Bottom == p.h)
        shape->DefaultCropRect(expected);
      {
        ModalScript script({[&](QWidget& w) {
          auto* dialog = qobject_cast<TCropBitmapDialog*>(&w);
          ASSERT_NE(dialog, nullptr) << w.metaObject()->className();
          const TRect band = dialog->GetCropRect();
          EXPECT_TRUE(band.Left == expected.Left && band.Top == expected.Top && band.Right == expected.Right &&
                      band.Bottom == expected.Bottom)
              << band.Left << "," << band.Top << "," << band.Right << "," << band.Bottom;
          dialog->reject();
        }});
        QTest::mouseClick(&Child<QPushButton>(*form, "btnCropImage"), Qt::LeftButton);
        EXPECT_EQ(script.Answered(), 1);
      }

      // In the PDF at 150 dpi, read back at 150 dpi.
      const auto pdf = scratch / "label.pdf";
      std::filesystem::remove(pdf);  // no question about replacing it
      {
        ModalScript script({[&](QWidget& w) {
          Child<QComboBox>(w, "cmbQuality").setCurrentIndex(0);
          ChooseFile(pdf)(w);
        }});
        Trigger(*form, "miFileExportToPdf");
        EXPECT_EQ(script.Answered(), 1);
      }
      int status = -1;
      RunCommand("pdftoppm -r 150 -singlefile '" + pdf.string() + "' '" + (scratch / "page").string() + "' 2>&1",
                 &status);
      ASSERT_EQ(status, 0);
      const PpmImage page = ReadPpm(scratch / "page.ppm");
      ASSERT_GT(page.Width, 0);
      const double pxPerMm = 150 / 25.4;
      const double px = (left + fw / 2) * pxPerMm, py = (top + fh / 2) * pxPerMm;
      check("PDF",
            MeasureDisk([&](int x, int y) { return qGray(static_cast<QRgb>(page.At(x, y))); }, page.Width,
                        page.Height, px, py, diameter * pxPerMm * 0.65),
            pxPerMm, px, py);
    }
  }
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The library's own words of a file that does not open: what the box shows
// under them.
std::string OpenFailure(const std::filesystem::path& file) {
  try {
    TdtpDocument doc;
    doc.LoadFromFile(file.string());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(opened)";
}

TEST_F(PictureLoadTest, FilesThatDoNotOpenOrLoadAreNamedInTheUsersLanguage) {
  // A picture that is none (loaded while the project is open), a text file
  // named as a project, a project cut short, and a project whose page has a
  // damaged close tag.
  WriteFile(scratch / "notes.ovx", "Track list, not a project\n");
  MakeTemplates();
  const std::string whole = ReadFile(GetTemplateFileName(3));
  WriteFile(scratch / "cut.ovx", whole.substr(0, whole.size() / 2));
  std::filesystem::copy_file(GetTemplateFileName(3), scratch / "damaged.ovx");
  {
    TqxStorage storage;
    storage.LoadFromFile((scratch / "damaged.ovx").string());
    TMemoryStream bytes;
    storage.ReadStream("Page0001.xml", bytes);
    std::string xml(static_cast<const char*>(bytes.Memory()), static_cast<std::size_t>(bytes.Size()));
    const std::size_t tag = xml.find("</", xml.find("</") + 2);
    ASSERT_NE(tag, std::string::npos);
    xml.insert(xml.find('>', tag), "x");
    TMemoryStream damaged;
    damaged.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
    storage.WriteStream("Page0001.xml", damaged);
    storage.SaveToFile((scratch / "damaged.ovx").string());
  }
  WriteFile(scratch / "fake.jpg", "Just text, named as a photo\n");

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
  QDir().mkpath(kArtefacts);
  for (const Language& language : languages) {
    MakeTemplates();
    TSettings settings;
    settings.Language = language.name;
    SaveSettings(*OpenUserSettings(), settings);
    auto form = StartForm({PickTemplate(3)});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language.name) + ", " + c.file);
      const auto file = scratch / c.file;
      const std::string detail = c.picture ? kRasterCorrupted : OpenFailure(file);
      const std::string want = Localizer().GetString("Messages", c.picture ? "ImageLoadingError" : "LoadingError") +
                               " \"" + file.string() + "\"\r\n" + detail;
      QString shown;
      const ModalScript::Step box = [&](QWidget& w) {
        auto* message = qobject_cast<QMessageBox*>(&w);
        ASSERT_NE(message, nullptr) << w.metaObject()->className();
        shown = message->text();
        if (language.name == std::string("German") && c.file == std::string("damaged.ovx"))
          message->grab().toImage().save(kArtefacts + "/open-error-german.png");
        message->button(QMessageBox::Ok)->click();
      };
      if (c.picture)
        LoadPicture(*form, file, {box});
      else
        ChooseIn([&] { Trigger(*form, "miFileOpenProject"); }, file, {box});
      EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.picture ? language.picture : language.project)))
          << shown.toStdString();
      EXPECT_EQ(shown.toStdString(), want);
      EXPECT_NE(detail, "(opened)");
    }
  }
}

}  // namespace
}  // namespace kdl::test
