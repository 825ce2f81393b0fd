/*
 * Builds, sizes and runs a modal message box, and opens help pages on the desktop. The constructor
 * makes every image and button once, translates them and notes the width of the full button row.
 * Prepare then hides what a call does not want and computes a fixed size from the rest, so it has
 * to run before exec. ShowMessageDlg drives these steps and returns the code that the pressed
 * button handed to done. The help link and owner window travel as attributes on the Help button,
 * written by ShowMessageDlg and read by HelpClick.
 */
#include "foundation/forms/MessageDialog.h"

#include "foundation/core/ClassesHooks.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/language/LangTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The row's layout and the width sums must agree on these. Each button counts as its width + 4 +
// 4, and the layout spends the same: two buttons of 61 take 4 + 61 + 8 + 61 + 4 = 138 = 2 * 69.
constexpr int kButtonMarginLeft = 4;
constexpr int kButtonMarginRight = 4;
constexpr int kButtonMarginTopBottom = 2;

QWidget* NewPanel(QWidget* parent, const char* name) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QString::fromLatin1(name));
  return panel;
}

QLabel* NewImage(QWidget* parent, const char* name, QStyle::StandardPixmap icon, int top) {
  auto* image = new QLabel(parent);
  image->setObjectName(QString::fromLatin1(name));
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(parent->style()->standardIcon(icon).pixmap(48, 48));
  // Set by hand and not by a layout, because Prepare moves the images and derives the panel width
  // and form height from their position and size.
  image->setGeometry(20, top, 55, 50);
  return image;
}

}  // namespace

