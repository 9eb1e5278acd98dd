#include "platform/qt/FontDialog.h"

#include <fontconfig/fontconfig.h>

#include <QAbstractItemModel>
#include <QColorDialog>
#include <QComboBox>
#include <QFontMetrics>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/qt/GlyphOutlines.h"

namespace kdl {

namespace {

struct TFaceStyle {
  QString Name;
  int Weight = FC_WEIGHT_REGULAR;
  int Slant = FC_SLANT_ROMAN;
  std::string File;
  int Index = 0;
};

// Every face fontconfig lists under the family, with the style name Qt
// shows for it there: a face listed under a second family name ("DejaVu
// Sans Condensed") goes by that family's style name ("Bold", not
// "Condensed Bold") where it has one.
std::vector<TFaceStyle> FaceStyles(const QString& family) {
  std::vector<TFaceStyle> out;
  if (!FcInit()) return out;
  const QByteArray name = family.toUtf8();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    int k = 0;
    for (FcChar8* fam = nullptr; FcPatternGetString(font, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
      if (QString::fromUtf8(reinterpret_cast<const char*>(fam)).compare(family, Qt::CaseInsensitive) == 0) break;
    FcChar8* style = nullptr;
    if (FcPatternGetString(font, FC_STYLE, k, &style) != FcResultMatch &&
        FcPatternGetString(font, FC_STYLE, 0, &style) != FcResultMatch)
      continue;
    FcChar8* file = nullptr;
    if (!style || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    TFaceStyle s;
    s.Name = QString::fromUtf8(reinterpret_cast<const char*>(style));
    s.File = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &s.Weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &s.Slant);
    FcPatternGetInteger(font, FC_INDEX, 0, &s.Index);
    out.push_back(s);
  }
  FcFontSetDestroy(set);
  return out;
}

// Semi-bold and heavier faces count as bold, as the font factory asks for
// bold by weight.
bool IsBold(int weight) { return weight >= FC_WEIGHT_DEMIBOLD; }
bool IsSlanted(const TFaceStyle& s) { return s.Slant != FC_SLANT_ROMAN; }

// A text shape keeps a family name with bold and italic only: the faces
// offered are those that the family, bold and italic bring back when the
// label is drawn. Other widths and weights stand as families of their own
// ("DejaVu Sans Condensed"), where they are offered the same way.
std::vector<TFaceStyle> KeptStyles(const QString& family) {
  std::vector<TFaceStyle> out;
  for (const TFaceStyle& s : FaceStyles(family)) {
    const TFaceLocation at = FindFace(family.toStdString(), IsBold(s.Weight), IsSlanted(s));
    if (at.File == s.File && at.Index == s.Index) out.push_back(s);
  }
  return out;
}

// A family fontconfig does not list (one of its aliases) keeps Qt's styles.
bool IsKept(const std::vector<TFaceStyle>& kept, const QString& style) {
  return kept.empty() ||
         std::any_of(kept.begin(), kept.end(), [&](const TFaceStyle& s) { return s.Name == style; });
}

QIcon Swatch(const QColor& color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  QPainter p(&pixmap);
  p.setPen(Qt::gray);
  p.drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

}  // namespace

QString StyleForWeightAndSlant(const QString& family, bool bold, bool italic) {
  const int weight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  QString best;
  long bestScore = std::numeric_limits<long>::max();
  for (const TFaceStyle& s : KeptStyles(family)) {
    // Slant decides first, then weight; of equals, the first listed name
    // wins so the choice does not wander.
    const long score = (IsSlanted(s) != italic ? 1'000'000L : 0) + std::abs(s.Weight - weight);
    if (score < bestScore || (score == bestScore && s.Name < best)) {
      bestScore = score;
      best = s.Name;
    }
  }
  return best;
}

bool StyleWeightAndSlant(const QString& family, const QString& style, bool& bold, bool& italic) {
  for (const TFaceStyle& s : FaceStyles(family))
    if (s.Name == style) {
      bold = IsBold(s.Weight);
      italic = IsSlanted(s);
      return true;
    }
  return false;
}

TFontDialog::TFontDialog(QWidget* parent) : QFontDialog(parent) {
  // Qt's own widgets, so that the colour button can stand beside the sample.
  setOption(QFontDialog::DontUseNativeDialog);
  sample_ = findChild<QLineEdit*>(QStringLiteral("qt_fontDialog_sampleEdit"));
  colorButton_ = new QPushButton(QColorDialog::tr("Select Color"), this);
  colorButton_->setObjectName(QStringLiteral("fontColorButton"));
  colorButton_->setAutoDefault(false);
  QWidget* box = sample_ ? sample_->parentWidget() : nullptr;
  if (box && box->layout()) {
    colorButton_->setParent(box);
    box->layout()->addWidget(colorButton_);
  } else if (layout()) {
    layout()->addWidget(colorButton_);
  }
  QObject::connect(colorButton_, &QPushButton::clicked, this, [this] { PickColor(); });
  // Qt's lists: families, styles, sizes. The style list is filled anew for
  // each family; what the label cannot keep is hidden each time.
  const QList<QListView*> lists = findChildren<QListView*>();
  familyList_ = lists.value(0);
  styleList_ = lists.value(1);
  if (styleList_ && styleList_->model())
    QObject::connect(styleList_->model(), &QAbstractItemModel::modelReset, this, [this] { HideUnkeptStyles(); });
  // The writing system only narrows the family list, and Qt names it in
  // English whatever the language.
  if (auto* writingSystems = findChild<QComboBox*>()) {
    writingSystems->hide();
    for (QLabel* label : findChildren<QLabel*>())
      if (label->buddy() == writingSystems) label->hide();
  }
  QObject::connect(this, &QFontDialog::currentFontChanged, this, [this](const QFont& font) {
    FollowFamily(font);
    FitSample();
  });
  SetColor(color_);
}

void TFontDialog::HideUnkeptStyles() {
  if (!familyList_ || !styleList_) return;
  const QString family = familyList_->currentIndex().data().toString();
  const std::vector<TFaceStyle> kept = KeptStyles(family);
  QAbstractItemModel* styles = styleList_->model();
  for (int row = 0; row < styles->rowCount(); ++row)
    styleList_->setRowHidden(row, !IsKept(kept, styles->index(row, 0).data().toString()));
}

void TFontDialog::FitSample() {
  if (!sample_) return;
  // Qt's sample is as wide as the lists above it, and a large size showed
  // only the text's end: it grows to hold the whole text, as far as the
  // screen leaves room, and shows it from its start.
  // Qt lets the layout ignore the sample's size, which then overlaps the
  // colour button beside it.
  sample_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  const QFontMetrics m(sample_->font());
  const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  const int margin = 2 * sample_->fontMetrics().averageCharWidth() + 8;
  sample_->setMinimumSize(std::min(m.horizontalAdvance(sample_->text()) + margin, screen.width() * 3 / 4),
                          std::min(m.height() + 8, screen.height() / 3));
  sample_->setCursorPosition(0);
  // Long family names ("DejaVu Serif Condensed") stay readable however
  // wide the sample grows.
  if (familyList_)
    familyList_->setMinimumWidth(familyList_->sizeHintForColumn(0) + 2 * familyList_->frameWidth() +
                                 familyList_->verticalScrollBar()->sizeHint().width());
  if (layout()) layout()->activate();
  resize(size().expandedTo(minimumSizeHint()));
}

void TFontDialog::FollowFamily(const QFont& font) {
  if (following_) return;
  // Qt keeps a style name the new family also has; where it has not, Qt
  // takes some other style, often a slanted or bold one, or one the list
  // hides. The weight and slant chosen before are kept then.
  const bool otherFamily = !family_.isEmpty() && font.family() != family_;
  if ((otherFamily && !QFontDatabase::styles(font.family()).contains(style_)) ||
      !IsKept(KeptStyles(font.family()), font.styleName())) {
    bool bold = bold_, italic = italic_;
    if (family_.isEmpty()) StyleWeightAndSlant(font.family(), font.styleName(), bold, italic);
    const QString style = StyleForWeightAndSlant(font.family(), bold, italic);
    if (!style.isEmpty() && style != font.styleName()) {
      QFont kept = font;
      kept.setStyleName(style);
      following_ = true;
      setCurrentFont(kept);
      following_ = false;
    }
  }
  const QFont now = currentFont();
  family_ = now.family();
  style_ = now.styleName();
  bold_ = now.bold();
  italic_ = now.italic();
  StyleWeightAndSlant(family_, now.styleName(), bold_, italic_);
}

void TFontDialog::SetColor(const QColor& value) {
  color_ = value.isValid() ? QColor(value.rgb()) : QColor(Qt::black);
  colorButton_->setIcon(Swatch(color_));
  if (sample_) {
    QPalette palette = sample_->palette();
    palette.setColor(QPalette::Text, color_);
    sample_->setPalette(palette);
  }
}

void TFontDialog::PickColor() {
  const QColor picked = QColorDialog::getColor(color_, this);
  if (picked.isValid()) SetColor(picked);
}

void TFontDialog::SetChoice(const TFontChoice& choice) {
  QFont font(choice.Family);
  font.setPointSize(std::max(1, choice.PointSize));
  const QString style =
      StyleForWeightAndSlant(choice.Family, (choice.Style & fsBold) != 0, (choice.Style & fsItalic) != 0);
  if (!style.isEmpty()) {
    font.setStyleName(style);
  } else {
    font.setBold((choice.Style & fsBold) != 0);
    font.setItalic((choice.Style & fsItalic) != 0);
  }
  font.setUnderline((choice.Style & fsUnderline) != 0);
  font.setStrikeOut((choice.Style & fsStrikeOut) != 0);
  family_.clear();  // the shape's own style, not one carried over
  setCurrentFont(font);
  FollowFamily(currentFont());
  const auto c = static_cast<std::uint32_t>(choice.Color);
  SetColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
}

TFontChoice TFontDialog::Choice() const {
  const QFont font = currentFont();
  TFontChoice out;
  out.Family = font.family();
  out.PointSize = font.pointSize();
  bool bold = font.bold(), italic = font.italic();
  StyleWeightAndSlant(font.family(), font.styleName(), bold, italic);
  if (bold) out.Style |= fsBold;
  if (italic) out.Style |= fsItalic;
  if (font.underline()) out.Style |= fsUnderline;
  if (font.strikeOut()) out.Style |= fsStrikeOut;
  out.Color = static_cast<std::int32_t>(static_cast<std::uint32_t>(color_.red()) |
                                        (static_cast<std::uint32_t>(color_.green()) << 8) |
                                        (static_cast<std::uint32_t>(color_.blue()) << 16));
  return out;
}

bool TFontDialog::Execute(TFontChoice& choice, QWidget* parent) {
  TFontDialog dialog(parent);
  dialog.SetChoice(choice);
  if (dialog.exec() != QDialog::Accepted) return false;
  choice = dialog.Choice();
  return true;
}

}  // namespace kdl
