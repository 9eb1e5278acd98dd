// The font dialog of a text shape, driven as a user meets it: it opens on
// the style fontconfig gives the shape's weight and slant, confirming it
// unchanged changes nothing, and its colour button gives the text a colour
// that reaches the saved file and the rendered page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "ProjectTesting.h"
#include "app/project/Templates.h"
#include "document/text/TextShape.h"
#include "foundation/Storage.h"
#include "foundation/Stream.h"
#include "platform/qt/FontDialog.h"
#include "platform/qt/GlyphOutlines.h"
#include "raster/Bitmap32.h"

namespace kdl {
namespace {

constexpr int kTitleIndex = 2;

// Runs act on the modal dialog of type T once it is up.
template <class T>
void Answer(std::function<void(T&)> act, int tries = 200) {
  QTimer::singleShot(10, [act, tries] {
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget()))
      act(*d);
    else if (tries > 0)
      Answer<T>(act, tries - 1);
  });
}

struct FcStyle {
  int Weight = 0;
  int Slant = 0;
  std::string File;
};

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

// fontconfig's own listing of a family: each face under the style name it
// has in that family (the style beside the family's name, where a face
// names several), with its weight, slant and file.
std::map<std::string, FcStyle> FcListStyles(const std::string& family) {
  std::map<std::string, FcStyle> out;
  std::istringstream lines(
      test::RunCommand("fc-list --format '%{family}|%{style}|%{weight}|%{slant}|%{file}\\n' '" + family + "'"));
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = Split(line, '|');
    if (fields.size() != 5) continue;
    const std::vector<std::string> families = Split(fields[0], ','), styles = Split(fields[1], ',');
    const auto k = static_cast<std::size_t>(std::find(families.begin(), families.end(), family) - families.begin());
    if (styles.empty()) continue;
    out[styles[k < styles.size() ? k : 0]] = {std::stoi(fields[2]), std::stoi(fields[3]), fields[4]};
  }
  return out;
}

// The rows of a list that the user sees, in order.
QStringList Shown(const QListView& list) {
  QStringList out;
  for (int r = 0; r < list.model()->rowCount(); ++r)
    if (!list.isRowHidden(r)) out << list.model()->index(r, 0).data().toString();
  return out;
}

void Pick(QListView& list, const QString& text) {
  const QModelIndexList found = list.model()->match(list.model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                    Qt::MatchFixedString | Qt::MatchCaseSensitive);
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  list.setCurrentIndex(found[0]);
}

class FontDialogTest : public test::ProjectFixture {
 protected:
  TdtpTextBaseShape* Title() { return dynamic_cast<TdtpTextBaseShape*>(doc->GetShape(kTitleIndex)); }
};

TEST_F(FontDialogTest, ConfirmingUnchangedKeepsFaceStyleAndSize) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  ASSERT_TRUE(title);
  // The templates' faces (and the shapes' default) stand in for fonts
  // through fontconfig; the others are installed under their own names.
  const char* faces[] = {"Tahoma", "Verdana", "Arial", "DejaVu Sans", "Liberation Sans",
                         "Liberation Serif"};
  const TFontStyles styles[] = {0, fsBold, fsItalic, fsBold | fsItalic, fsUnderline,
                                fsBold | fsStrikeOut};
  for (const char* face : faces)
    for (const TFontStyles style : styles) {
      title->SetFontName(face);
      title->SetFontStyle(style);
      title->SetFontSizePt(18);
      title->SetFontColor(0x123456);
      const float height = title->GetFontHeight();
      QString family, shownStyle;
      Answer<QFontDialog>([&](QFontDialog& d) {
        family = d.currentFont().family();
        shownStyle = d.currentFont().styleName();
        d.accept();
      });
      ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
      const std::string what = std::string(face) + " style " + std::to_string(style);
      EXPECT_EQ(title->GetFontName(), face) << what;
      EXPECT_EQ(title->GetFontStyle(), style) << what << " opened on " << shownStyle.toStdString();
      EXPECT_EQ(title->GetFontHeight(), height) << what;
      EXPECT_EQ(title->GetFontColor(), 0x123456) << what;

      // The style the dialog opened on has the weight and slant asked for,
      // as fontconfig lists them.
      const auto listed = FcListStyles(family.toStdString());
      const auto it = listed.find(shownStyle.toStdString());
      ASSERT_NE(it, listed.end()) << what << ": " << shownStyle.toStdString() << " of "
                                  << family.toStdString();
      EXPECT_EQ(it->second.Weight >= 180, (style & fsBold) != 0) << what;
      EXPECT_EQ(it->second.Slant != 0, (style & fsItalic) != 0) << what;
    }
}

