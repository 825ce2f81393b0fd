/*
 * Shows a guide of numbered HTML steps and the pictures they link to. SelectStep is the hub: the
 * constructor, the Previous and Next buttons and a finished translation go through it, and it sets
 * the buttons, finds the page file and loads it. The browser does not open links by itself but
 * hands the href to FollowLink, which chooses between picture window, desktop, anchor and another
 * page. Picture links start from the folder of FFilePath, page links from the page on show.
 */
#include "app/navigator/guide/FirstStepsFM.h"

#include "app/settings/LocalFiles.h"
#include "app/settings/ProgramSettings.h"
#include "copyengine/ui/FormParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/language/HelpLauncher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Matched without regard to case; FollowLink also cuts its length off the href.
const QString kLinkScheme = QStringLiteral("Steadfile://");
// The built-in pages.
const QString kBuiltInPages = QStringLiteral(":/FirstSteps");

// A language folder named by the language file is one plain folder name.
bool IsPlainName(const QString& AName) {
  // Keeps the translated name from leading out of the FirstSteps folder: ".." is refused outright
  // and "../x" for its slash.
  return !AName.isEmpty() && AName != QLatin1String(".") && AName != QLatin1String("..") &&
         !AName.contains(QLatin1Char('/')) && !AName.contains(QChar(0));
}

QUrl PageUrl(const QString& APath) {
  // A resource path needs its scheme in front: ":/FirstSteps" becomes "qrc:/FirstSteps".
  if (APath.startsWith(QLatin1String(":/"))) return QUrl(QStringLiteral("qrc") + APath);
  return QUrl::fromLocalFile(APath);
}

bool PageExists(const QString& APath) {
  if (APath.isEmpty()) return false;
  // Resource paths exist only inside Qt, so QFile answers for them.
  if (APath.startsWith(QLatin1String(":/"))) return QFile::exists(APath);
  return SFIsFileAt(APath);
}

}  // namespace

// ---------------------------------------------------------------- picture window

TfmShowImage::TfmShowImage(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmShowImage"));
  setWindowTitle(QStringLiteral("Show image - Steadfile"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The window frees itself on closing, so FollowLink keeps no pointer to it.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(557, 374);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setAlignment(Qt::AlignCenter);
  Image->setBackgroundRole(QPalette::Base);
  Image->setAutoFillBackground(true);
  layout->addWidget(Image);
}

// The picture is read before anything changes, so a failed read throws while the window is still
// hidden and the caller has to delete it.
void TfmShowImage::ShowImage(const QString& AFileName, const QString& ACaption) {
  QImageReader reader(AFileName);
  const QImage picture = reader.read();
  if (picture.isNull())
    throw Exception(QStringLiteral("Cannot show the picture %1: %2").arg(AFileName, reader.errorString()));
  Image->setPixmap(QPixmap::fromImage(picture));
  // Leaves 16 pixels on each side: a 400 by 300 picture gets a 432 by 332 window.
  resize(picture.width() + 32, picture.height() + 32);
  setWindowTitle(ACaption + TranslateText(QStringLiteral("USFShowImageFM_Steadfile"), QStringLiteral(" - Steadfile")));
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->geometry();
    QPoint at = pos();
    if (at.y() + height() > area.height()) at.setY(0);
    if (at.x() + width() > area.width()) at.setX(0);
    move(at);
  }
  show();
}

// ---------------------------------------------------------------- browser

TSFGuideBrowser::TSFGuideBrowser(QWidget* AParent) : QTextBrowser(AParent) {
  // With this off, QTextBrowser only emits anchorClicked and does not try to load the target,
  // which it could not do for the picture scheme.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& AUrl) {
    // Three sources in order: the href under the mouse at release, the one at the text cursor for
    // a link opened by key, and the signal's own URL when both are empty.
    QString href = FPressedHref;
    if (href.isEmpty()) href = textCursor().charFormat().anchorHref();
    if (href.isEmpty()) href = AUrl.toString();
    emit LinkFollowed(href);
  });
}

