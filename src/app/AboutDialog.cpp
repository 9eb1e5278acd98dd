/*
 * Builds the about dialog inside a shared dialog frame. The constructor creates four labels, lays
 * them out and fills their texts from the version info and the localizer. The two site labels
 * route their events through the dialog's eventFilter, so a left click on either one opens the
 * homepage.
 */
#include "app/AboutDialog.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "app/DialogParts.h"
#include "app/Localizer.h"
#include "app/Placement.h"
#include "app/VersionInfo.h"
#include "app/WebLinks.h"
#include "kdl/Version.h"
#include "platform/qt/ErrorDisplay.h"

namespace kdl {
namespace {

QLabel* CreateLabel(QWidget& parent, const char* name) {
  auto* label = new QLabel(&parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent), frame_(CreateDialogFrame(*this)) {
  setObjectName("AboutDialog");
  // The labels are parented to frame_.pnlDec, which owns them. frame_ must already exist here.
  txtProductInfo_ = CreateLabel(*frame_.pnlDec, "txtProductInfo");
  txtProductInfo_->setWordWrap(true);
  txtProductInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  txtOfficialSite_ = CreateLabel(*frame_.pnlDec, "txtOfficialSite");
  txtOfficialSiteURL_ = CreateLabel(*frame_.pnlDec, "txtOfficialSiteURL");
  txtCopyrights_ = CreateLabel(*frame_.pnlDec, "txtCopyrights");
  // Both site labels open the site; the name looks like a link.
  for (QLabel* site : {txtOfficialSite_, txtOfficialSiteURL_}) {
    site->setCursor(Qt::PointingHandCursor);
    // The dialog becomes the filter for both labels, so their mouse releases reach eventFilter.
    site->installEventFilter(this);
  }
  // Only the URL label gets the blue, underlined link look.
  QPalette link = txtOfficialSiteURL_->palette();
  link.setColor(QPalette::WindowText, Qt::blue);
  txtOfficialSiteURL_->setPalette(link);
  QFont underlined = txtOfficialSiteURL_->font();
  underlined.setUnderline(true);
  txtOfficialSiteURL_->setFont(underlined);

  LayoutControls();
  ApplyLanguage();
}

// Shows only the host part of HomepageUrl, not the full address.
QString TAboutDialog::SiteName() { return QUrl(QString(version::HomepageUrl)).host(); }

void TAboutDialog::LayoutControls() {
  // b is shared by every PlaceControl call, so the order of these calls sets which row each
  // control lands on.
  TPlacementBounds b;
  PlaceControl(b, *txtProductInfo_, pmAbsolute, kAboutProduct, 15, 12);
  PlaceControl(b, *txtOfficialSite_, pmNewRow, kAboutSite, 15, 16);
  PlaceControl(b, *txtOfficialSiteURL_, pmRight, kAboutSite, 12, 0);
  PlaceControl(b, *txtCopyrights_, pmNewRow, kAboutCopyright, 15, 16);
}

void TAboutDialog::ApplyLanguage() {
  const TFileVersionInfo& info = VersionInfo();
  setWindowTitle(Localizer().Text("AboutDialog", "Caption"));
  txtProductInfo_->setText(QString::fromStdString(info.ProductName + " " + info.ProductVersion));
  // This caption is fixed text; the window title and the OK button go through the localizer.
  txtOfficialSite_->setText(QStringLiteral("Official site:"));
  txtOfficialSiteURL_->setText(SiteName());
  txtCopyrights_->setText(QString::fromStdString(info.LegalCopyright));
  frame_.btnOK->setText(Localizer().Text("DialogShared", "Ok"));
}

bool TAboutDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // An exception from OpenHomepage is shown to the user instead of escaping the Qt event
    // handler.
    try {
      OpenHomepage(this);
    } catch (...) {
      ShowCurrentException();
    }
    // Returning true consumes the left-button release, so the label never handles it itself.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kdl