TfmMessageDlg::TfmMessageDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmMessageDlg"));
  setWindowTitle(QStringLiteral("Message"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(769, 210);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  FPanelMessage = NewPanel(this, "PanelMessage");
  root->addWidget(FPanelMessage, 1);
  auto* message = new QHBoxLayout(FPanelMessage);
  message->setContentsMargins(0, 0, 0, 0);
  message->setSpacing(0);
  // The images keep fixed positions, as the language files give them.
  FPanelImages = NewPanel(FPanelMessage, "PanelImages");
  FPanelImages->setFixedWidth(97);
  FPanelCenter = NewPanel(FPanelMessage, "PanelCenter");
  FPanelRight = NewPanel(FPanelMessage, "PanelRight");
  FPanelRight->setFixedWidth(39);
  message->addWidget(FPanelImages);
  message->addWidget(FPanelCenter, 1);
  message->addWidget(FPanelRight);

  FImageInfo = NewImage(FPanelImages, "ImageInfo", QStyle::SP_MessageBoxInformation, 13);
  FImageExclamation = NewImage(FPanelImages, "ImageExclamation", QStyle::SP_MessageBoxWarning, 66);
  FImageQuestion = NewImage(FPanelImages, "ImageQuestion", QStyle::SP_MessageBoxQuestion, 118);

  auto* center = new QVBoxLayout(FPanelCenter);
  center->setContentsMargins(2, 2, 2, 2);
  FLabelCaption = new QLabel(FPanelCenter);
  FLabelCaption->setObjectName(QStringLiteral("LabelCaption"));
  FLabelCaption->setAlignment(Qt::AlignCenter);
  FLabelCaption->setWordWrap(true);
  FLabelCaption->setTextFormat(Qt::PlainText);
  center->addWidget(FLabelCaption);

  FPanelBottom = NewPanel(this, "PanelBottom");
  FPanelBottom->setFixedHeight(35);
  root->addWidget(FPanelBottom);
  auto* bottom = new QHBoxLayout(FPanelBottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  FPanelButtons = NewPanel(FPanelBottom, "PanelButtons");
  FPanelButtons->setFixedHeight(28);
  // Centred by the stretches on both sides.
  bottom->addStretch(1);
  bottom->addWidget(FPanelButtons, 0, Qt::AlignTop);
  bottom->addStretch(1);
  auto* row = new QHBoxLayout(FPanelButtons);
  row->setContentsMargins(kButtonMarginLeft, kButtonMarginTopBottom, kButtonMarginRight,
                          kButtonMarginTopBottom);
  row->setSpacing(kButtonMarginLeft + kButtonMarginRight);

  struct Def {
    TMsgDlgBtn Button;
    const char* Name;
    const char* Caption;
    int Width;
    TModalResult Result;
  };
  // The order here is the order of the buttons from left to right. Help's mrNone is never
  // returned, as its click does not call done.
  static const Def defs[] = {
      {mbYes, "sbYes", "Yes", 61, mrYes},
      {mbNo, "sbNo", "No", 61, mrNo},
      {mbOK, "sbOk", "OK", 61, mrOk},
      {mbCancel, "sbCancel", "Cancel", 61, mrCancel},
      {mbAbort, "sbAbort", "Abort", 61, mrAbort},
      {mbIgnore, "sbIgnore", "Ignore", 61, mrIgnore},
      {mbAll, "sbAll", "All", 61, mrAll},
      {mbNoToAll, "sbNoToAll", "No to all", 60, mrNoToAll},
      {mbYesToAll, "sbYesToAll", "Yes to all", 61, mrYesToAll},
      {mbHelp, "sbHelp", "Help", 61, mrNone},
      {mbRetry, "sbRetry", "Retry", 61, mrRetry},
  };
  for (const Def& def : defs) {
    auto* button = new QToolButton(FPanelButtons);
    button->setObjectName(QString::fromLatin1(def.Name));
    button->setText(QString::fromLatin1(def.Caption));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFixedSize(def.Width, 28 - 2 * kButtonMarginTopBottom);
    row->addWidget(button);
    if (def.Button == mbHelp) {
      // Help shows the page and leaves the box open.
      connect(button, &QToolButton::clicked, this, [this] { HelpClick(); });
    } else {
      // done closes the box and its argument becomes the value of exec, so pressing Yes reaches
      // the caller as mrYes.
      const TModalResult result = def.Result;
      connect(button, &QToolButton::clicked, this, [this, result] { done(result); });
    }
    FButtons.push_back({def.Button, button});
  }

  // A broken language file must not keep the box from showing its message.
  try {
    TranslateForm(this);
  } catch (const std::exception& e) {
    TraceException(e);
  }
  // With the widths of the table this is 10 * 69 + 68 = 758. Prepare subtracts the hidden buttons
  // from it, so it must use the same sum per button.
  FInitialPanelButtonsWidth = 0;
  for (const TButtonDef& def : FButtons)
    FInitialPanelButtonsWidth += def.Widget->width() + kButtonMarginLeft + kButtonMarginRight;
}

// Warnings and errors share one image. A type without an image gives null, which Prepare takes as
// "hide all three".
QLabel* TfmMessageDlg::Image(TMsgDlgType dlgType) const {
  switch (dlgType) {
    case TMsgDlgType::mtWarning:
    case TMsgDlgType::mtError:
      return FImageExclamation;
    case TMsgDlgType::mtInformation:
      return FImageInfo;
    case TMsgDlgType::mtConfirmation:
      return FImageQuestion;
    default:
      return nullptr;
  }
}

// Compares for equality, so it takes a single button and not a set; null when no entry matches.
QToolButton* TfmMessageDlg::Button(TMsgDlgBtn button) const {
  for (const TButtonDef& def : FButtons)
    if (def.Button == button) return def.Widget;
  return nullptr;
}

void TfmMessageDlg::Prepare(QWidget* /*parentWindow*/, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                            const QString& text, const QString& caption, const QString& /*helpPage*/) {
  QLabel* shown = Image(dlgType);
  for (QLabel* image : {FImageInfo, FImageExclamation, FImageQuestion}) image->setVisible(image == shown);
  // The images are created one below the other, at 13, 66 and 118. The shown one has to sit at the
  // first one's height, because the form height below counts only a single image.
  FImageExclamation->move(FImageExclamation->x(), FImageInfo->y());
  FImageQuestion->move(FImageQuestion->x(), FImageInfo->y());
  // The left margin is repeated on the right, 2 * 20 + 55 = 95, which centres the image. Without
  // an image the panel is as wide as the right one, so the text stays in the middle.
  FPanelImages->setFixedWidth(shown ? 2 * shown->x() + shown->width() : FPanelRight->width());

  // Yes and No alone leave 758 - 8 * 69 - 68 = 138.
  int w = FInitialPanelButtonsWidth;
  for (const TButtonDef& def : FButtons) {
    const bool wanted = (buttons & def.Button) != 0;
    def.Widget->setVisible(wanted);
    if (!wanted) w -= def.Widget->width() + kButtonMarginLeft + kButtonMarginRight;
  }
  FPanelButtons->setFixedWidth(std::max(w, 0));

  setWindowTitle(caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption);
  FLabelCaption->setText(text);

  const int sides = FPanelImages->width() + FPanelRight->width();
  // Leaves the text at least 200 beside the side panels, or more when the buttons need it: with an
  // image, 95 + 39 + 200 = 334 against a row of 138 gives 334.
  int formWidth = std::max(sides + 200, w);
  const QFontMetrics metrics = FLabelCaption->fontMetrics();
  const int textHeight = metrics.height();
  int lineCount = 1;
  // "\r\n" stands first so that it counts as one break: "a\r\nb" splits into two lines, not three.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
    const QStringList lines = text.split(lineBreak);
    FLabelCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // A widest line of 300 between sides of 134 gives 444. The 10 covers the centre layout's
    // margins of 2 on each side, with a little to spare.
    if (w < widest) formWidth = sides + widest + 10;
    lineCount = static_cast<int>(lines.size());
  } else {
    FLabelCaption->setAlignment(Qt::AlignCenter);
    // The lines the label wraps the text into across the centre panel.
    const int centerWidth = std::max(1, formWidth - sides - 4);
    // The 4 taken off above is the centre layout's left and right margin. The huge height leaves
    // the width as the only limit, so the result is as tall as the wrapped text.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, centerWidth, 1 << 20), Qt::TextWordWrap, text);
    // Rounded up, so a height of 35 with lines of 16 counts as 3. An empty text still counts as
    // one line.
    lineCount = std::max(1, static_cast<int>(std::ceil(bounds.height() / static_cast<double>(textHeight))));
  }
  // One line of text more than needed serves as spacing. A single line of height 16 gives 16 * 2 +
  // 35 + 50 + 2 * 13 = 143.
  const int formHeight =
      textHeight * (lineCount + 1) + FPanelBottom->height() + FImageInfo->height() + 2 * FImageInfo->y();
  setFixedSize(formWidth, formHeight);
}

// Qt routes Escape here as well. The base method would end with QDialog::Rejected, which is not
// one of the button results callers compare with.
void TfmMessageDlg::reject() {
  done(mrCancel);
}

void TfmMessageDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
}

