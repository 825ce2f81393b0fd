/*
 * Checks that a form takes on the texts, sizes and states of a loaded language and gets its design
 * back when the default locale returns. The first test builds a sample dialog, loads a locale into
 * the global manager, runs TranslateForm twice, then loads the default locale and translates once
 * more. The other two tests go below that level and read or write properties by name through
 * ComponentAccess(). The locale manager is shared by the whole process, so the fixture puts the
 * default locale back after each test.
 */
#include "foundation/forms/FormTranslator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A form the sample language file translates; its object names are the file's.
class TfmTranslateSample : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // Builds the design state that the neutral half of the test compares against, so a changed text
  // or size here must be changed there too. The tab widget is not kept in a field; Tabs() finds it
  // again by its object name "Pages".
  TfmTranslateSample() {
    setObjectName(QStringLiteral("fmTranslateSample"));
    setWindowTitle(QStringLiteral("Sample form"));
    resize(300, 200);
    LabelName = new QLabel(QStringLiteral("Name"), this);
    LabelName->setObjectName(QStringLiteral("LabelName"));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(100, 150, 75, 25);
    cbMode = new QComboBox(this);
    cbMode->setObjectName(QStringLiteral("cbMode"));
    // The item data 1 and 2 differ from the row numbers, so the test can tell whether new item
    // texts leave the data of a row alone.
    cbMode->addItem(QStringLiteral("Fast"), 1);
    cbMode->addItem(QStringLiteral("Thorough"), 2);
    // Selects the second row because a selection lost by refilling the box would fall back to
    // another row and be noticed.
    cbMode->setCurrentIndex(1);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("Pages"));
    // Made without a parent; addTab() below hands the page to the tab widget, which then owns it.
    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    pages->addTab(tsGeneral, QStringLiteral("General"));
    gbOptions = new QGroupBox(QStringLiteral("Options"), tsGeneral);
    gbOptions->setObjectName(QStringLiteral("gbOptions"));
    chkFast = new QCheckBox(QStringLiteral("Copy fast"), gbOptions);
    chkFast->setObjectName(QStringLiteral("chkFast"));
    mnuFile = new QMenu(QStringLiteral("File"), this);
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    actOpen = new QAction(QStringLiteral("Open"), nullptr);  // owned by nobody but the menu's list
    actOpen->setObjectName(QStringLiteral("actOpen"));
    mnuFile->addAction(actOpen);
    memoNotes = new QPlainTextEdit(QStringLiteral("line one\nline two"), this);
    memoNotes->setObjectName(QStringLiteral("memoNotes"));
  }
  // QMenu::addAction(QAction*) does not take ownership, so the action is deleted here. This runs
  // before the base class destroys the menu, and a dying action removes itself from the widgets
  // that list it.
  ~TfmTranslateSample() override { delete actOpen; }

  void BeforeTranslation() override { ++Before; }
  // Relies on the label and the button having their new texts already, so it must run after the
  // controls are translated. Called too early, Summary would still read "Name/OK" in German.
  void AfterTranslation() override {
    ++After;
    // A text built at run time from a translated one.
    Summary = LabelName->text() + QLatin1Char('/') + btnOk->text();
  }

  QLabel* LabelName;
  QPushButton* btnOk;
  QComboBox* cbMode;
  QWidget* tsGeneral;
  QGroupBox* gbOptions;
  QCheckBox* chkFast;
  QMenu* mnuFile;
  QAction* actOpen;
  QPlainTextEdit* memoNotes;
  int Before = 0;
  int After = 0;
  QString Summary;
};

namespace {

// SF_TEST_DATA must name the test data folder; when it is unset the path shrinks to one starting
// at "/lang".
QString DataFile() {
  return QString::fromLocal8Bit(qgetenv("SF_TEST_DATA")) +
         QStringLiteral("/lang/Steadfile.Language.Deutsch.xml");
}

QTabWidget* Tabs(TfmTranslateSample& form) {
  return form.findChild<QTabWidget*>(QStringLiteral("Pages"));
}

class FormTranslatorTest : public ::testing::Test {
 protected:
  // Runs even when an assertion has failed, so a test that stops halfway does not leave German
  // behind for the next one.
  void TearDown() override { LocaleManager().LoadDefaultLocale(); }
};

}  // namespace

