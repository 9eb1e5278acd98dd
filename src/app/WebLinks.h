// Mail to the product's support and its home page, opened through the
// desktop's handlers; where the desktop has none, a message box shows the
// address to copy.
#pragma once

#include <QUrl>

class QWidget;

#include <string>

namespace kdl {

// The body's texts, in the mail's order.
struct TSupportMail {
  std::string Subject;  // product name, " ", the subject text
  std::string Body;     // with real line breaks
};

// The mail for a subject and an action text from section "Mail", with the
// body texts of that section, the product name and version and osText.
TSupportMail ComposeSupportMail(const std::string& subjectText, const std::string& actionText,
                                const std::string& osText);

// "mailto:" + address + "?subject=" + ... + "&body=" + ..., subject and body
// percent-encoded as UTF-8, so that no character of theirs ends a field.
QUrl SupportMailUrl(const std::string& address, const TSupportMail& mail);

// Opens a mail to the support address in the user's mail program. False
// when the desktop could not, after the address and subject were shown.
bool SendSupportMail(const std::string& subjectText, const std::string& actionText,
                     QWidget* parent = nullptr);

// Opens a web address in the user's browser. False when the desktop could
// not, after the address was shown.
bool OpenWebAddress(const QUrl& url, QWidget* parent = nullptr);

bool OpenHomepage(QWidget* parent = nullptr);

}  // namespace kdl
