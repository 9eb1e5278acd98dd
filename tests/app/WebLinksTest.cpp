/*
 * Tests that the support-mail and homepage links build URLs which survive encoding and reach the
 * desktop's handlers, and that each link falls back to a selectable message box when nothing opens
 * it. test::UrlRecorder collects the URLs opened for the schemes it is given. A Python urllib
 * script gives an independent decode of each mailto URL. The localizer is loaded from a scratch
 * language file before composing and cleared after, so the composed text comes from that file
 * alone. The fallback test drives the help menu and the About box through a modal script that
 * answers each box in turn.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <string>

#include <QLabel>
#include <QMenu>

#include "MainFormTesting.h"
#include "app/Localizer.h"
#include "app/VersionInfo.h"
#include "app/WebLinks.h"
#include "kdl/Version.h"
#include "support/QtApplication.h"
#include "support/TestFiles.h"
#include "UrlRecorder.h"

namespace kdl {
namespace {

// Python's urllib decodes the subject and body of a mailto URL.
std::string PythonDecode(const test::ScratchDir& dir, const QUrl& url) {
  // The encoded URL goes through a file, and the script opens it as ASCII, so any byte left
  // unescaped makes the read fail.
  test::WriteFile(dir / "url.txt", url.toEncoded().toStdString());
  // strict_parsing raises on a malformed pair, and the last field counts the query keys, so a
  // stray & or = in the text would add a key.
  test::WriteFile(dir / "decode.py", R"(
import sys, urllib.parse
u = urllib.parse.urlsplit(open(sys.argv[1], encoding="ascii").read())
q = urllib.parse.parse_qs(u.query, keep_blank_values=True, strict_parsing=True)
sys.stdout.buffer.write("|".join([u.scheme, u.path, q["subject"][0], q["body"][0], str(len(q))]).encode("utf-8"))
)");
  return test::RunCommand("python3 " + (dir / "decode.py").string() + " " + (dir / "url.txt").string());
}

TEST(WebLinks, SupportMailSurvivesEveryCharacter) {
  test::EnsureApplication();
  test::ScratchDir dir;
  // Each line carries characters with a meaning inside a query (&, #, %, +, =, ;, /, ?), plus a
  // non-ASCII ü.
  test::WriteFile(dir / "Mail.lng",
                  "[Mail]\nBody1=Hi & hello #1\nBody2=I use\nBody3=version\nBody4=on\n"
                  "Body5=and I'd like to\nBody6=100% + ü?\nBody7=a=b;c/d\nBody8=~ end\n");
  Localizer().LoadFromFile(dir / "Mail.lng");
  // The OS text adds &, #, parentheses and a non-ASCII é.
  const std::string os = "Débian 12 (x&y) 6.1 Build #1 SMP x86_64";
  const TSupportMail mail = ComposeSupportMail("Bug & #2 50% + ü", "report this", os);
  Localizer().Clear();

  const std::string product = VersionInfo().ProductName, ver = VersionInfo().ProductVersion;
  EXPECT_EQ(mail.Subject, product + " Bug & #2 50% + ü");
  EXPECT_EQ(mail.Body, "Hi & hello #1 \n\nI use " + product + " version " + ver + " \non " + os +
                           " \nand I'd like to report this: \n\n 100% + ü? \n\na=b;c/d \n ~ end");

  const QUrl url = SupportMailUrl(version::SupportEmail, mail);
  ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
  // The trailing 2 proves that only subject and body came out of the query.
  EXPECT_EQ(PythonDecode(dir, url),
            "mailto|" + std::string(version::SupportEmail) + "|" + mail.Subject + "|" + mail.Body + "|2");
  EXPECT_TRUE(url.toEncoded().contains("%20")) << "spaces as %20";
  // Form decoding reads + as a space, so the + in "50% + ü" must be sent as %2B.
  EXPECT_FALSE(url.toEncoded().contains('+')) << "a literal + reads as a space";

  // Sending goes through the desktop's mailto handler, the URL unchanged.
  test::UrlRecorder recorder({"mailto"});
  // Reloaded because the Clear above dropped the strings SendSupportMail composes from.
  Localizer().LoadFromFile(dir / "Mail.lng");
  EXPECT_TRUE(SendSupportMail("Subject ü", "ask"));
  Localizer().Clear();
  ASSERT_EQ(recorder.urls.size(), 1);
  const std::string decoded = PythonDecode(dir, recorder.urls[0]);
  // Searching from index 7 skips "mailto|", so the substring ends with the address.
  EXPECT_EQ(decoded.substr(0, decoded.find('|', 7)), "mailto|" + std::string(version::SupportEmail));
  EXPECT_NE(decoded.find("|" + product + " Subject ü|Hi & hello #1 \n\n"), std::string::npos);
  EXPECT_NE(decoded.find(" \non " + GetOSVersionText() + " \n"), std::string::npos);
}

TEST(WebLinks, HomepageOpensInTheBrowser) {
  test::EnsureApplication();
  test::UrlRecorder recorder({"https"});
  EXPECT_TRUE(OpenHomepage());
  ASSERT_EQ(recorder.urls.size(), 1);
  EXPECT_EQ(recorder.urls[0].toString().toStdString(), version::HomepageUrl);
}

// With no browser or mail program (none on the offscreen desktop), each
// web and mail item of the help menu and the About box's link shows the
// address (and subject) as text to select, in the user's language.
class WebLinksFallback : public test::MainFormFixture {};

TEST_F(WebLinksFallback, ShowsTheAddressWhenNothingOpensIt) {
  MakeTemplates();
  // The stored language is German, which the Betreff: check below confirms.
  StoreSettings(false, kDefaultPdfPreset, "German");
  auto form = StartForm();
  ASSERT_EQ(Localizer().GetString("WebLinks", "Subject"), "Betreff:");

  std::vector<QString> shown;
  // Every message box must let the user select its text; its text is kept for the comparison at
  // the end.
  const test::ModalScript::Step note = [&](QWidget& w) {
    auto* box = qobject_cast<QMessageBox*>(&w);
    if (box == nullptr) return test::Press(QMessageBox::Ok)(w);  // fails the test
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    shown.push_back(box->text());
    test::SaveShot(*box, "weblink-box.png");
    box->accept();
  };
  // Seven boxes answer the three mail items, the homepage and the cover-search actions, in that
  // order; then come the About dialog and the box its link opens.
  std::vector<test::ModalScript::Step> steps(7, note);
  steps.push_back([](QWidget& about) {
    // The click opens a box of its own: answered by the script's next step.
    QTimer::singleShot(0, &about, [&about] {
      QTest::mouseClick(&test::Child<QLabel>(about, "txtOfficialSiteURL"), Qt::LeftButton);
      static_cast<QDialog&>(about).accept();
    });
  });
  steps.push_back(note);
  test::ModalScript script(steps);
  for (const char* item : {"miHelpContactSupport", "miHelpSuggestFeature", "miHelpReportBug", "miHelpHomepage"})
    Trigger(*form, item);
  for (QAction* search : form->findChild<QMenu*>("miHelpCoverSeach")->actions()) search->trigger();
  Trigger(*form, "miHelpAbout");
  // Nine answers: eight boxes plus the About dialog.
  EXPECT_EQ(script.Answered(), 9);

  // The mail fallback reads: the message, a blank line, the address, then a Betreff: line holding
  // the product name and the subject from the Mail section.
  const QString mail = Localizer().Text("WebLinks", "NoMailProgram") + "\n\n" + version::SupportEmail +
                       "\nBetreff: " + QString::fromStdString(VersionInfo().ProductName) + " ";
  const QString browser = Localizer().Text("WebLinks", "NoBrowser") + "\n\n";
  std::vector<QString> expected;
  for (const char* subject : {"ContactSupportSubject", "SuggestFeatureSubject", "ReportBugSubject"})
    expected.push_back(mail + Localizer().Text("Mail", subject));
  expected.push_back(browser + version::HomepageUrl);
  for (const TCoverSearchSite& site : kCoverSearchSites) expected.push_back(browser + site.Url);
  // The About box's link shows the homepage again.
  expected.push_back(browser + version::HomepageUrl);
  ASSERT_EQ(shown, expected);
  // Index 3 is the homepage box, so this checks the German wording itself.
  EXPECT_TRUE(shown[3].startsWith("Es konnte kein Webbrowser")) << shown[3].toStdString();
  EXPECT_TRUE(Errors.empty());
}

}  // namespace
}  // namespace kdl