TEST_F(FormTranslatorTest, SampleFormIsTranslatedAndRestoredToNeutral) {
  TfmTranslateSample form;
  LocaleManager().LoadLocale(DataFile());
  // Applying a language again changes nothing: relative sizes start from the design.
  for (int i = 0; i < 2; ++i) {
    TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), "Probeformular");
    EXPECT_EQ(form.width(), 320);
    EXPECT_EQ(form.LabelName->text(), "Name:");
    EXPECT_EQ(form.LabelName->toolTip(), "Ihr Name");
    EXPECT_EQ(form.btnOk->text(), "Gut");
    EXPECT_EQ(form.btnOk->width(), 95);
    // The language moves the button as well as widening it: x goes from 100 to 95 and the width
    // from 75 to 95. A second pass that started from the current size instead of the design would
    // drift away from these numbers.
    EXPECT_EQ(form.btnOk->x(), 95);
    EXPECT_EQ(form.cbMode->itemText(0), "Schnell");
    EXPECT_EQ(form.cbMode->itemText(1), QString::fromUtf8("Gründlich"));
    EXPECT_EQ(form.cbMode->itemData(1).toInt(), 2);
    EXPECT_EQ(form.cbMode->currentIndex(), 1);
    EXPECT_EQ(Tabs(form)->tabText(0), "Allgemein");
    EXPECT_EQ(form.gbOptions->title(), "Optionen");
    EXPECT_EQ(form.chkFast->text(), "Schnell kopieren");
    // The box is built unchecked, so the tick comes from the language; the neutral part below
    // expects it to be gone again.
    EXPECT_TRUE(form.chkFast->isChecked());
    EXPECT_EQ(form.mnuFile->title(), "Datei");
    EXPECT_EQ(form.actOpen->text(), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(form.actOpen->toolTip(), QString::fromUtf8("Eine Datei öffnen"));
    EXPECT_EQ(form.memoNotes->toPlainText(), "Zeile eins\nZeile zwei");
    EXPECT_EQ(form.Summary, "Name:/Gut");
  }

  LocaleManager().LoadDefaultLocale();
  TranslateForm(&form);
  EXPECT_EQ(form.windowTitle(), "Sample form");
  EXPECT_EQ(form.width(), 300);
  EXPECT_EQ(form.LabelName->text(), "Name");
  EXPECT_EQ(form.LabelName->toolTip(), "");
  EXPECT_EQ(form.btnOk->text(), "OK");
  EXPECT_EQ(form.btnOk->geometry(), QRect(100, 150, 75, 25));
  EXPECT_EQ(form.cbMode->itemText(0), "Fast");
  EXPECT_EQ(form.cbMode->itemText(1), "Thorough");
  EXPECT_EQ(Tabs(form)->tabText(0), "General");
  EXPECT_EQ(form.gbOptions->title(), "Options");
  EXPECT_EQ(form.chkFast->text(), "Copy fast");
  EXPECT_FALSE(form.chkFast->isChecked());
  EXPECT_EQ(form.mnuFile->title(), "File");
  EXPECT_EQ(form.actOpen->text(), "Open");
  EXPECT_EQ(form.memoNotes->toPlainText(), "line one\nline two");
  EXPECT_EQ(form.Summary, "Name/OK");
  // Each pass must call both hooks, so the two counters stay equal whatever the number of passes.
  EXPECT_EQ(form.Before, form.After);
}

// setFixedWidth() pins the minimum and maximum width to 61. A plain resize to 91 would be undone
// by the layout, so the write must move those limits as well, and adjustSize() makes the layout
// prove it.
TEST_F(FormTranslatorTest, LayoutFixedWidthsFollowTheLanguage) {
  QWidget form;
  form.setObjectName(QStringLiteral("x"));
  auto* layout = new QVBoxLayout(&form);
  auto* button = new QPushButton(QStringLiteral("b"), &form);
  button->setObjectName(QStringLiteral("btn"));
  button->setFixedWidth(61);
  layout->addWidget(button);
  InstallFormTranslator();
  const IComponentAccessPtr access = ComponentAccess();
  access->WriteProperty(button, QStringLiteral("Width"), 91);
  form.adjustSize();
  EXPECT_EQ(button->width(), 91);
  // Written as "Width" and read as "width": the case of the first letter must not matter.
  EXPECT_EQ(access->ReadProperty(button, QStringLiteral("width")).Value.toInt(), 91);
}

TEST_F(FormTranslatorTest, UnknownNamesReachQtPropertiesOrNothing) {
  InstallFormTranslator();
  const IComponentAccessPtr access = ComponentAccess();
  QLabel label;
  // "WordWrap" reaches Qt's own property wordWrap although the first letter differs in case.
  EXPECT_TRUE(access->ReadProperty(&label, QStringLiteral("WordWrap")).Found);
  EXPECT_FALSE(access->ReadProperty(&label, QStringLiteral("NoSuchProperty")).Found);
  // Caption is not a property of a plain edit-less widget inside a form.
  QWidget parent;
  auto* plain = new QWidget(&parent);
  EXPECT_FALSE(access->ReadProperty(plain, QStringLiteral("Caption")).Found);
}

#include "FormTranslatorTest.moc"