TEST_F(FontDialogTest, ANewSizeKeepsAnUprightBookFaceUpright) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  title->SetFontName("DejaVu Sans");  // its upright style is "Book"
  title->SetFontStyle(0);
  Answer<QFontDialog>([](QFontDialog& d) {
    QFont f = d.currentFont();
    f.setPointSize(20);
    d.setCurrentFont(f);
    d.accept();
  });
  ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
  EXPECT_EQ(title->GetFontStyle(), 0);
  EXPECT_FLOAT_EQ(title->GetFontHeight(), static_cast<float>(20 * 25.4 / 72));

  // Chosen in the dialog, oblique and bold come back as italic and bold.
  Answer<QFontDialog>([](QFontDialog& d) {
    QFont f = d.currentFont();
    f.setStyleName("Bold Oblique");
    f.setUnderline(true);
    d.setCurrentFont(f);
    d.accept();
  });
  ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
  EXPECT_EQ(title->GetFontStyle(), fsBold | fsItalic | fsUnderline);
  EXPECT_EQ(title->GetFontName(), "DejaVu Sans");

  // Picking another family in the list keeps the weight and slant: from
  // upright "Book" to upright "Regular".
  title->SetFontStyle(0);
  QString picked;
  Answer<QFontDialog>([&](QFontDialog& d) {
    QListView* families = d.findChildren<QListView*>().value(0);
    ASSERT_TRUE(families);
    Pick(*families, "Liberation Sans");
    picked = d.currentFont().styleName();
    d.accept();
  });
  ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
  EXPECT_EQ(title->GetFontName(), "Liberation Sans");
  EXPECT_EQ(title->GetFontStyle(), 0) << picked.toStdString();
}

// A face keeps only a family name, bold and italic: each family offers the
// styles those bring back, other widths being families of their own. The
// sample (its advance at an em of 1000) is the face the label draws, the
// file fontconfig lists under that family and style, with the bits of its
// weight and slant; the dialog reopens on it.
TEST_F(FontDialogTest, OffersOnlyStylesTheLabelDrawsAsShown) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  const std::map<QString, QStringList> offered{
      {"DejaVu Sans", {"Bold", "Bold Oblique", "Book", "Oblique"}},
      {"DejaVu Sans Condensed", {"Bold", "Bold Oblique", "Book", "Oblique"}},
      {"DejaVu Serif Condensed", {"Bold", "Bold Italic", "Book", "Italic"}},
      {"Liberation Sans", {"Bold", "Bold Italic", "Italic", "Regular"}}};
  const QString sampleText = "AaBbYyZz";
  for (const auto& [family, styles] : offered) {
    const std::string fam = family.toStdString();
    const auto listed = FcListStyles(fam);
    for (const QString& style : styles) {
      const std::string what = fam + " " + style.toStdString();
      title->SetFontName("Liberation Serif");
      title->SetFontStyle(0);
      QStringList shown;
      double sampleAdvance = 0;
      Answer<QFontDialog>([&](QFontDialog& d) {
        const QList<QListView*> lists = d.findChildren<QListView*>();
        ASSERT_GE(lists.size(), 2);
        Pick(*lists[0], family);
        shown = Shown(*lists[1]);
        shown.sort();
        Pick(*lists[1], style);
        QFont f = d.currentFont();
        f.setPixelSize(TOutlineFace::kEm);
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(false);
        sampleAdvance = QFontMetricsF(f).horizontalAdvance(sampleText);
        if (style == styles.front()) test::SaveShot(d, "font-dialog-" + fam + ".png");
        d.accept();
      });
      ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
      EXPECT_EQ(shown, styles) << fam;
      EXPECT_EQ(title->GetFontName(), fam);
      const auto it = listed.find(style.toStdString());
      ASSERT_NE(it, listed.end()) << what;
      const TFontStyles bits = (it->second.Weight >= 180 ? fsBold : 0) | (it->second.Slant != 0 ? fsItalic : 0);
      EXPECT_EQ(title->GetFontStyle(), bits) << what;

      auto face = TOutlineFace::Open(fam, (bits & fsBold) != 0, (bits & fsItalic) != 0);
      ASSERT_TRUE(face) << what;
      EXPECT_EQ(face->FileName(), it->second.File) << what;
      double labelAdvance = 0;
      for (const QChar c : sampleText) {
        TNativeGlyph g;
        ASSERT_TRUE(face->GetGlyph(c.unicode(), g));
        labelAdvance += g.Metrics.CellIncX;
      }
      EXPECT_NEAR(sampleAdvance, labelAdvance, labelAdvance * 0.005) << what;

      QString reopened;
      Answer<QFontDialog>([&](QFontDialog& d) {
        reopened = d.currentFont().family() + "/" + d.currentFont().styleName();
        d.reject();
      });
      EditShapeFont(*doc, kTitleIndex);
      EXPECT_EQ(reopened, family + "/" + style);
    }
  }
}