void TfmMessageDlg::HelpClick() {
  QToolButton* help = Button(mbHelp);
  const uint32_t parentWindow = TCardinalAttr::Get(help, QStringLiteral("AttrWinHandle"))->Value();
  const QByteArray link = TStringAttr::Get(help, QStringLiteral("AttrHelpLink"))->Value();
  // Holding the shared pointer keeps the help object alive through ShowTopic, even if it is
  // replaced meanwhile.
  const std::shared_ptr<THTMLHelp> helpObject = HTMLHelpObject();
  if (link.isEmpty() || !helpObject) return;
  // A slot: nothing may escape into the event loop.
  try {
    helpObject->ShowTopic(parentWindow, QString::fromUtf8(link));
  } catch (const std::exception& e) {
    TraceException(e);
  }
}

TModalResult ShowMessageDlg(QWidget* parent, TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& text,
                            const QString& caption, const QString& helpPage) {
  Assert(QThread::currentThread() == QCoreApplication::instance()->thread(),
         QStringLiteral("The message box is shown on the main thread only"));
  // Work nobody watches never waits on a box: the text goes to the log and the answer is
  // that of a box closed without a choice.
  if (TUnattendedScope::Active()) {
    TraceLine(QStringLiteral("[Message]: ") + (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text));
    return mrCancel;
  }
  // An empty set means OK alone, also when Help is added: a box needs a button
  // that closes it.
  TMsgDlgButtons shown = buttons == 0 ? TMsgDlgButtons(mbOK) : buttons;
  if (!helpPage.isEmpty()) shown |= mbHelp;
  QWidget* owner = parent ? parent : QApplication::activeWindow();

  // The parent may destroy the box while exec runs its event loop. The QPointer then turns null,
  // and the delete at the end does nothing instead of deleting twice.
  QPointer<TfmMessageDlg> dialog = new TfmMessageDlg(owner);
  dialog->Prepare(owner, dlgType, shown, text, caption, helpPage);
  if (!caption.isEmpty()) dialog->setWindowTitle(caption);
  QToolButton* ok = dialog->Button(mbOK);
  // Tests the caller's set and not the completed one, so a caller who asks for mbOK keeps the "OK"
  // caption. isHidden is used because isVisible is false for every button until the dialog itself
  // is shown.
  if (buttons == 0 && !ok->isHidden())
    ok->setText(
        LocaleData()->TranslateString(QStringLiteral("UMessageDialogFM_Close"), QStringLiteral("Close")));
  QToolButton* help = dialog->Button(mbHelp);
  if (!help->isHidden()) {
    TCardinalAttr::Get(help, QStringLiteral("AttrWinHandle"))
        ->SetValue(owner ? static_cast<uint32_t>(owner->window()->internalWinId()) : 0);
    TStringAttr::Get(help, QStringLiteral("AttrHelpLink"))->SetValue(helpPage.toUtf8());
  }
  const TModalResult result = dialog->exec();
  delete dialog.data();  // the owner may have gone while the box was open
  return result;
}

TModalResult ShowMessageDlgFM(QWidget* parent, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                              const QString& text, const QString& caption, const QString& helpPage) {
  return ShowMessageDlg(parent, dlgType, buttons, text, caption, helpPage);
}

void TDesktopHelpLauncher::OpenHelpPage(const QString& address) {
  // A '#' after the last '/' starts an anchor in the page, not part of the file name.
  const qsizetype slash = address.lastIndexOf(QLatin1Char('/'));
  // "/help/c#/page.html#top" gives the path "/help/c#/page.html" and the anchor "top". Without a
  // slash the search starts at the first character.
  const qsizetype hash = address.indexOf(QLatin1Char('#'), slash + 1);
  const QString path = hash < 0 ? address : address.left(hash);
  // fromLocalFile treats a '#' in the path as part of a name, so the anchor has to be set
  // separately.
  QUrl url = QUrl::fromLocalFile(QFile::decodeName(PathCodec::Encode(path)));
  if (hash >= 0) url.setFragment(address.mid(hash + 1));
  if (!QDesktopServices::openUrl(url)) TraceLine(QStringLiteral("Cannot open help page ") + address);
}
