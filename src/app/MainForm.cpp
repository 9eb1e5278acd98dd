/*
 * Builds and runs the program's main window: a menu bar, a fixed-width data panel of section
 * controls on the left, and the label preview on the right. Every handler runs inside Guarded, so
 * an exception shows in the error box and does not leave the handler. The constructor has to
 * create the menu, then the data panel, then the preview (which adopts the data panel) before
 * tags, colours and layout are applied. Control values go into the document's shapes by index
 * through change handlers; UpdateControlsFromDocument carries them back with updating_ set, so
 * those handlers do not write again. ProjectChanged refreshes controls, enabled state, placement
 * and status after each new, opened or failed project, and TKeepModified keeps the Modified flag
 * across view-only changes.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/AboutDialog.h"
#include "app/DialogParts.h"
#include "app/HtmlHelp.h"
#include "app/LabelPreview.h"
#include "app/Localizer.h"
#include "app/MultiTextEditorDialog.h"
#include "app/NewProjectDialog.h"
#include "app/OptionsDialog.h"
#include "app/Placement.h"
#include "app/Units.h"
#include "app/VersionInfo.h"
#include "app/WebLinks.h"
#include "app/output/PdfExport.h"
#include "app/output/PreviewForm.h"
#include "app/output/PrintHelper.h"
#include "app/output/SavePdfDialog.h"
#include "app/project/Templates.h"
#include "app/shapes/ProjectInfoShape.h"
#include "document/view/Document.h"
#include "document/view/Page.h"
#include "kdl/Version.h"
#include "platform/qt/ErrorDisplay.h"

namespace kdl {
namespace {

// On screen a millimetre of the page is taken 1.11 times its nominal size,
// so that 100 % shows the label about as large as it is printed.
constexpr float kScreenMillimetre = 1.11f;
// Height in pixels of both caption bars; LayoutControls also starts the first data section this
// far down.
constexpr int kCaptionHeight = 20;
// The document panel's border that the fit leaves out.
constexpr int kPanelBorder = 4;
// Appended by the save dialog when the typed name has no suffix, so "label" becomes "label.ovx".
constexpr const char* kProjectExtension = "ovx";

// Runs a handler's body; an exception ends the command, never the event
// loop: it is shown in the error box and the window stays usable.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (...) {
    ShowCurrentException();
  }
}

// The wait cursor while long work runs, restored on every way out.
class TWaitCursor {
 public:
  // Each instance pushes one override cursor and pops one when destroyed, so nested instances
  // stack and unwind in order, including during exception unwinding.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Keeps the document's Modified flag through view-only changes.
class TKeepModified {
 public:
  // Records the flag on entry. The destructor only ever clears it: a document that was unmodified
  // before comes out unmodified, and one that was already modified is left as the work inside
  // leaves it.
  explicit TKeepModified(TdtpDocument& document) : document_(document), modified_(document.Modified()) {}
  ~TKeepModified() {
    if (!modified_) document_.SetModified(false);
  }
  TKeepModified(const TKeepModified&) = delete;
  TKeepModified& operator=(const TKeepModified&) = delete;

 private:
  TdtpDocument& document_;
  bool modified_;
};

// File names go to the system as the bytes Qt would hand it, so that what
// the dialog showed is the file that is opened.
std::string ToFileName(const QString& name) { return QFile::encodeName(name).toStdString(); }
// The inverse of ToFileName, so a name produced by ToFileName decodes back to the string the
// dialog returned.
QString FromFileName(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// The memo shows LF line breaks; the contents shape keeps CR LF.
QString ToMemoText(const std::string& text) {
  // "a\r\nb" becomes "a\nb"; a lone "\n" is kept as it is.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
// CR LF pairs are first folded to LF so that they are not doubled by the second replace:
// "a\r\nb\nc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
std::string FromMemoText(const QString& text) {
  return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
      .replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
      .toStdString();
}

// Shorthand for the localizer's lookup in the loaded language file, by section and key.
QString Text(const char* section, const char* key) { return Localizer().Text(section, key); }

// A number with one decimal, right-aligned in width characters.
QString OneDecimal(double value, int width) {
  // std::to_chars with fixed format and precision 1 rounds to one decimal: 12.34 gives "12.3",
  // padded on the left to six characters as "  12.3".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return QString::fromLatin1(buffer, result.ptr - buffer).rightJustified(width);
}

// The single project filter: the product name followed by the "*.ovx" pattern.
QString ProjectFilter() { return QString::fromUtf8(version::ProductName) + QStringLiteral(" (*.ovx)"); }

// Qt's own file dialog (never the desktop's, so that it looks and behaves
// the same everywhere); empty when cancelled.
QString AskFileName(QWidget* parent, const char* name, bool save, const QString& title,
                    const QStringList& filters, int filterIndex, const QString& preset = {}) {
  // The dialog lives on the stack and exec() runs it modally, so nothing remains of it after the
  // call returns.
  QFileDialog dialog(parent, title);
  dialog.setObjectName(name);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(filters);
  // QStringList::value gives an empty string for an index out of range, and an empty name selects
  // no filter; the image dialog passes 4 to preselect its "All" entry.
  dialog.selectNameFilter(filters.value(filterIndex));
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The project suffix is the default for every save dialog opened here; an open dialog accepts
    // only files that exist.
    dialog.setDefaultSuffix(kProjectExtension);
    if (!preset.isEmpty()) dialog.selectFile(preset);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  // Both a cancel and an accept with no selection give an empty string. Callers test isEmpty() and
  // stop there.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QWidget* NewPanel(QWidget* parent, const char* name) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  return panel;
}

// A bold caption bar of fixed height, white text on grey, indented six pixels. The data panel and
// the preview area each get one.
QLabel* NewCaptionPanel(QWidget* parent, const char* name) {
  auto* caption = new QLabel(parent);
  caption->setObjectName(name);
  caption->setFixedHeight(kCaptionHeight);
  caption->setContentsMargins(6, 0, 0, 0);
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  Fill(*caption, QColor(0x80, 0x80, 0x80));
  QPalette p = caption->palette();
  p.setColor(QPalette::WindowText, Qt::white);
  caption->setPalette(p);
  return caption;
}

// Each section: caption at the top, the grey line under it, its controls
// from the line down; the panel ends 8 pixels under its last control.
void LayoutSectionHead(TPlacementBounds& b, QWidget& caption, QWidget& line) {
  // The caption is placed at an absolute spot and the line starts a new row under it; later
  // controls of the section continue from the bounds these two leave in b.
  PlaceControl(b, caption, pmAbsolute, kSectionCaption, 15, 4);
  PlaceControl(b, line, pmNewRow, kSectionLine, 15, 1);
}

}  // namespace

// The steps depend on their order: the preview takes over the data panel that CreateDataPanel made
// without a parent, tags need the menu's and buttons' objects to exist, and layout needs every
// control created.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("MainForm");
  // 1. The version information and the localizer are the process's own.
  (void)VersionInfo();
  // Set before any control exists, so no change handler raised during construction skips its write
  // by mistake.
  updating_ = false;
  CreateMenu();
  CreateDataPanel();
  CreatePreview();
  // 2.
  SetComponentTags();
  // 4.
  setMinimumSize(920, 635);
  // 5. The preview's document.
  TdtpDocument& doc = *document_;
  // The document starts without shapes on its page and unmodified. HasPage decides what the rest
  // of the window treats as an open project.
  doc.SetRenderDPI(72);
  doc.SetAutoWidth(false);
  if (TdtpPage* page = doc.GetCurrentPage()) page->ClearShapes();
  doc.SetModified(false);
  // 6.
  SetColors();
  LayoutControls();
  {
    // Both settings stores are opened only for loading and closed again at the end of the block.
    // Later writes open the user store afresh.
    std::unique_ptr<QSettings> user = OpenUserSettings();
    std::unique_ptr<QSettings> system = OpenSystemSettings();
    settings_ = LoadSettings(*user, *system);
  }
  RestoreWindowGeometry(*this, settings_);
  // A language file that fails to load shows its error, but the window is still built, with its
  // texts unset.
  Guarded([this] { LoadLanguage(); });
  // With the page emptied above, this leaves every project control disabled until a project opens.
  EnableProjectControls();
}

TMainForm::~TMainForm() {
  // Before the panels that hold them as children.
  helpViewer_.reset();
  document_.reset();
}

// Returns false only when creating the template files throws. The caller can then stop before
// showing the window.
bool TMainForm::Start() {
  // 8. Templates that cannot be written leave the program nothing to open.
  try {
    if (TemplateFilesMissing()) {
      TWaitCursor wait;
      CreateTemplateFiles(*document_);
    }
  } catch (...) {
    ShowCurrentException();
    return false;
  }
  // 9.
  Guarded([this] {
    // A failure in the wizard or in the refresh shows an error but still returns true, so the
    // window opens with or without a project.
    if (settings_.RunWizardOnStartup)
      NewProjectCommand();
    else
      ProjectChanged();
  });
  // A project chosen before the window showed was fitted to panels that
  // had no size yet.
  zoomOnShow_ = !isVisible() && HasPage(*document_);
  // showEvent reads this flag once and clears it, running one ZoomToWindow after layout has sized
  // the panels.
  return true;
}

// ---- Building the window ---------------------------------------------------------------------

QAction* TMainForm::AddAction(QMenu& menu, const char* name, void (TMainForm::*command)()) {
  // The action's text stays empty until ApplyLanguage looks it up by the object name set here.
  auto* action = menu.addAction(QString());
  action->setObjectName(name);
  // command is a pointer to a member taking no arguments, called on this. Each trigger is guarded,
  // so a throwing command such as HelpContentsCommand ends with the error box.
  connect(action, &QAction::triggered, this, [this, command] { Guarded([&] { (this->*command)(); }); });
  return action;
}

void TMainForm::CreateMenu() {
  miFile_ = menuBar()->addMenu(QString());
  miFile_->setObjectName("miFile");
  AddAction(*miFile_, "miFileNewProject", &TMainForm::NewProjectCommand);
  AddAction(*miFile_, "miFileOpenProject", &TMainForm::OpenProjectCommand);
  AddAction(*miFile_, "miFileSaveProject", &TMainForm::SaveCommand)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  AddAction(*miFile_, "miFileSaveProjectAs", &TMainForm::SaveAsCommand);
  miFile_->addSeparator();
  AddAction(*miFile_, "miFileExportToPdf", &TMainForm::ExportPdfCommand);
  miFile_->addSeparator();
  AddAction(*miFile_, "miFileShowOptions", &TMainForm::OptionsCommand)
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  miFile_->addSeparator();
  AddAction(*miFile_, "miFilePrintPreview", &TMainForm::PreviewCommand);
  AddAction(*miFile_, "miFilePrintSetup", &TMainForm::PrintSetupCommand);
  AddAction(*miFile_, "miFilePrint", &TMainForm::PrintCommand)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  miFile_->addSeparator();
  AddAction(*miFile_, "miFileExit", &TMainForm::ExitCommand);

  miZoom_ = menuBar()->addMenu(QString());
  miZoom_->setObjectName("miZoom");
  AddAction(*miZoom_, "miZoomZoomIn", &TMainForm::ZoomInCommand);
  AddAction(*miZoom_, "miZoomZoomOut", &TMainForm::ZoomOutCommand);
  AddAction(*miZoom_, "miZoomZoomToWindow", &TMainForm::ZoomToWindowCommand);
  miZoomZoom_ = miZoom_->addMenu(QString());
  miZoomZoom_->setObjectName("miZoomZoom");
  miZoomZoom_->menuAction()->setObjectName("miZoomZoomItem");
  // The percentages appear only in the item texts and object names; SetComponentTags reads each
  // number back out of the name into the tag that the handler uses.
  for (int percent : {25, 50, 100, 200, 500}) {
    QAction* item = miZoomZoom_->addAction(QString::number(percent) + QLatin1Char('%'));
    item->setObjectName(QStringLiteral("miZoomN%1").arg(percent));
    connect(item, &QAction::triggered, this, [this, item] {
      // The tag is read when the item is clicked, so it takes the value SetComponentTags stored
      // after this connection was made.
      Guarded([&] { SetZoom(static_cast<float>(item->property(kTagProperty).toInt())); });
    });
  }

  miHelp_ = menuBar()->addMenu(QString());
  miHelp_->setObjectName("miHelp");
  AddAction(*miHelp_, "miHelpHelpContents", &TMainForm::HelpContentsCommand)->setShortcut(QKeySequence(Qt::Key_F1));
  miHelpCoverSeach_ = miHelp_->addMenu(QString());
  miHelpCoverSeach_->setObjectName("miHelpCoverSeach");
  // One item per entry in kCoverSearchSites, labelled with the host; its URL is copied into the
  // lambda and opened on click.
  for (const TCoverSearchSite& site : kCoverSearchSites) {
    QAction* item = miHelpCoverSeach_->addAction(QString::fromLatin1(site.Host));
    item->setObjectName(QStringLiteral("miHelpCoverSearch_") + QString::fromLatin1(site.Host));
    const QUrl url(QString::fromLatin1(site.Url));
    connect(item, &QAction::triggered, this, [this, url] { Guarded([&] { OpenWebAddress(url, this); }); });
  }
  AddAction(*miHelp_, "miHelpHomepage", &TMainForm::HomepageCommand);
  miHelp_->addSeparator();
  AddAction(*miHelp_, "miHelpContactSupport", &TMainForm::ContactSupportCommand);
  AddAction(*miHelp_, "miHelpSuggestFeature", &TMainForm::SuggestFeatureCommand);
  AddAction(*miHelp_, "miHelpReportBug", &TMainForm::ReportBugCommand);
  miHelp_->addSeparator();
  AddAction(*miHelp_, "miHelpAbout", &TMainForm::AboutCommand);
}

// Clicking calls the handler with the button's tag property, read at click time. That is how one
// handler, such as OnObjectPositionClick, serves the image, title and contents buttons.
QPushButton* TMainForm::AddButton(QWidget& section, const char* name, void (TMainForm::*handler)(int)) {
  auto* button = new QPushButton(&section);
  button->setObjectName(name);
  button->setFocusPolicy(Qt::TabFocus);
  // Tab focus only: a mouse click does not move the focus away from the edit boxes.
  connect(button, &QPushButton::clicked, this, [this, button, handler] {
    Guarded([&] { (this->*handler)(button->property(kTagProperty).toInt()); });
  });
  return button;
}

// Every section panel is created with its caption first and its decoration line second.
// LayoutControls relies on that order to find both as the section's first two direct children.
void TMainForm::CreateDataPanel() {
  // Created without a parent; CreatePreview adopts it into the central widget's row.
  pnlData_ = NewPanel(nullptr, "pnlData");
  pnlData_->setFixedWidth(kDataPanelWidth);
  pnlDataCaption_ = NewCaptionPanel(pnlData_, "pnlDataCaption");

  pnlImageSection_ = NewPanel(pnlData_, "pnlImageSection");
  txtImageSectionCaption_ = CreateSectionCaption(*pnlImageSection_, "txtImageSectionCaption");
  CreateDecorationLine(*pnlImageSection_, "pnlImageSectionDecLine");
  btnLoadImage_ = AddButton(*pnlImageSection_, "btnLoadImage", &TMainForm::OnLoadImageClick);
  btnCropImage_ = AddButton(*pnlImageSection_, "btnCropImage", &TMainForm::OnCropImageClick);
  btnImagePosition_ = AddButton(*pnlImageSection_, "btnImagePosition", &TMainForm::OnObjectPositionClick);
  cbDoNotUseImage_ = new QCheckBox(pnlImageSection_);
  cbDoNotUseImage_->setObjectName("cbDoNotUseImage");
  connect(cbDoNotUseImage_, &QCheckBox::toggled, this, [this] { Guarded([&] { cbDoNotUseImageClick(); }); });
  btnRestoreImagePosition_ =
      AddButton(*pnlImageSection_, "btnRestoreImagePosition", &TMainForm::OnRestoreImagePositionClick);

  // Four title sections named with the numbers 1 to 4; section i edits the shape at
  // kFirstTitleIndex + i, the same index its buttons receive as tags.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    QWidget* section = pnlTitleSection_[i] = NewPanel(pnlData_, ("pnlTitle" + n + "Section").c_str());
    txtTitleSectionCaption_[i] = CreateSectionCaption(*section, ("txtTitle" + n + "SectionCaption").c_str());
    CreateDecorationLine(*section, ("pnlTitle" + n + "SectionDecLine").c_str());
    edtTitleText_[i] = new QLineEdit(section);
    edtTitleText_[i]->setObjectName(QString::fromStdString("edtTitle" + n + "Text"));
    // Edits write through on every keystroke. TitleTextChange returns early while updating_ is
    // set.
    connect(edtTitleText_[i], &QLineEdit::textChanged, this,
            [this, i] { Guarded([&] { TitleTextChange(kFirstTitleIndex + i); }); });
    btnTitleFont_[i] = AddButton(*section, ("btnTitle" + n + "Font").c_str(), &TMainForm::OnTextFontClick);
    btnTitlePosition_[i] =
        AddButton(*section, ("btnTitle" + n + "Position").c_str(), &TMainForm::OnObjectPositionClick);
  }

  pnlContentsSection_ = NewPanel(pnlData_, "pnlContentsSection");
  txtContentsSectionCaption_ = CreateSectionCaption(*pnlContentsSection_, "txtContentsSectionCaption");
  CreateDecorationLine(*pnlContentsSection_, "pnlContentsSectionDecLine");
  memContentsText_ = new QPlainTextEdit(pnlContentsSection_);
  memContentsText_->setObjectName("memContentsText");
  memContentsText_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memContentsText_->setTabChangesFocus(true);
  connect(memContentsText_, &QPlainTextEdit::textChanged, this, [this] { Guarded([&] { memContentsTextChange(); }); });
  btnContentsPosition_ = AddButton(*pnlContentsSection_, "btnContentsPosition", &TMainForm::OnObjectPositionClick);
  btnContentsFont_ = AddButton(*pnlContentsSection_, "btnContentsFont", &TMainForm::OnTextFontClick);
  // The order here sets the indices 0 to 5 that LayoutControls, ApplyLanguage's hints and the
  // glyphs below use for left, centre, right, top, middle and bottom.
  const std::array<std::pair<const char*, void (TMainForm::*)(int)>, 6> aligns{{
      {"btnContentsAlignLeft", &TMainForm::OnAlignTextLeftClick},
      {"btnContentsAlignCenter", &TMainForm::OnAlignTextCenterClick},
      {"btnContentsAlignRight", &TMainForm::OnAlignTextRightClick},
      {"btnContentsAlignTop", &TMainForm::OnAlignTextTopClick},
      {"btnContentsAlignMiddle", &TMainForm::OnAlignTextMiddleClick},
      {"btnContentsAlignBottom", &TMainForm::OnAlignTextBottomClick},
  }};
  for (std::size_t i = 0; i < aligns.size(); ++i)
    btnContentsAlign_[i] = AddButton(*pnlContentsSection_, aligns[i].first, aligns[i].second);
  btnContentsEdit_ = AddButton(*pnlContentsSection_, "btnContentsEdit", &TMainForm::btnContentsEditClick);

  pnlPrintSection_ = NewPanel(pnlData_, "pnlPrintSection");
  txtPrintSectionCaption_ = CreateSectionCaption(*pnlPrintSection_, "txtPrintSectionCaption");
  CreateDecorationLine(*pnlPrintSection_, "pnlPrintSectionDecLine");
  cbPrintCutLines_ = new QCheckBox(pnlPrintSection_);
  cbPrintCutLines_->setObjectName("cbPrintCutLines");
  connect(cbPrintCutLines_, &QCheckBox::toggled, this, [this] { Guarded([&] { PrintLinesClick(kCutLineTag); }); });
  cbPrintFoldLines_ = new QCheckBox(pnlPrintSection_);
  cbPrintFoldLines_->setObjectName("cbPrintFoldLines");
  connect(cbPrintFoldLines_, &QCheckBox::toggled, this, [this] { Guarded([&] { PrintLinesClick(kFoldLineTag); }); });
  btnPrinterSetup_ = AddButton(*pnlPrintSection_, "btnPrinterSetup", &TMainForm::btnPrinterSetupClick);
  btnPrint_ = AddButton(*pnlPrintSection_, "btnPrint", &TMainForm::btnPrintClick);
  btnShowProcessHelp_ = AddButton(*pnlPrintSection_, "btnShowProcessHelp", &TMainForm::btnShowProcessHelpClick);

  // The glyphs of the small buttons.
  btnImagePosition_->setText(QStringLiteral("✥"));
  btnRestoreImagePosition_->setText(QStringLiteral("↺"));
  for (int i = 0; i < 4; ++i) {
    btnTitleFont_[i]->setText(QStringLiteral("A"));
    btnTitlePosition_[i]->setText(QStringLiteral("✥"));
  }
  btnContentsPosition_->setText(QStringLiteral("✥"));
  btnContentsFont_->setText(QStringLiteral("A"));
  btnContentsEdit_->setText(QStringLiteral("…"));
  // Paired by index with the buttons in btnContentsAlign_, in the same left to bottom order.
  const std::array<const char*, 6> alignGlyphs{"⇤", "↔", "⇥", "⤒", "↕", "⤓"};
  for (std::size_t i = 0; i < alignGlyphs.size(); ++i) btnContentsAlign_[i]->setText(QString::fromUtf8(alignGlyphs[i]));
  btnShowProcessHelp_->setText(QStringLiteral("?"));
}

// The central widget lays out the data panel at its fixed width and the preview column stretched
// across the remaining width. The caption bar sits above the document panel, which takes all the
// height left.
void TMainForm::CreatePreview() {
  auto* central = NewPanel(this, "pnlClient");
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // This reparenting makes the data panel a child of the window, so CreateDataPanel has to run
  // before this.
  pnlData_->setParent(central);
  row->addWidget(pnlData_);

  auto* preview = NewPanel(central, "pnlPreview");
  auto* column = new QVBoxLayout(preview);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pnlPreviewCaption_ = NewCaptionPanel(preview, "pnlPreviewCaption");
  column->addWidget(pnlPreviewCaption_);
  pnlDocument_ = NewPanel(preview, "pnlDocument");
  column->addWidget(pnlDocument_, 1);
  row->addWidget(preview, 1);

  // Held by unique_ptr yet parented to pnlDocument_, which is why the destructor resets it before
  // the panels are destroyed.
  document_ = std::make_unique<TLabelPreview>();
  document_->setObjectName("Document");
  TdtpDocument& doc = *document_;
  doc.SetDevice(dtScreen);
  doc.SetPrintQuality(pqHigh);
  doc.SetFontEmbedding(false);
  doc.SetHotzoneScrolling(hzsAlways);
  doc.SetMode(vmEdit);
  doc.SetQuality(sfSpline);
  doc.SetRenderAtScreenRes(true);
  doc.SetShowMargins(false);
  doc.SetStoreThumbnails(false);
  doc.SetViewStyle(vsNormal);
  doc.SetBorderStyle(bsNone);
  doc.SetAutoWidth(false);
  // Called for each paste into the document, with the pasted shape; a null shape is passed over.
  doc.OnShapePasted = [](TdtpDocument&, TdtpShape* shape) {
    if (shape) FreePastedCopy(*shape);
  };
  // The document fills this panel through ArrangeDocumentPanel, which runs on each resize of the
  // panel.
  doc.SetParent(pnlDocument_);
  doc.viewport()->setMouseTracking(true);
  // Mouse tracking sends moves without a button held, and the filter turns them into the cursor
  // position on the status bar; the panel's filter catches its resizes.
  doc.viewport()->installEventFilter(this);
  pnlDocument_->installEventFilter(this);
  setCentralWidget(central);

  // Panel 0 holds the file name at a fixed 250 pixels; panel 1 holds the cursor position and
  // stretches.
  statusFileName_ = new QLabel(statusBar());
  statusFileName_->setObjectName("StatusBarPanel0");
  statusFileName_->setFixedWidth(250);
  statusCursor_ = new QLabel(statusBar());
  statusCursor_->setObjectName("StatusBarPanel1");
  statusCursor_->setMinimumWidth(50);
  statusBar()->addWidget(statusFileName_);
  statusBar()->addWidget(statusCursor_, 1);
  statusBar()->setSizeGripEnabled(false);
}

// Tags tell shared handlers which shape to act on: the image index, kFirstTitleIndex + i for title
// i, or the contents index.
void TMainForm::SetComponentTags() {
  auto tag = [](QObject* o, int value) { o->setProperty(kTagProperty, value); };
  for (QObject* o : std::initializer_list<QObject*>{btnLoadImage_, btnCropImage_, btnImagePosition_,
                                                    btnRestoreImagePosition_})
    tag(o, kImageIndex);
  for (int i = 0; i < 4; ++i) {
    tag(btnTitleFont_[i], kFirstTitleIndex + i);
    tag(btnTitlePosition_[i], kFirstTitleIndex + i);
  }
  for (QObject* o : std::initializer_list<QObject*>{btnContentsPosition_, btnContentsFont_, btnContentsEdit_})
    tag(o, kContentsIndex);
  for (QPushButton* b : btnContentsAlign_) tag(b, kContentsIndex);
  // "miZoomN50" minus the seven characters of "miZoomN" leaves "50", so the item's tag becomes 50.
  for (QAction* item : miZoomZoom_->actions())
    tag(item, item->objectName().mid(QStringLiteral("miZoomN").size()).toInt());
}

// The panel, the document widget and the document's own colour are all set to white, so no border
// shows where the document does not reach.
void TMainForm::SetColors() {
  for (QWidget* w : {static_cast<QWidget*>(pnlDocument_), static_cast<QWidget*>(document_.get())})
    Fill(*w, Qt::white);
  document_->SetColor(0xFFFFFF);
}

// Stacks the sections down the data panel. Each section's height is the bottom of its lowest
// control plus 8, and top collects the running total.
void TMainForm::LayoutControls() {
  pnlDataCaption_->setGeometry(0, 0, kDataPanelWidth, kCaptionHeight);
  int top = kCaptionHeight;
  // For example, sections ending at 60 and 40 take 68 and 48 pixels; starting at 20, the third
  // section begins at 136.
  auto finish = [&](QWidget* section, const TPlacementBounds& b) {
    section->setGeometry(0, top, kDataPanelWidth, b.Bottom + 8);
    top += b.Bottom + 8;
  };
  auto head = [](QWidget* section, TPlacementBounds& b) {
    // Relies on the caption and decoration line having been created first in their section.
    const QList<QWidget*> parts = section->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    LayoutSectionHead(b, *parts.at(0), *parts.at(1));
  };

  // Image: load, crop and position in a row; the no-image box and the
  // restore button under them.
  TPlacementBounds b;
  head(pnlImageSection_, b);
  PlaceControl(b, *btnLoadImage_, pmNewRow, kTextButton, 15, 6);
  PlaceControl(b, *btnCropImage_, pmRight, kTextButton, 6, 0);
  PlaceControl(b, *btnImagePosition_, pmRight, kGlyphButton, 6, 0);
  PlaceControl(b, *cbDoNotUseImage_, pmNewRow, kNoImageCheckBox, 15, 6);
  PlaceControl(b, *btnRestoreImagePosition_, pmRight, kGlyphButton, 6, 0);
  finish(pnlImageSection_, b);

  for (int i = 0; i < 4; ++i) {
    b = {};
    head(pnlTitleSection_[i], b);
    PlaceControl(b, *edtTitleText_[i], pmNewRow, kTitleEdit, 15, 6);
    PlaceControl(b, *btnTitleFont_[i], pmRight, kGlyphButton, 6, 0);
    PlaceControl(b, *btnTitlePosition_[i], pmRight, kGlyphButton, 6, 0);
    finish(pnlTitleSection_[i], b);
  }

  // Contents: the memo with position and font beside it; under it the
  // alignments in two groups of three and the editor button on the right.
  b = {};
  head(pnlContentsSection_, b);
  PlaceControl(b, *memContentsText_, pmNewRow, kContentsMemo, 15, 6);
  PlaceControl(b, *btnContentsPosition_, pmRight, kGlyphButton, 6, 0);
  PlaceControl(b, *btnContentsFont_, pmUnder, kGlyphButton, 0, 4);
  PlaceControl(b, *btnContentsAlign_[0], pmNewRow, kGlyphButton, 15, 6);
  PlaceControl(b, *btnContentsAlign_[1], pmRight, kGlyphButton, 0, 0);
  PlaceControl(b, *btnContentsAlign_[2], pmRight, kGlyphButton, 0, 0);
  PlaceControl(b, *btnContentsAlign_[3], pmRight, kGlyphButton, 6, 0);
  PlaceControl(b, *btnContentsAlign_[4], pmRight, kGlyphButton, 0, 0);
  PlaceControl(b, *btnContentsAlign_[5], pmRight, kGlyphButton, 0, 0);
  PlaceControl(b, *btnContentsEdit_, pmRight, kGlyphButton, 22, 0);
  finish(pnlContentsSection_, b);

  b = {};
  head(pnlPrintSection_, b);
  PlaceControl(b, *cbPrintCutLines_, pmNewRow, kPrintCheckBox, 15, 6);
  PlaceControl(b, *cbPrintFoldLines_, pmNewRow, kPrintCheckBox, 15, 0);
  PlaceControl(b, *btnPrinterSetup_, pmNewRow, kTextButton, 15, 6);
  PlaceControl(b, *btnPrint_, pmRight, kTextButton, 6, 0);
  PlaceControl(b, *btnShowProcessHelp_, pmRight, kGlyphButton, 6, 0);
  finish(pnlPrintSection_, b);
  // The full stack of sections sets the panel's minimum height, so the window cannot shrink it
  // into cutting off the print section.
  pnlData_->setMinimumHeight(top);
}

// Loads the file of the language in settings_ and then applies it to every text in the window; an
// exception from the loader stops before any text changes.
void TMainForm::LoadLanguage() {
  kdl::LoadLanguage(settings_.Language);
  ApplyLanguage();
  UpdateStatusBar();
}

// Fills each caption, button text and tooltip from the loaded language. Actions are found by the
// object names that CreateMenu gave them, and a name not found is passed over.
void TMainForm::ApplyLanguage() {
  auto caption = [this](const char* name, const char* key) {
    if (auto* a = findChild<QAction*>(QString::fromLatin1(name))) a->setText(Text("Menu", key));
  };
  miFile_->setTitle(Text("Menu", "File"));
  miZoom_->setTitle(Text("Menu", "View"));
  miHelp_->setTitle(Text("Menu", "Help"));
  miZoomZoom_->setTitle(Text("Menu", "Zoom"));
  miHelpCoverSeach_->setTitle(Text("Menu", "CoverSearch"));
  for (const auto& [name, key] : std::initializer_list<std::pair<const char*, const char*>>{
           {"miFileNewProject", "NewProject"},   {"miFileOpenProject", "OpenProject"},
           {"miFileSaveProject", "SaveProject"}, {"miFileSaveProjectAs", "SaveProjectAs"},
           {"miFileExportToPdf", "ExportToPDF"}, {"miFileShowOptions", "ShowOptions"},
           {"miFilePrintPreview", "PrintPreview"}, {"miFilePrintSetup", "PrintSetup"},
           {"miFilePrint", "Print"},             {"miFileExit", "Exit"},
           {"miZoomZoomIn", "ZoomIn"},           {"miZoomZoomOut", "ZoomOut"},
           {"miZoomZoomToWindow", "ZoomToWindow"}, {"miHelpHelpContents", "HelpContents"},
           {"miHelpHomepage", "Homepage"},       {"miHelpContactSupport", "ContactSupport"},
           {"miHelpSuggestFeature", "SuggestFeature"}, {"miHelpReportBug", "ReportBug"},
           {"miHelpAbout", "About"}})
    caption(name, key);
  // The title is built from the version information's product name, not from the language file.
  setWindowTitle(QString::fromStdString(VersionInfo().ProductName) + QStringLiteral(" [Freeware]"));

  auto t = [](const char* key) { return Text("MainForm", key); };
  pnlDataCaption_->setText(t("Data"));
  pnlPreviewCaption_->setText(t("Preview"));
  txtImageSectionCaption_->setText(t("ImageSection"));
  btnLoadImage_->setText(t("LoadImage"));
  btnLoadImage_->setToolTip(t("LoadImageHint"));
  btnCropImage_->setText(t("CropImage"));
  btnCropImage_->setToolTip(t("CropImageHint"));
  btnImagePosition_->setToolTip(t("PositionHint"));
  btnRestoreImagePosition_->setToolTip(t("RestoreImagePositionHint"));
  cbDoNotUseImage_->setText(t("DoNotUseImage"));
  for (int i = 0; i < 4; ++i) {
    const std::string key = "Title" + std::to_string(i + 1) + "Section";
    txtTitleSectionCaption_[i]->setText(t(key.c_str()));
    btnTitleFont_[i]->setToolTip(t("FontHint"));
    btnTitlePosition_[i]->setToolTip(t("PositionHint"));
  }
  txtContentsSectionCaption_->setText(t("ContentsSection"));
  btnContentsFont_->setToolTip(t("FontHint"));
  btnContentsPosition_->setToolTip(t("PositionHint"));
  const std::array<const char*, 6> alignHints{"AlignLeftHint",  "AlignCenterHint", "AlignRightHint",
                                              "AlignTopHint",   "AlignMiddleHint", "AlignBottomHint"};
  for (std::size_t i = 0; i < alignHints.size(); ++i) btnContentsAlign_[i]->setToolTip(t(alignHints[i]));
  btnContentsEdit_->setToolTip(t("ContentsEditHint"));
  txtPrintSectionCaption_->setText(t("PrintSection"));
  btnPrinterSetup_->setText(t("PrinterSetup"));
  btnPrinterSetup_->setToolTip(t("PrinterSetupHint"));
  btnPrint_->setText(t("Print"));
  btnPrint_->setToolTip(t("PrintHint"));
  btnShowProcessHelp_->setToolTip(t("ShowProcessHelpHint"));
  cbPrintFoldLines_->setText(t("PrintFoldLines"));
  cbPrintCutLines_->setText(t("PrintCutLines"));
  ShowCursorPosition();
}

// Called from eventFilter on each resize of the document panel, inside TKeepModified, so resizing
// the window never marks the project modified.
void TMainForm::ArrangeDocumentPanel() {
  // The document fills the panel: its scroll bars run along the panel's
  // edges, and it centres the page itself.
  document_->setGeometry(pnlDocument_->rect());
}

// Taken from the document widget's logical vertical DPI and used for both axes in the millimetre
// conversions.
int TMainForm::ScreenDpi() const { return document_->logicalDpiY(); }

// Panel 0 gives the file name; any other number gives the cursor text.
QString TMainForm::StatusText(int panel) const {
  return panel == 0 ? statusFileName_->text() : statusCursor_->text();
}

// The callbacks capture this, so they stay valid only while the form lives; the project code calls
// them during an open or save.
TProjectHooks TMainForm::Hooks() {
  TProjectHooks hooks;
  hooks.CheckPrinterOrientation = [this] { CheckPrinterOrientation(*document_); };
  hooks.ZoomToWindow = [this] { ZoomToWindow(true); };
  hooks.RefreshStatusBar = [this] { UpdateStatusBar(); };
  return hooks;
}

// ---- The view ----------------------------------------------------------------------------------

void TMainForm::SetZoom(float percent) {
  // Without a page this does nothing, zoom_ included.
  TdtpDocument& doc = *document_;
  if (!HasPage(doc)) return;
  // Zooming changes only the view; the guard restores an unmodified flag when the function
  // returns.
  TKeepModified keep(doc);
  doc.SetAutoScroll(false);
  doc.SetAutoWidth(false);
  doc.ZoomReset();
  // How tall the page shows at the fitted width, in screen millimetres.
  TdtpPage* page = doc.GetCurrentPage();
  // The page's height in document units, then its pixel height at the reset zoom converted to
  // millimetres at the screen DPI.
  const float bottom = page->DocHeight();
  const float shown = PixelsToMM(static_cast<std::int32_t>(bottom * doc.ScreenDpm()), ScreenDpi());
  // A zoom that is no number (a page without size) shows the page as it is.
  if (std::isnan(percent)) percent = 100;
  // kMinZoom and kMaxZoom bound both the menu's fixed steps and repeated zoom-in or zoom-out.
  zoom_ = std::clamp(percent, kMinZoom, kMaxZoom);
  // The height shown scaled by 1.11, kept at least 1 so that the division below can neither divide
  // by zero nor blow up. With bottom 100 and shown 100, e is 111, and a zoom of 100 passes 100 ×
  // 100 / 111 ≈ 90.1 to the document.
  float e = shown * kScreenMillimetre;
  if (e < 1) e = 1;
  doc.SetAutoWidth(true);
  // AutoWidth is switched on only for this call and switched off again straight after.
  doc.SetZoomPercent(zoom_ * (bottom / e));
  doc.SetAutoWidth(false);
  doc.SetAutoScroll(true);
  // The new scale changes the page's pixel size, so the preview places the page and sizes its area
  // again.
  CenterDocument();
}

// Fits the page into the document panel; with limit set, the zoom never goes past 100 % for pages
// smaller than the panel.
void TMainForm::ZoomToWindow(bool limit) {
  TdtpDocument& doc = *document_;
  if (!HasPage(doc)) return;
  // The panel's size less its border, in millimetres at screen DPI.
  const float w = PixelsToMM(pnlDocument_->width() - kPanelBorder, ScreenDpi());
  const float h = PixelsToMM(pnlDocument_->height() - kPanelBorder, ScreenDpi());
  // The smaller of the two ratios fits the page whole. A panel of 200 × 150 mm with a page 100
  // wide and 150 high gives min(150 × 1.11 / 150, 200 × 1.11 / 100) = 1.11, which the limit lowers
  // to 1.
  float c = std::min(h * kScreenMillimetre / doc.PageHeight(), w * kScreenMillimetre / doc.PageWidth());
  // A page without width or height gives no fit: it shows at full size.
  if (!std::isfinite(c)) c = 1;
  if (limit && c > 1) c = 1;
  // One percent under the exact fit; the 1.0 fit above becomes a zoom of 99.
  SetZoom(c * 100 * 0.99f);
  // The panel's size leaves out the desk around the page and the scroll
  // bars it brings: while the page reaches past the view that remains,
  // fit again to that view.
  for (int pass = 0; pass < 4; ++pass) {
    const TdtpPage* page = doc.GetCurrentPage();
    const QSize view = doc.viewport()->size();
    if (view.width() <= 0 || view.height() <= 0) break;
    const float over = std::max(page->DocWidth() * doc.ScreenDpm() / static_cast<float>(view.width()),
                                page->DocHeight() * doc.ScreenDpm() / static_cast<float>(view.height()));
    // The negated test also stops on NaN, from a page of zero size.
    if (!(over > 1)) break;
    // A page still 5 % too large at 99 comes next at 99 / 1.05 × 0.99 ≈ 93.3. At most four such
    // passes run.
    SetZoom(zoom_ / over * 0.99f);
  }
}

// The preview does the placing itself, both for the normal page view and for the sheet view.
void TMainForm::CenterDocument() { document_->PageSizeChanged(); }

// ---- The project ---------------------------------------------------------------------------

void TMainForm::ProjectChanged() {
  // Controls are filled first, with their handlers muted, then enabled; placement and status
  // follow. Modified is cleared last because the steps before it can set it.
  UpdateControlsFromDocument();
  EnableProjectControls();
  CenterDocument();
  UpdateStatusBar();
  document_->SetModified(false);
}

// With no page every control is emptied or unchecked; otherwise each takes its value from the
// shape at its index.
void TMainForm::UpdateControlsFromDocument() {
  TdtpDocument& doc = *document_;
  // Setting a control runs its change handler, which must not write back.
  updating_ = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{updating_};
  // The TDone guard above clears updating_ on this early return as well as on any exception.
  if (!HasPage(doc)) {
    for (QLineEdit* edit : edtTitleText_) edit->clear();
    memContentsText_->clear();
    cbDoNotUseImage_->setChecked(false);
    cbPrintFoldLines_->setChecked(false);
    cbPrintCutLines_->setChecked(false);
    return;
  }
  // A missing image shape leaves the box unchecked; only an image shape that exists and is hidden
  // checks it.
  const TdtpShape* image = doc.GetShape(kImageIndex);
  cbDoNotUseImage_->setChecked(image && !image->Visible());
  for (int i = 0; i < 4; ++i)
    edtTitleText_[i]->setText(QString::fromStdString(GetTextShapeText(doc, kFirstTitleIndex + i)));
  memContentsText_->setPlainText(ToMemoText(GetMemoShapeText(doc, kContentsIndex)));
  // A shape at that index that is not a project info shape gives null, and both print boxes then
  // stay unchecked.
  const auto* info = dynamic_cast<const TDtpProjectInfoShape*>(doc.GetShape(kProjectInfoIndex));
  cbPrintFoldLines_->setChecked(info && info->PrintFoldLines());
  cbPrintCutLines_->setChecked(info && info->PrintCutLines());
}

// Enables or disables every control that needs a project, by whether the document has a page.
void TMainForm::EnableProjectControls() {
  const bool project = HasPage(*document_);
  // Printer set-up and the printing steps' help need no project.
  std::vector<QWidget*> controls{btnLoadImage_,        btnCropImage_,    btnImagePosition_,
                                 btnRestoreImagePosition_, cbDoNotUseImage_, memContentsText_,
                                 btnContentsPosition_, btnContentsFont_, btnContentsEdit_,
                                 cbPrintCutLines_,     cbPrintFoldLines_, btnPrint_};
  for (int i = 0; i < 4; ++i)
    controls.insert(controls.end(), {edtTitleText_[i], btnTitleFont_[i], btnTitlePosition_[i]});
  controls.insert(controls.end(), btnContentsAlign_.begin(), btnContentsAlign_.end());
  // Printer set-up and the help button are left out of the list, as the comment above says, so
  // they stay usable without a project.
  for (QWidget* control : controls) control->setEnabled(project);
  for (const char* name : {"miFileSaveProject", "miFileSaveProjectAs", "miFileExportToPdf",
                           "miFilePrintPreview", "miFilePrint", "miZoomZoomIn", "miZoomZoomOut",
                           "miZoomZoomToWindow"})
    if (auto* action = findChild<QAction*>(QString::fromLatin1(name))) action->setEnabled(project);
  // The Zoom submenu is reached through its menu action, which is not among the named actions
  // listed above.
  miZoomZoom_->menuAction()->setEnabled(project);
  // An empty page takes no paste: a shape there would pass for a project.
  document_->SetAllowKeyInput(project);
}

// Empty without a project. With one, the file name without folders, or the localized "Untitled"
// when the project has no name yet.
std::string TMainForm::GetProjectTitle() {
  if (!HasPage(*document_)) return {};
  const std::string name = std::filesystem::path(fileName_).filename().string();
  return name.empty() ? Localizer().GetString("General", "Untitled") : name;
}

// Without a project both panels are cleared and the stored cursor position is dropped.
void TMainForm::UpdateStatusBar() {
  if (!HasPage(*document_)) {
    statusFileName_->clear();
    cursorMm_.reset();
    ShowCursorPosition();
    return;
  }
  statusFileName_->setText(QStringLiteral(" ") + Text("MainForm", "FileName") + QStringLiteral(": ") +
                           FromFileName(GetProjectTitle()));
}

// Returns the button pressed: Yes, No or Cancel. Closing the box with Escape counts as Cancel.
int TMainForm::AskSaveChanges() {
  const std::string name = std::filesystem::path(fileName_).filename().string();
  QString question;
  if (name.empty())
    question = Text("Messages", "DocumentChanged");
  else
    question = Text("Messages", "DocumentChanged1") + QStringLiteral(" \"") + FromFileName(name) +
               QStringLiteral("\" ") + Text("Messages", "DocumentChanged2");
  question += QLatin1Char('\n') + Text("Messages", "PromptToSave");
  // The box is captioned with the application's display name.
  return QMessageBox::warning(this, QApplication::applicationDisplayName(), question,
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

// True when nothing would be lost: there is no project, it is unmodified, the user declines to
// save, or the save succeeds.
bool TMainForm::CanDiscardProject() {
  if (!HasPage(*document_) || !document_->Modified()) return true;
  // Yes saves first, and a Save As that is cancelled or fails returns false, keeping the project.
  switch (AskSaveChanges()) {
    case QMessageBox::Yes: return SaveProjectFile();
    case QMessageBox::No: return true;
    // Cancel, or any other answer, keeps the current project and stops the caller's command.
    default: return false;
  }
}

// ---- Commands ----------------------------------------------------------------------------------

void TMainForm::NewProjectCommand() {
  // The dialog opens on the template type chosen last, and the choice is stored even when the
  // template fails to open.
  if (!CanDiscardProject()) return;
  TNewProjectDialog dialog(this);
  dialog.SetSelectedType(settings_.PreviousTemplateType);
  if (dialog.exec() == QDialog::Accepted) {
    const int type = dialog.SelectedType();
    // Kept in settings_ and written out with the other settings when the window closes.
    settings_.PreviousTemplateType = type;
    // A template is never saved over: the project starts without a name,
    // also when the template does not open.
    fileName_.clear();
    TWaitCursor wait;
    // The template texts are applied only when the template opened; the refresh below runs either
    // way.
    if (OpenProject(*document_, GetTemplateFileName(type), Hooks())) ApplyTemplateTexts(*document_, type);
  }
  // Runs also when the dialog is cancelled, refreshing the controls from whatever the document
  // holds.
  ProjectChanged();
}

// Asks to discard first and only then for a file; a cancelled file dialog leaves the current
// project and its name unchanged.
void TMainForm::OpenProjectCommand() {
  if (!CanDiscardProject()) return;
  const QString chosen = AskFileName(this, "OpenProjectDialog", false, Text("OpenProjectDialog", "Caption"),
                                     {ProjectFilter()}, 0);
  if (chosen.isEmpty()) return;
  // The name is the project's only once the file has opened: a failed
  // open leaves no project, and nothing may be saved over the file.
  fileName_.clear();
  // Converted once, so the same bytes are used to open the file and, after a successful open, as
  // the stored name.
  const std::string file = ToFileName(chosen);
  bool opened;
  {
    TWaitCursor wait;
    opened = OpenProject(*document_, file, Hooks());
  }
  // Only a successful open gives the project its file name; a failure leaves it unnamed.
  if (opened) fileName_ = file;
  ProjectChanged();
}

// The result is dropped: a failed save shows nothing more here, and the project stays modified.
void TMainForm::SaveCommand() { SaveProjectFile(); }

void TMainForm::SaveAsCommand() { SaveProjectAs(); }

// Saves under the project's current name, asking for one first through SaveProjectAs when it has
// none.
bool TMainForm::SaveProjectFile() {
  // A file name is held only with a project (cleared before every open or
  // new one): without a project this always asks Save As, which refuses.
  if (fileName_.empty()) return SaveProjectAs();
  TWaitCursor wait;
  return SaveProject(*document_, fileName_, Hooks());
}

// Refuses with no project; otherwise asks for a file starting from the name preset, and false
// means cancelled or failed.
bool TMainForm::SaveProjectAs() {
  if (!HasPage(*document_)) return false;
  // Only a file name: the project's name may hold what a path would read
  // as folders.
  const QString preset = FromFileName(PdfFileNamePreset(*document_));
  const QString chosen = AskFileName(this, "SaveProjectDialog", true, Text("SaveProjectDialog", "Caption"),
                                     {ProjectFilter()}, 0, preset);
  // A cancelled dialog keeps the old file name and returns false, so CanDiscardProject keeps the
  // project.
  if (chosen.isEmpty()) return false;
  const std::string file = ToFileName(chosen);
  bool saved;
  {
    TWaitCursor wait;
    saved = SaveProject(*document_, file, Hooks());
  }
  // Only a successful save moves the project to the new name and shows it on the status bar.
  if (saved) {
    fileName_ = file;
    UpdateStatusBar();
  }
  return saved;
}

// A false result from the export, which covers a cancelled one, leaves the settings untouched.
void TMainForm::ExportPdfCommand() {
  if (!kdl::ExportPdfCommand(*document_, this)) return;
  // The dialog keeps its preset in the store itself; the window writes its
  // settings back on closing and must not write an older preset.
  std::unique_ptr<QSettings> user = OpenUserSettings();
  std::unique_ptr<QSettings> system = OpenSystemSettings();
  // Only the PDF quality is taken from the store; every other setting keeps the value in memory.
  settings_.PDFQualityType = LoadSettings(*user, *system).PDFQualityType;
}

void TMainForm::PreviewCommand() { kdl::PreviewCommand(*document_, this); }

// Accepting writes both options into settings_; the language is loaded again only when it changed.
void TMainForm::OptionsCommand() {
  TOptionsDialog dialog(this);
  dialog.SetLanguage(settings_.Language);
  dialog.SetRunWizard(settings_.RunWizardOnStartup);
  if (dialog.exec() != QDialog::Accepted) return;
  // Reloading takes effect at once: ApplyLanguage relabels the whole window and the status bar.
  if (dialog.Language() != settings_.Language) {
    settings_.Language = dialog.Language();
    LoadLanguage();
  }
  settings_.RunWizardOnStartup = dialog.RunWizard();
}

void TMainForm::PrintSetupCommand() { kdl::PrintSetupCommand(this); }

void TMainForm::PrintCommand() { kdl::PrintCommand(*document_, this); }

// Closing goes through closeEvent, so exiting asks about unsaved changes like any other close.
void TMainForm::ExitCommand() { close(); }

// Multiplied or divided by kZoomStep, then clamped inside SetZoom.
void TMainForm::ZoomInCommand() { SetZoom(zoom_ * kZoomStep); }

void TMainForm::ZoomOutCommand() { SetZoom(zoom_ / kZoomStep); }

void TMainForm::ZoomToWindowCommand() { ZoomToWindow(true); }

// Creates the help window once and keeps it for later calls; the printing-steps help shares the
// same one.
void TMainForm::HelpContentsCommand() {
  // Our own window, not the desktop's browser: a desktop without one still
  // shows the help.
  if (!helpViewer_) helpViewer_ = std::make_unique<THtmlHelpViewer>(this);
  if (!helpViewer_->ShowTableOfContents())
    throw Exception("The help contents \"" + DefaultHelpFile().string() + "\" cannot be found.");
}

void TMainForm::HomepageCommand() { OpenHomepage(this); }

// Subject and action text come from the Mail section of the language file; the mail is handed to
// SendSupportMail together with this window.
void TMainForm::ContactSupportCommand() {
  SendSupportMail(Localizer().GetString("Mail", "ContactSupportSubject"),
                  Localizer().GetString("Mail", "ContactSupportAction"), this);
}

void TMainForm::SuggestFeatureCommand() {
  SendSupportMail(Localizer().GetString("Mail", "SuggestFeatureSubject"),
                  Localizer().GetString("Mail", "SuggestFeatureAction"), this);
}

void TMainForm::ReportBugCommand() {
  SendSupportMail(Localizer().GetString("Mail", "ReportBugSubject"),
                  Localizer().GetString("Mail", "ReportBugAction"), this);
}

void TMainForm::AboutCommand() {
  TAboutDialog dialog(this);
  dialog.exec();
}

// ---- Data panel ----------------------------------------------------------------------------

void TMainForm::OnLoadImageClick(int tag) {
  // Without a project the button does nothing; this check also covers calls that bypass the
  // disabled button.
  if (!HasPage(*document_)) return;
  const QStringList filters{
      QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("JPEG Image File (*.jpg *.jpeg)"),
      QStringLiteral("Compuserve GIF (*.gif)"), QStringLiteral("Portable Network Graphics (*.png)"),
      QStringLiteral("All (*.bmp *.jpg *.jpeg *.gif *.png)")};
  // Starts on the fifth filter, "All", which shows every supported image type at once.
  const QString chosen =
      AskFileName(this, "OpenImageDialog", false, Text("OpenImageDialog", "Caption"), filters, 4);
  if (chosen.isEmpty()) return;
  TWaitCursor wait;
  // The tag picks the image shape; the viewport repaints after the image is loaded.
  LoadImageIntoShape(*document_, tag, ToFileName(chosen));
  document_->viewport()->update();
}

// The tag handed in selects the shape, so the same entry points serve every section.
void TMainForm::OnCropImageClick(int tag) { CropImage(*document_, tag, this); }

void TMainForm::OnRestoreImagePositionClick(int tag) { RestoreImagePosition(*document_, tag); }

void TMainForm::OnObjectPositionClick(int tag) { SelectShape(*document_, tag); }

void TMainForm::OnTextFontClick(int tag) { EditShapeFont(*document_, tag, this); }

// The document is passed horizontal codes 0 for left, 2 for centre and 1 for right, and vertical
// codes 0, 1 and 2 for top, middle and bottom.
void TMainForm::OnAlignTextLeftClick(int tag) { SetHorzAlignment(*document_, tag, 0); }
void TMainForm::OnAlignTextCenterClick(int tag) { SetHorzAlignment(*document_, tag, 2); }
void TMainForm::OnAlignTextRightClick(int tag) { SetHorzAlignment(*document_, tag, 1); }
void TMainForm::OnAlignTextTopClick(int tag) { SetVertAlignment(*document_, tag, 0); }
void TMainForm::OnAlignTextMiddleClick(int tag) { SetVertAlignment(*document_, tag, 1); }
void TMainForm::OnAlignTextBottomClick(int tag) { SetVertAlignment(*document_, tag, 2); }

// Opens the larger editor on the memo's text and caret; accepting copies both back, and cancelling
// changes nothing.
void TMainForm::btnContentsEditClick(int) {
  if (!HasPage(*document_)) return;
  TMultiTextEditorDialog dialog(this);
  dialog.SetText(memContentsText_->toPlainText());
  dialog.SetCaretPosition(memContentsText_->textCursor().position());
  if (dialog.exec() != QDialog::Accepted) return;
  // setPlainText raises the memo's textChanged signal, so the accepted text reaches the contents
  // shape through memContentsTextChange.
  memContentsText_->setPlainText(dialog.Text());
  QTextCursor caret = memContentsText_->textCursor();
  // The returned caret is clamped into the new text, so a position of 500 in a 120-character text
  // becomes 120.
  caret.setPosition(std::clamp(dialog.CaretPosition(), 0, static_cast<int>(memContentsText_->toPlainText().size())));
  memContentsText_->setTextCursor(caret);
}

void TMainForm::btnPrinterSetupClick(int) { PrintSetupCommand(); }

void TMainForm::btnPrintClick(int) { PrintCommand(); }

// Opens the help at the printing-steps context; like the printer set-up button, it stays enabled
// without a project.
void TMainForm::btnShowProcessHelpClick(int) {
  if (!helpViewer_) helpViewer_ = std::make_unique<THtmlHelpViewer>(this);
  helpViewer_->DisplayHelpContext(kPrintingStepsContext);
}

// index is the shape index; subtracting kFirstTitleIndex gives back 0 to 3 for the edit box.
void TMainForm::TitleTextChange(int index) {
  if (updating_) return;
  // Written through on every change while the form is not filling its controls from the document.
  SetShapeText(*document_, index, edtTitleText_[index - kFirstTitleIndex]->text().toStdString());
}

// The memo's LF line breaks are turned into CR LF before the text reaches the shape.
void TMainForm::memContentsTextChange() {
  if (updating_) return;
  SetShapeText(*document_, kContentsIndex, FromMemoText(memContentsText_->toPlainText()));
}

// Checked means no image, so the image shape is made visible when the box is cleared.
void TMainForm::cbDoNotUseImageClick() {
  if (updating_) return;
  SetShapeVisible(*document_, kImageIndex, !cbDoNotUseImage_->isChecked());
}

// kind is kCutLineTag or kFoldLineTag; the box's state is stored on the project info shape, and
// then the lines of that kind are shown or hidden.
void TMainForm::PrintLinesClick(std::int32_t kind) {
  TdtpDocument& doc = *document_;
  if (updating_ || !HasPage(doc)) return;
  auto* info = dynamic_cast<TDtpProjectInfoShape*>(doc.GetShape(kProjectInfoIndex));
  // Without a project info shape nothing is stored and no lines change.
  if (!info) return;
  bool shown;
  // The visibility used is what the shape reports back after the set, not the box's state itself.
  if (kind == kCutLineTag) {
    info->SetPrintCutLines(cbPrintCutLines_->isChecked());
    shown = info->PrintCutLines();
  } else {
    info->SetPrintFoldLines(cbPrintFoldLines_->isChecked());
    shown = info->PrintFoldLines();
  }
  // One undo step for all the lines of the kind, one repaint after them.
  struct TBrackets {
    TdtpDocument& d;
    // Both brackets open before any line changes and close in reverse order in the destructor,
    // including when SetLineKindVisible throws.
    explicit TBrackets(TdtpDocument& document) : d(document) {
      d.BeginUndo();
      d.BeginUpdate();
    }
    ~TBrackets() {
      d.EndUpdate();
      d.EndUndo();
    }
  } brackets(doc);
  // Runs inside the brackets, so toggling all lines of a kind is a single undo step with one
  // repaint.
  SetLineKindVisible(doc, kind, shown);
}

// Converts the viewport point to document units and stores it relative to the page's top-left
// corner; with no page the position is cleared.
void TMainForm::DocumentMouseMove(QPoint point) {
  TdtpDocument& doc = *document_;
  cursorMm_.reset();
  if (HasPage(doc)) {
    const TFloatPoint mm = doc.ScreenToDoc({static_cast<float>(point.x()), static_cast<float>(point.y())});
    const TdtpPage* page = doc.GetCurrentPage();
    // A point over the page's corner gives (0, 0); points left of or above the page give negative
    // values.
    cursorMm_.emplace(mm.X - page->DocLeft(), mm.Y - page->DocTop());
  }
  ShowCursorPosition();
}

// An empty optional clears the panel; otherwise both axes are shown with one decimal each, as in
// "x =  12.3; y =   5.0".
void TMainForm::ShowCursorPosition() {
  if (!cursorMm_) {
    statusCursor_->clear();
    return;
  }
  // The position is held as numbers and formatted here, so ApplyLanguage can redraw it in a new
  // language without waiting for a mouse move.
  statusCursor_->setText(QStringLiteral(" ") + Text("MainForm", "Cursor") + QStringLiteral(": x =") +
                         OneDecimal(cursorMm_->first, 6) + QStringLiteral("; y =") +
                         OneDecimal(cursorMm_->second, 6));
}

// ---- Events ------------------------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (document_ && watched == document_->viewport() && event->type() == QEvent::MouseMove) {
    const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
    Guarded([&] { DocumentMouseMove(point); });
  } else if (document_ && watched == document_->viewport() && event->type() == QEvent::Leave) {
    cursorMm_.reset();
    ShowCursorPosition();
  } else if (watched == pnlDocument_ && event->type() == QEvent::Resize && document_) {
    Guarded([&] {
      TKeepModified keep(*document_);
      ArrangeDocumentPanel();
    });
  }
  // The base result decides whether the event goes on; none of the branches above stops one.
  return QMainWindow::eventFilter(watched, event);
}

// The zoom is deferred with a zero-delay timer, because at this point the layouts may not yet have
// given the panels their sizes.
void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!zoomOnShow_) return;
  zoomOnShow_ = false;
  // Once the layouts have given the panels their sizes.
  QTimer::singleShot(0, this, [this] {
    Guarded([this] {
      TKeepModified keep(*document_);
      ZoomToWindow(true);
    });
  });
}

// The close is refused, and the window stays, when the user cancels the save question or a save
// fails.
void TMainForm::closeEvent(QCloseEvent* event) {
  bool close = true;
  Guarded([&] { close = CanDiscardProject(); });
  // Ignoring the event is what keeps the window open after Cancel.
  if (!close) {
    event->ignore();
    return;
  }
  // Geometry and settings are written only once closing is certain, and the help window is shut
  // down with them.
  Guarded([&] {
    StoreWindowGeometry(*this, settings_);
    std::unique_ptr<QSettings> user = OpenUserSettings();
    SaveSettings(*user, settings_);
    if (helpViewer_) helpViewer_->ShutDown();
  });
  // The close is accepted even if storing the settings threw, since that error was already shown.
  event->accept();
}

}  // namespace kdl