// At a title's size the sample shows the whole text; the writing system,
// which Qt names in English only, is not offered.
TEST_F(FontDialogTest, TheSampleShowsTheWholeTextAtLargeSizes) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  title->SetFontName("DejaVu Sans");
  for (const int points : {12, 36, 72}) {
    title->SetFontSizePt(static_cast<float>(points));
    int inkWidth = 0;
    double advance = 0;
    bool writingSystemShown = true, overlap = true;
    Answer<QFontDialog>([&](QFontDialog& d) {
      auto* sample = d.findChild<QLineEdit*>("qt_fontDialog_sampleEdit");
      auto* button = d.findChild<QPushButton*>("fontColorButton");
      ASSERT_TRUE(sample && button);
      writingSystemShown = d.findChild<QComboBox*>()->isVisibleTo(&d);
      overlap = button->geometry().intersects(sample->geometry());
      QApplication::processEvents();
      const QImage shot = sample->grab().toImage();
      int left = shot.width(), right = -1;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
          if (qGray(shot.pixel(x, y)) < 100) left = std::min(left, x), right = std::max(right, x);
      inkWidth = right - left + 1;
      advance = QFontMetricsF(sample->font()).horizontalAdvance(sample->text());
      test::SaveShot(d, "font-dialog-" + std::to_string(points) + "pt.png");
      d.reject();
    });
    EditShapeFont(*doc, kTitleIndex);
    EXPECT_GT(inkWidth, advance * 0.9) << points << " pt";
    EXPECT_FALSE(writingSystemShown);
    EXPECT_FALSE(overlap) << points << " pt: the colour button covers the sample";
  }
}

// Pixels of the image within tolerance of colour.
int PixelsNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance &&
          std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}

