/*
 * A modal dialog that shows the current page as it will print. SetSource copies the project's page
 * into the form's own TLabelPreview document. The first non-spontaneous show prepares that copy
 * for output inside one undo group, so after a printer setup, Reprepare can undo that group and
 * prepare again. Five buttons are centred in a fixed-height panel whenever it resizes, and the
 * status bar names the printer, the paper and its size.
 */
#include "app/output/PreviewForm.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/LabelPreview.h"
#include "app/Localizer.h"
#include "app/Placement.h"
#include "app/output/PrintHelper.h"
#include "app/project/DtpHelper.h"
#include "document/view/Document.h"
#include "document/view/Page.h"
#include "platform/qt/ErrorDisplay.h"
#include "platform/qt/PrinterService.h"

namespace kdl {
namespace {

constexpr int kButtonPanelHeight = 40;
constexpr int kButtonGap = 6;
constexpr int kButtonCount = 5;
// Zoom limits in percent, checked before each zoom step.
constexpr float kMinZoom = 5, kMaxZoom = 500;

QString Text(const char* key) { return Localizer().Text("PreviewForm", key); }

}  // namespace

TPreviewForm::TPreviewForm(QWidget* parent) : QDialog(parent) {
  setObjectName("PreviewForm");
  setMinimumSize(920, 635);
  // Opens over the whole of the parent's window.
  if (parent != nullptr) setGeometry(parent->window()->geometry());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlButtons = new QWidget(this);
  pnlButtons->setObjectName("pnlButtons");
  pnlButtons->setFixedHeight(kButtonPanelHeight);
  // Panel resizes come through eventFilter, which centres the buttons again.
  pnlButtons->installEventFilter(this);
  layout->addWidget(pnlButtons);
  auto button = [this](const char* name) {
    auto* b = new QPushButton(pnlButtons);
    b->setObjectName(name);
    // Without auto-default, Enter in the dialog presses none of these buttons.
    b->setAutoDefault(false);
    return b;
  };
  btnPrintSetup = button("btnPrintSetup");
  btnZoomOut = button("btnZoomOut");
  btnZoomIn = button("btnZoomIn");
  btnZoomWidth = button("btnZoomWidth");
  btnClose = button("btnClose");
  connect(btnPrintSetup, &QPushButton::clicked, this, [this] { btnPrintSetupClick(); });
  connect(btnZoomOut, &QPushButton::clicked, this, [this] { btnZoomOutClick(); });
  connect(btnZoomIn, &QPushButton::clicked, this, [this] { btnZoomInClick(); });
  connect(btnZoomWidth, &QPushButton::clicked, this, [this] { btnZoomWidthClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  previewDocument_ = new TLabelPreview(this);
  previewDocument_->setObjectName("PreviewDocument");
  previewDocument_->SetPrintQuality(pqHigh);
  previewDocument_->SetQuality(sfSpline);
  previewDocument_->SetViewStyle(vsPrintLayout);
  previewDocument_->SetMode(vmBrowse);
  previewDocument_->SetShowMargins(true);
  previewDocument_->SetAutoWidth(true);
  layout->addWidget(previewDocument_, 1);

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  const int widths[3] = {250, 250, 50};
  for (int i = 0; i < 3; ++i) {
    Panels[i] = new QLabel(StatusBar);
    Panels[i]->setMinimumWidth(widths[i]);
    // Only the third panel takes a stretch, so it absorbs any extra width.
    StatusBar->addWidget(Panels[i], i == 2 ? 1 : 0);
  }
  layout->addWidget(StatusBar);
  // RunPrinterSetup can be replaced; an empty function, or one that returns false, leaves the
  // preview as it is.
  RunPrinterSetup = [](QWidget* owner) { return RunPrinterSetupDialog(owner); };
  ApplyLanguage();
  LayoutButtons();
}

TPreviewForm::~TPreviewForm() = default;

void TPreviewForm::SetSource(TdtpDocument& source) {
  // The first call gives the preview a page; later calls reuse it.
  if (previewDocument_->PageCount() == 0) previewDocument_->SetCurrentPageIndex(previewDocument_->AddPage());
  // A source without a page leaves the preview's page unchanged.
  if (TdtpPage* page = source.GetCurrentPage()) previewDocument_->GetCurrentPage()->Assign(*page);
  // The only undo group the preview keeps is its own preparation.
  previewDocument_->ClearUndo();
  // The next show prepares the new content.
  prepared_ = false;
}

void TPreviewForm::WarnSmallPaper() {
  if (CheckPaperFit(*previewDocument_) != pfFits)
    QMessageBox::warning(this, windowTitle(), Localizer().Text("Messages", "SmallPaperSize"));
}

void TPreviewForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shown again after being minimised, the copy is prepared already.
  if (event->spontaneous() || prepared_) return;
  // This is set before the try, so a preparation that fails is not retried on every show.
  prepared_ = true;
  try {
    WarnSmallPaper();
    PreparePreview();
    ShowPrinterInfo();
    previewDocument_->ZoomReset();
  } catch (...) {
    ShowCurrentException();
  }
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlButtons && event->type() == QEvent::Resize) LayoutButtons();
  return QDialog::eventFilter(watched, event);
}

void TPreviewForm::PreparePreview() {
  // The preparation forms exactly one undo group, which Reprepare then undoes.
  previewDocument_->BeginUndo();
  try {
    PrepareForOutput(*previewDocument_, true);
  } catch (...) {
    // The group is closed on failure too, so no undo group stays open.
    previewDocument_->EndUndo();
    throw;
  }
  previewDocument_->EndUndo();
}

void TPreviewForm::Reprepare() {
  // Undo reverts the preparation group alone, since ClearUndo in SetSource left nothing older.
  // Clearing again keeps it that way for the next Reprepare.
  previewDocument_->Undo();
  previewDocument_->ClearUndo();
  WarnSmallPaper();
  PreparePreview();
  ShowPrinterInfo();
}

void TPreviewForm::btnPrintSetupClick() {
  try {
    if (!RunPrinterSetup || !RunPrinterSetup(this)) return;
    Reprepare();
  } catch (...) {
    ShowCurrentException();
  }
}

// A zoom scales the area as it was; the sheet is then placed again, in the
// middle while it is smaller than the view.
void TPreviewForm::btnZoomOutClick() {
  try {
    if (previewDocument_->ZoomPercent() > kMinZoom) previewDocument_->ZoomOut();
    previewDocument_->PageSizeChanged();
  } catch (...) {
    ShowCurrentException();
  }
}

void TPreviewForm::btnZoomInClick() {
  try {
    if (previewDocument_->ZoomPercent() < kMaxZoom) previewDocument_->ZoomIn();
    previewDocument_->PageSizeChanged();
  } catch (...) {
    ShowCurrentException();
  }
}

void TPreviewForm::btnZoomWidthClick() { previewDocument_->ZoomReset(); }

void TPreviewForm::ShowPrinterInfo() {
  std::string printer, paper;
  TPrinterPageInfo info;
  // If the printer cannot be queried, the fields stay empty and the size keeps info's defaults.
  try {
    printer = CurrentPrinterName();
    paper = GetPrinterPaperName();
    info = GetPrinterPageInfo();
  } catch (const std::exception&) {
  }
  // Sizes use the user's locale, with two decimals.
  const QLocale locale;
  Panels[0]->setText(QString(" %1: %2").arg(Text("Printer"), QString::fromStdString(printer)));
  Panels[1]->setText(QString(" %1: %2").arg(Text("PaperFormat"), QString::fromStdString(paper)));
  Panels[2]->setText(QString(" %1: %2 x %3 %4")
                         .arg(Text("PageSize"), locale.toString(info.PaperWidth, 'f', 2),
                              locale.toString(info.PaperHeight, 'f', 2), Text("Millimeters")));
}

void TPreviewForm::LayoutButtons() {
  if (pnlButtons == nullptr) return;
  const int w = kTextButton.Width, h = kTextButton.Height;
  // For example, a 1000-wide panel with 100-wide buttons gives 5 × 100 + 4 × 6 = 524 for the row,
  // so the first button starts at (1000 − 524) / 2 = 238.
  const int x0 = (pnlButtons->width() - (kButtonCount * w + (kButtonCount - 1) * kButtonGap)) / 2;
  const int y0 = (pnlButtons->height() - h) / 2;
  QPushButton* const buttons[kButtonCount] = {btnPrintSetup, btnZoomOut, btnZoomIn, btnZoomWidth, btnClose};
  for (int i = 0; i < kButtonCount; ++i) buttons[i]->setGeometry(x0 + i * (w + kButtonGap), y0, w, h);
}

void TPreviewForm::ApplyLanguage() {
  setWindowTitle(Text("Caption"));
  const std::pair<QPushButton*, const char*> buttons[] = {{btnPrintSetup, "PrintSetup"},
                                                          {btnZoomOut, "ZoomOut"},
                                                          {btnZoomIn, "ZoomIn"},
                                                          {btnZoomWidth, "ZoomWidth"},
                                                          {btnClose, "Close"}};
  for (const auto& [button, key] : buttons) {
    button->setText(Text(key));
    // Each tooltip's key is the button's key plus "Hint", such as "ZoomOutHint".
    button->setToolTip(Text((std::string(key) + "Hint").c_str()));
  }
}

bool PreviewCommand(TdtpDocument& project, QWidget* parent) {
  // HasPage needs both a current page and the project info shape.
  if (!HasPage(project)) return false;
  // A printer added while the program runs becomes the current one here,
  // so that the preview is prepared for it and names it.
  RefreshCurrentPrinter();
  if (PrinterNames().empty()) {
    ShowError(Localizer().GetString("Messages", "NoPrinter"));
    return false;
  }
  TPreviewForm form(parent);
  form.SetSource(project);
  // The dialog is modal; the command reports true however the dialog was closed.
  form.exec();
  return true;
}

}  // namespace kdl
