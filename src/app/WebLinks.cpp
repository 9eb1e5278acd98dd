#include "app/WebLinks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>

#include <functional>

#include "app/Localizer.h"
#include "app/VersionInfo.h"
#include "kdl/Version.h"

namespace kdl {
namespace {

QByteArray Encode(const std::string& text) {
  // Only the unreserved characters stay: space is %20 and "+" is %2B, as
  // mailto URLs want them (a "+" would read as a space).
  return QUrl::toPercentEncoding(QString::fromStdString(text));
}

// Without a browser or mail program the desktop only complains on the
// console: the user is shown what to copy instead.
bool OpenOrShow(const QUrl& url, const std::function<QString()>& shown, QWidget* parent) {
  if (QDesktopServices::openUrl(url)) return true;
  QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), shown(), QMessageBox::Ok,
                  parent);
  box.setObjectName(QStringLiteral("WebLinkNotOpened"));
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
  return false;
}

}  // namespace

TSupportMail ComposeSupportMail(const std::string& subjectText, const std::string& actionText,
                                const std::string& osText) {
  const TFileVersionInfo& info = VersionInfo();
  auto body = [](const char* key) { return Localizer().GetString("Mail", key); };
  TSupportMail mail;
  mail.Subject = info.ProductName + " " + subjectText;
  mail.Body = body("Body1") + " \n\n" + body("Body2") + " " + info.ProductName + " " +
              body("Body3") + " " + info.ProductVersion + " \n" + body("Body4") + " " + osText +
              " \n" + body("Body5") + " " + actionText + ": \n\n " + body("Body6") + " \n\n" +
              body("Body7") + " \n " + body("Body8");
  return mail;
}

QUrl SupportMailUrl(const std::string& address, const TSupportMail& mail) {
  const QByteArray url = "mailto:" + Encode(address).replace("%40", "@") + "?subject=" +
                         Encode(mail.Subject) + "&body=" + Encode(mail.Body);
  // Already encoded: taken as it is, never decoded and encoded again.
  return QUrl::fromEncoded(url, QUrl::StrictMode);
}

bool SendSupportMail(const std::string& subjectText, const std::string& actionText, QWidget* parent) {
  const TSupportMail mail = ComposeSupportMail(subjectText, actionText, GetOSVersionText());
  return OpenOrShow(
      SupportMailUrl(version::SupportEmail, mail),
      [&] {
        return Localizer().Text("WebLinks", "NoMailProgram") + QStringLiteral("\n\n") +
               QString::fromLatin1(version::SupportEmail) + QStringLiteral("\n") +
               Localizer().Text("WebLinks", "Subject") + QStringLiteral(" ") + QString::fromStdString(mail.Subject);
      },
      parent);
}

bool OpenWebAddress(const QUrl& url, QWidget* parent) {
  return OpenOrShow(
      url, [&] { return Localizer().Text("WebLinks", "NoBrowser") + QStringLiteral("\n\n") + url.toString(); },
      parent);
}

bool OpenHomepage(QWidget* parent) { return OpenWebAddress(QUrl(QString(version::HomepageUrl)), parent); }

}  // namespace kdl