TEST_F(FontDialogTest, TheColourButtonColoursTheText) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  title->SetFontColor(0x0000FF);  // red, 0x00BBGGRR
  title->SetText(u"Night Drive");
  const QColor chosen(0x33, 0x66, 0xCC);

  QColor shownBefore, shownAfter, sampleText;
  int swatchBefore = 0, swatchAfter = 0, sampleInk = 0;
  bool colourDialogSeen = false;
  Answer<QFontDialog>([&](QFontDialog& d) {
    auto* button = d.findChild<QPushButton*>("fontColorButton");
    auto* sample = d.findChild<QLineEdit*>("qt_fontDialog_sampleEdit");
    ASSERT_TRUE(button);
    ASSERT_TRUE(sample);
    // The button sits beside the sample, in its box.
    EXPECT_EQ(button->parentWidget(), sample->parentWidget());
    const QImage before = button->grab().toImage();
    swatchBefore = PixelsNear(before, before.rect(), QColor(0xFF, 0, 0), 0);

    Answer<QColorDialog>([&](QColorDialog& c) {
      colourDialogSeen = true;
      shownBefore = c.currentColor();
      c.setCurrentColor(chosen);
      c.accept();
    });
    QTest::mouseClick(button, Qt::LeftButton);

    const QImage after = button->grab().toImage();
    swatchAfter = PixelsNear(after, after.rect(), chosen, 0);
    sampleText = sample->palette().color(QPalette::Text);
    const QImage shot = d.grab().toImage();
    shot.save(QString::fromStdString(::testing::TempDir() + "font-dialog-colour.png"));
    const QRect sampleArea(sample->mapTo(&d, QPoint(0, 0)), sample->size());
    sampleInk = PixelsNear(shot, sampleArea, chosen, 40);
    shownAfter = chosen;
    d.accept();
  });
  ASSERT_TRUE(EditShapeFont(*doc, kTitleIndex));
  EXPECT_TRUE(colourDialogSeen);
  // The colour dialog opened on the stored colour; the button showed it.
  EXPECT_EQ(shownBefore, QColor(0xFF, 0, 0));
  EXPECT_GT(swatchBefore, 50);
  EXPECT_GT(swatchAfter, 50);
  EXPECT_EQ(sampleText, chosen);
  EXPECT_GT(sampleInk, 20);
  EXPECT_EQ(title->GetFontColor(), 0xCC6633);

  // In the saved file.
  const std::string file = (scratch / "coloured.ovx").string();
  doc->SaveToFile(file);
  TqxStorage storage;
  storage.LoadFromFile(file);
  std::string colours;
  for (int i = 0; i < storage.StreamCount(); ++i) {
    const std::string name = storage.GetStreamName(i);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".xml") continue;
    TMemoryStream member;
    storage.ReadStream(name, member);
    const std::string xmlFile = (scratch / ("member" + std::to_string(i) + ".xml")).string();
    test::WriteFile(xmlFile, std::string(static_cast<const char*>(member.Memory()),
                                         static_cast<std::size_t>(member.Size())));
    colours += test::RunCommand("xmllint --xpath '//Shape/Font[Name=\"Tahoma\"]/Color/text()' '" +
                                xmlFile + "' 2>/dev/null");
  }
  EXPECT_NE(colours.find("$00CC6633"), std::string::npos) << colours;

  // On the rendered page: the opaque ink of the title is the colour.
  std::unique_ptr<TBitmap32> page = title->RenderThumbnail(
      static_cast<std::int32_t>(title->DocWidth() * 12), static_cast<std::int32_t>(title->DocHeight() * 12),
      dtPrinter, 0);
  ASSERT_TRUE(page);
  int opaque = 0, other = 0;
  for (int y = 0; y < page->Height(); ++y)
    for (int x = 0; x < page->Width(); ++x) {
      const TColor32 p = page->GetPixel(x, y);
      if (AlphaComponent(p) < 255) continue;
      ++opaque;
      if ((p & 0xFFFFFFu) != 0x3366CCu) ++other;
    }
  EXPECT_GT(opaque, 100);
  EXPECT_EQ(other, 0);
}

TEST_F(FontDialogTest, CancellingLeavesTheColour) {
  ASSERT_TRUE(CreateCDFrontTemplate(*doc));
  TdtpTextBaseShape* title = Title();
  title->SetFontColor(0x00FF00);
  Answer<QFontDialog>([](QFontDialog& d) {
    auto* dialog = dynamic_cast<TFontDialog*>(&d);
    ASSERT_TRUE(dialog);
    dialog->SetColor(Qt::blue);
    d.reject();
  });
  EXPECT_FALSE(EditShapeFont(*doc, kTitleIndex));
  EXPECT_EQ(title->GetFontColor(), 0x00FF00);
}

}  // namespace
}  // namespace kdl
