// What the main window tells the user beside the label: the cursor's place
// in the status bar and the advice when the label does not fit the paper.
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "MainFormTesting.h"

namespace kdl::test {
namespace {

class MainFormNoticesTest : public MainFormFixture {};

// The cursor's place follows the language at once and goes when the mouse
// leaves the view.
TEST_F(MainFormNoticesTest, CursorPlaceFollowsLanguageAndLeavesWithTheMouse) {
  auto form = FormWithProject(0);
  QWidget* view = form->Document().viewport();
  QTest::mouseMove(view, QPoint(100, 60));
  const QString english = form->StatusText(1);
  ASSERT_TRUE(english.startsWith(" Cursor: x =")) << english.toStdString();

  // The options dialog may take the mouse from the view: then the place
  // is gone; it never stays English.
  ChooseLanguage(*form, "German");
  const QString german = QString(english).replace("Cursor", "Zeiger");
  const QString after = form->StatusText(1);
  EXPECT_TRUE(after.isEmpty() || after == german) << after.toStdString();
  QTest::mouseMove(view, QPoint(100, 61));
  EXPECT_TRUE(form->StatusText(1).startsWith(" Zeiger: x =")) << form->StatusText(1).toStdString();

  QTest::mouseMove(form->statusBar(), QPoint(5, 5));
  EXPECT_EQ(form->StatusText(1).toStdString(), "");
  EXPECT_TRUE(Errors.empty());
}

// A DVD on A4 portrait prints only on the paper turned, on A5 only on a
// larger one: the warning's advice names both, in every language; turned,
// the label fits and nothing is said.
TEST_F(MainFormNoticesTest, SmallPaperAdviceIsTrueTurnedOrLarger) {
  const struct {
    const char* Language;
    QStringList Remedies;
  } advice[] = {{"English", {"turn the paper", "larger paper size"}},
                {"German", {"Drehen", "größeres Papierformat"}}};
  auto form = FormWithProject(3);
  const auto print = [&](QPageSize::PageSizeId paper, QPageLayout::Orientation turn, ModalScript::Step answer) {
    CurrentPrinter().setPageLayout(
        QPageLayout(QPageSize(paper), turn, QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter));
    ModalScript script({std::move(answer)});
    QTest::mouseClick(&Child<QPushButton>(*form, "btnPrint"), Qt::LeftButton);
    EXPECT_EQ(script.Answered(), 1);
  };
  for (const auto& [language, remedies] : advice) {
    ChooseLanguage(*form, language);
    for (const QPageSize::PageSizeId paper : {QPageSize::A4, QPageSize::A5}) {
      QString warning;
      print(paper, QPageLayout::Portrait, [&](QWidget& w) {
        if (auto* box = qobject_cast<QMessageBox*>(&w)) warning = box->text();
        SaveShot(w, "paper-advice.png");
        Press(QMessageBox::Cancel)(w);
      });
      EXPECT_TRUE(warning.startsWith(Localizer().Text("Messages", "SmallPaperSize"))) << warning.toStdString();
      for (const QString& remedy : remedies) EXPECT_TRUE(warning.contains(remedy)) << warning.toStdString();
    }
    // Following the first advice: A4 turned takes the label without a word.
    print(QPageSize::A4, QPageLayout::Landscape, [](QWidget& w) {
      EXPECT_EQ(qobject_cast<QMessageBox*>(&w), nullptr) << "no warning on A4 landscape";
      static_cast<QDialog&>(w).reject();
    });
  }
  EXPECT_TRUE(Errors.empty());
}

// Qt's page set-up draws its sample page in a font a quarter of the
// dialog's point size: the program's pixel-sized font must not make that
// negative ("QFont::setPointSizeF: Point size <= 0" on the console).
std::vector<std::string> qtWarnings;
void RecordWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
  qtWarnings.push_back(message.toStdString());
}

TEST_F(MainFormNoticesTest, PrinterSetupSetsNoNegativeFontSize) {
  auto form = FormWithProject(0);
  qtWarnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
  ModalScript script({[](QWidget& w) {
    w.grab().save(QString::fromStdString(::testing::TempDir() + "printer-setup.png"));  // paints the sample
    Reject()(w);
  }});
  QTest::mouseClick(&Child<QPushButton>(*form, "btnPrinterSetup"), Qt::LeftButton);
  qInstallMessageHandler(previous);
  EXPECT_EQ(script.Answered(), 1);
  for (const std::string& message : qtWarnings) EXPECT_EQ(message.find("Point size"), std::string::npos) << message;
}

}  // namespace
}  // namespace kdl::test