// The base call emits anchorClicked, so the href must be stored before it. Clearing it afterwards
// keeps a later link opened by key from reusing it.
void TSFGuideBrowser::mouseReleaseEvent(QMouseEvent* AEvent) {
  FPressedHref = anchorAt(AEvent->position().toPoint());
  QTextBrowser::mouseReleaseEvent(AEvent);
  FPressedHref.clear();
}

void TSFGuideBrowser::keyPressEvent(QKeyEvent* AEvent) {
  FPressedHref.clear();
  QTextBrowser::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------- guide

TfmFirstSteps::TfmFirstSteps(QWidget* AOwner)
    : QDialog(AOwner), FOpenUrl([](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); }) {
  setObjectName(QStringLiteral("fmFirstSteps"));
  setWindowTitle(QStringLiteral("First Steps - Steadfile"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(702, 449);
  setMinimumSize(600, 300);
  auto* root = new QVBoxLayout(this);
  LabelCaption = SFNewLabel(this, "LabelCaption", QStringLiteral("..."));
  QFont bold = LabelCaption->font();
  bold.setBold(true);
  LabelCaption->setFont(bold);
  root->addWidget(LabelCaption);
  WebBrowser = new TSFGuideBrowser(this);
  WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
  root->addWidget(WebBrowser, 1);

  auto* bottom = new QHBoxLayout;
  auto button = [this](const char* AName, const QString& ACaption) {
    auto* b = new QPushButton(ACaption, this);
    b->setObjectName(QLatin1String(AName));
    // Keeps Enter in the dialog from pressing one of these buttons by way of auto-default.
    b->setAutoDefault(false);
    return b;
  };
  sbHelp = button("sbHelp", QStringLiteral("&Help"));
  labSelectLanguage = SFNewLink(this, "labSelectLanguage", QStringLiteral("Select &language"));
  sbLeft = button("sbLeft", QStringLiteral("&Previous"));
  sbRight = button("sbRight", QStringLiteral("&Next"));
  sbFinish = button("sbFinish", QStringLiteral("&Finish"));
  sbCancel = button("sbCancel", QStringLiteral("Cancel"));
  bottom->addWidget(sbHelp);
  bottom->addWidget(labSelectLanguage);
  bottom->addStretch();
  bottom->addWidget(sbLeft);
  // Finish sits right after Next, so it takes Next's place on the last step.
  bottom->addWidget(sbRight);
  bottom->addWidget(sbFinish);
  bottom->addWidget(sbCancel);
  root->addLayout(bottom);

  connect(sbLeft, &QPushButton::clicked, this, [this] {
    if (FCurrentStep > 1) SelectStep(FCurrentStep - 1);
  });
  connect(sbRight, &QPushButton::clicked, this, [this] {
    if (FCurrentStep < kStepCount) SelectStep(FCurrentStep + 1);
  });
  connect(sbFinish, &QPushButton::clicked, this, &QDialog::accept);
  connect(sbCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(sbHelp, &QPushButton::clicked, this, [] {
    if (auto help = HTMLHelpObject()) help->ShowTopic(0, QStringLiteral("last_changes.html"));
  });
  connect(labSelectLanguage, &QPushButton::clicked, this, [this] {
    // The main window's language action translates every open form, this one too.
    QWidget* top = parentWidget() ? parentWidget()->window() : nullptr;
    // Without an owner, or without an action of that name in its window, the click does nothing.
    if (auto* action = top ? top->findChild<QAction*>(QStringLiteral("acInterfaceLanguage")) : nullptr)
      action->trigger();
  });
  // Tied to the source and not to the step, so the caption also follows a link from one page to
  // another.
  connect(WebBrowser, &QTextBrowser::sourceChanged, this, [this] { DocumentComplete(); });
  connect(WebBrowser, &TSFGuideBrowser::LinkFollowed, this, [this](const QString& AHref) {
    // The exception has to end here: Qt does not support one that leaves a slot and passes through
    // its event loop.
    try {
      FollowLink(AHref);
    } catch (const Exception& e) {
      TraceLine(QStringLiteral("[Error]: ") + e.Message());
      QMessageBox::warning(this, windowTitle(), e.Message());
    }
  });

  TranslateForm(this);
  // Comes last because it uses the buttons and the browser, and the connection above then fills
  // the caption.
  SelectStep(1);
}

// Each step is looked up on its own, the data folder before the built-in copy. For "eng" and step
// 2 that is FirstSteps/eng/Step2.htm in the data folder, then :/FirstSteps/eng/Step2.htm. If
// neither exists the data folder's path is returned, so callers must still test it.
QString TfmFirstSteps::StepFilePath(int AStepNo) {
  const QString language =
      TranslateText(QStringLiteral("USFFirstStepsFM_StepsSubDirectory"), QStringLiteral("eng"));
  const QString relative = QStringLiteral("FirstSteps/%1/Step%2.htm").arg(language).arg(AStepNo);
  // A folder name that is no plain name finds no page.
  if (!IsPlainName(language)) return QString();
  const QString installed = SFDataFolder() + QLatin1Char('/') + relative;
  if (PageExists(installed)) return installed;
  const QString builtIn = kBuiltInPages + QStringLiteral("/%1/Step%2.htm").arg(language).arg(AStepNo);
  return PageExists(builtIn) ? builtIn : installed;
}

void TfmFirstSteps::SelectStep(int AStepNo) {
  // Out-of-range numbers are pulled in: 0 gives step 1 and 9 gives step 4.
  FCurrentStep = std::clamp(AStepNo, 1, kStepCount);
  const bool last = FCurrentStep == kStepCount;
  sbRight->setVisible(!last);
  sbFinish->setVisible(last);
  sbLeft->setEnabled(FCurrentStep > 1);
  FFilePath = StepFilePath(FCurrentStep);
  // A missing page leaves the browser on the page it shows.
  if (PageExists(FFilePath)) LoadFile(FFilePath);
}

void TfmFirstSteps::LoadFile(const QString& APath) {
  TraceLine(QStringLiteral("TfmFirstSteps.LoadFile ") + APath);
  WebBrowser->setSource(PageUrl(APath));
}

void TfmFirstSteps::DocumentComplete() { LabelCaption->setText(WebBrowser->documentTitle()); }

void TfmFirstSteps::FollowLink(const QString& AHref) {
  TraceLine(QStringLiteral("TfmFirstSteps.FollowLink ") + AHref);
  if (AHref.startsWith(kLinkScheme, Qt::CaseInsensitive)) {
    const QString folder = QFileInfo(FFilePath).path() + QLatin1Char('/');
    const QString target = folder + AHref.mid(kLinkScheme.size());
    // The last '#' starts the caption, so a file name may contain one, while a caption has to
    // write it as %23.
    const qsizetype hash = target.lastIndexOf(QLatin1Char('#'));
    if (hash < 0) throw Exception(QStringLiteral("The picture link %1 has no caption").arg(AHref));
    QString file = target.left(hash);
    // "a.png/#Title" names a.png as well.
    if (file.endsWith(QLatin1Char('/'))) file.chop(1);
    const QString caption = QUrl::fromPercentEncoding(target.mid(hash + 1).toUtf8());
    auto* viewer = new TfmShowImage(this);
    try {
      viewer->ShowImage(file, caption);
    } catch (...) {
      // A viewer that was never shown is never closed either, so it would stay until the guide
      // itself is destroyed.
      delete viewer;
      throw;
    }
    return;
  }
  if (AHref.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      AHref.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    // An empty function is allowed and makes web links do nothing.
    if (FOpenUrl) FOpenUrl(QUrl(AHref));
    return;
  }
  if (AHref.startsWith(QLatin1Char('#'))) {
    WebBrowser->scrollToAnchor(AHref.mid(1));
    return;
  }
  // "Step3.htm" on /d/eng/Step2.htm resolves to /d/eng/Step3.htm. FCurrentStep does not move with
  // it, so Previous and Next still count from the step selected last.
  const QUrl next = WebBrowser->source().resolved(QUrl(AHref));
  // Only pages of the guide's own kind open inside it; other schemes have no page here.
  if (next.scheme() == QLatin1String("qrc") || next.isLocalFile()) WebBrowser->setSource(next);
}
