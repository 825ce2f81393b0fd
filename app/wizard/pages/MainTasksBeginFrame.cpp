/*
 * Builds the wizard's opening page, where the user picks one of six tasks or loads saved task
 * settings. A static table supplies each task's texts, object names, source and target kinds and
 * index, and the constructor turns it into radio buttons with pictures. Whichever radio button is
 * checked is the page's whole state: the next page, the source and target kinds, the exported
 * value and the finishing step are worked out from it on demand. Checking a button, or importing,
 * asks the host to refresh its buttons, and clicking a picture also tries to move on. Two helper
 * widgets make captions wrap and the task list ask for its full height.
 */
#include "app/wizard/pages/MainTasksBeginFrame.h"

#include "app/wizard/window/MainTasksWizardFM.h"

#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/window/WizardPorts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/Pictures.h"
#include "foundation/options/XmlTools.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// One row per task. A row's position is the index shared by FRadio, FPicture and kTaskPictures and
// compared with kNavigator, so adding or moving a row means changing those together.
struct TTaskDef {
  // Object name of the radio button. Without its first two letters it is also the value written to
  // the task settings, so renaming it makes settings saved earlier select nothing.
  const char* Name;
  const char* Caption;
  const char* Description;
  // Object name of the picture button; the icon itself is looked up through kTaskPictures.
  const char* Picture;
  TSFSourceTargetType Source;
  TSFSourceTargetType Target;
  // What GetTaskIndex reports. It is not unique: the data-file copy and the navigator both carry
  // 0, so it can't serve to tell rows apart.
  int TaskIndex;
};

// Their component names are part of the task-file format ("Remoter" included).
const TTaskDef kTasks[TFrMainTasksBegin::kTaskCount] = {
    {"rbRecoverDamagedDataFiles", "Copy damaged &data files",
     "* Steadfile will read all possible data from the damaged files.", "bbCopyDamagedData", sttRemovable,
     sttMyComputer, 0},
    {"rbRecoverDamagedVideoFiles", "Copy damaged &video files",
     "* This option allows Steadfile to skip some data near damaged sectors. Entire recovering process will "
     "complete much more faster.",
     "bbCopyDamagedVideo", sttRemovable, sttMyComputer, 1},
    {"rbReplaceBadSectors", "Replace &bad sectors",
     "* Replace bad sectors in the damaged files from the second CD / DVD damaged in the other places.",
     "bbReplaceBad", sttMyComputer, sttMyComputer, 2},
    {"rbCopyFilesFromRemoterComputer", "Copy files from the &remote computer using unstable network connection",
     "* Does repertable read of the remote data.", "bbCopyFromNetwork", sttNetwork, sttMyComputer, 3},
    {"rbCopyFilesToRemoteComputer", "Copy files to the remote computer using unstable network &connection",
     "* Does repertable write of the remote data. Prevents asynchronious data writes.", "bbCopyToNetwork",
     sttMyComputer, sttNetwork, 4},
    {"rbFileNavigator", "Open files and folders &navigator",
     "* Dual pane file navigator is very good solution for complex file managment tasks.", "bbDualPane",
     sttDesktop, sttDesktop, 0},
};

// The program's own pictures, one per task in the order above: no theme names a task.
const char* const kTaskPictures[TFrMainTasksBegin::kTaskCount] = {
    "task-copy-data",         "task-copy-video",      "task-replace-bad",
    "task-copy-from-network", "task-copy-to-network", "task-navigator"};

// Export and import must build their key from this same word and the page's class name, or a saved
// task would not be found again.
const QString kCommandKey = QStringLiteral("Command");

// The task list asks for room for all six tasks at the width it gets: the wizard grows
// to its pages' minimum where the screen has room, and its page area scrolls where it
// has not, so the list shows whole at first view instead of behind a scroll bar of
// its own.
class TTaskListScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Raises the minimum height to what the content needs at the current viewport width, or at the
  // content's own minimum width if that is larger. The frame is counted twice, for top and bottom.
  // Until setWidget has been called there is no content and the plain scroll area hint stands.
  QSize minimumSizeHint() const override {
    QSize hint = QScrollArea::minimumSizeHint();
    if (const QWidget* content = widget()) {
      const int width = std::max(viewport()->width(), content->minimumSizeHint().width());
      const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
      hint.setHeight(std::max(hint.height(), height + 2 * frameWidth()));
    }
    return hint;
  }

 protected:
  // A change of height alone leaves the wrapping as it was, so the layout is asked to read the
  // hint again just when the width differs.
  void resizeEvent(QResizeEvent* AEvent) override {
    QScrollArea::resizeEvent(AEvent);
    // Wrapped descriptions need another height at another width.
    if (AEvent->size().width() != AEvent->oldSize().width()) updateGeometry();
  }
};

// A task's radio button whose caption wraps like its description, so that on a narrow
// screen neither is cut at the right: it asks for room for its indicator and its
// longest word, and for the height its caption takes at the width it gets.
class TTaskRadioButton : public QRadioButton {
 public:
  TTaskRadioButton(const QString& ACaption, QWidget* AParent) : QRadioButton(ACaption, AParent) {
    // A radio button neither shrinks below its one-line caption nor grows above one
    // line by default.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    policy.setVerticalPolicy(QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures the caption wrapped into the width left beside the indicator, in a rectangle so tall
  // that it never limits the result. The one-line size hint is the lower bound, so a short caption
  // still leaves room for the indicator. The text width is kept at 1 or more, because a very
  // narrow widget would otherwise give zero or less.
  int heightForWidth(int AWidth) const override {
    const int textWidth = std::max(1, AWidth - IndicatorWidth());
    const int textHeight = fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), kTextFlags, text()).height();
    return std::max(QRadioButton::sizeHint().height(), textHeight + 2);
  }
  // The narrowest width at which no word is cut. The & is removed before measuring because it
  // marks the shortcut letter and is not drawn: "&video" counts as "video".
  QSize minimumSizeHint() const override {
    int longest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      longest = std::max(longest, fontMetrics().horizontalAdvance(QString(word).remove(QLatin1Char('&'))));
    return QSize(IndicatorWidth() + longest, QRadioButton::minimumSizeHint().height());
  }

 protected:
  // The style would draw the caption on one line, so it is given the option with an empty text and
  // draws the button without it. The caption is then painted separately, wrapped, in the area to
  // the right of the indicator.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_RadioButton, option);
    const QRect area(IndicatorWidth(), 0, std::max(1, width() - IndicatorWidth()), height());
    painter.drawItemText(area, kTextFlags, palette(), isEnabled(), caption, QPalette::WindowText);
  }

 private:
  // Used for both measuring and painting. If the two differed, the height asked for would no
  // longer fit the lines drawn.
  static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
  // Indicator plus the style's gap before the label. It is asked from the current style each time,
  // so a change of style needs no update here.
  int IndicatorWidth() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, this) +
           style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, this);
  }
};
}  // namespace

// The static object is created on the first call and then stays at one address, which lets a page
// class be passed around by pointer, as NextFrameClass does.
const TMainTasksPageClass& TFrMainTasksBegin::PageClass() {
  static const TMainTasksPageClass pageClass{SF_PAGE_CLASS_NAME(TFrMainTasksBegin),
                                             [](QWidget* AOwner) -> QWidget* { return new TFrMainTasksBegin(AOwner); }};
  return pageClass;
}

TFrMainTasksBegin::TFrMainTasksBegin(QWidget* AOwner) : TMainTasksPageBase(AOwner) {
  setObjectName(QStringLiteral("FrMainTasksBegin"));
  resize(638, 523);
  auto* root = new QVBoxLayout(this);
  auto* gbTasks = new QGroupBox(QStringLiteral("Please, select task:"), this);
  gbTasks->setObjectName(QStringLiteral("gbTasks"));
  // The height comes from the task list, which asks for room for every task.
  gbTasks->setMinimumWidth(300);
  auto* tasksLayout = new QVBoxLayout(gbTasks);
  auto* scroll = new TTaskListScroll(gbTasks);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The texts wrap to the width there is; nothing lies beyond it to scroll to.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("PanelTasks"));
  auto* list = new QVBoxLayout(content);
  // The left margin keeps a column free for the pictures, which are not in this layout. They start
  // at 16 and are 52 wide, so they end at 68, 18 short of the texts at 86.
  list->setContentsMargins(86, 4, 36, 4);
  for (int i = 0; i < kTaskCount; ++i) {
    const TTaskDef& def = kTasks[i];
    auto* radio = new TTaskRadioButton(QLatin1String(def.Caption), content);
    radio->setObjectName(QLatin1String(def.Name));
    auto* label = new QLabel(QLatin1String(def.Description), content);
    // Drops the "rb" prefix, so rbReplaceBadSectors gets a label named ReplaceBadSectorsLabel.
    label->setObjectName(QLatin1String(def.Name).mid(2) + QStringLiteral("Label"));
    label->setWordWrap(true);
    auto* picture = new QPushButton(content);
    picture->setObjectName(QLatin1String(def.Picture));
    picture->setFixedSize(52, 52);
    picture->setIcon(SFPicture(QLatin1String(kTaskPictures[i])));
    picture->setIconSize(QSize(32, 32));
    list->addWidget(radio);
    list->addWidget(label);
    list->addSpacing(8);
    FRadio[static_cast<size_t>(i)] = radio;
    FPicture[static_cast<size_t>(i)] = picture;
    // toggled also fires for the button being switched off, so moving from one task to another
    // refreshes the host twice. The page may have no host yet, hence the check.
    connect(radio, &QRadioButton::toggled, this, [this] {
      if (Host()) Host()->UpdateButtons();
    });
    connect(picture, &QPushButton::clicked, this, [this, i] { SFRunGuarded(this, [this, i] { SelectTask(i); }); });
  }
  list->addStretch(1);
  scroll->setWidget(content);
  tasksLayout->addWidget(scroll);
  root->addWidget(gbTasks, 1);

  auto* gbAdditionalActions = new QGroupBox(QStringLiteral("Other actions:"), this);
  gbAdditionalActions->setObjectName(QStringLiteral("gbAdditionalActions"));
  auto* actions = new QVBoxLayout(gbAdditionalActions);
  auto* importLink = new QLabel(SFLinkHtml(QStringLiteral("&Import task settings")), gbAdditionalActions);
  importLink->setObjectName(QStringLiteral("gbLinkImportFromXML"));
  connect(importLink, &QLabel::linkActivated, this, [this] { SFRunGuarded(this, [this] { ImportLinkClick(); }); });
  actions->addWidget(importLink);
  root->addWidget(gbAdditionalActions);
  TranslateForm(this);
}

// Returns the row of the checked task, or -1 when none is. That is the state after construction,
// which checks no button, and after importing an unknown name, so callers must handle -1 before
// indexing.
int TFrMainTasksBegin::CheckedIndex() const {
  for (int i = 0; i < kTaskCount; ++i)
    if (FRadio[static_cast<size_t>(i)]->isChecked()) return i;
  return -1;
}

bool TFrMainTasksBegin::IsFinal() { return FRadio[kNavigator]->isChecked(); }

// False just while no task is checked: a copy task has a next page, and the navigator has none but
// is final.
bool TFrMainTasksBegin::CanGoNext() { return NextFrameClass() != nullptr || IsFinal(); }

// The rows before kNavigator all lead to the add-files page. The navigator and "nothing checked"
// both give null, and IsFinal tells them apart.
TMainTasksPageClassRef TFrMainTasksBegin::NextFrameClass() {
  const int index = CheckedIndex();
  return index >= 0 && index < kNavigator ? &TFrMainTasksAddFilesToCopy::PageClass() : nullptr;
}

// Falls back to sttDesktop when no task is checked, the same value the navigator row holds.
TSFSourceTargetType TFrMainTasksBegin::GetSourceListType() {
  const int index = CheckedIndex();
  return index < 0 ? sttDesktop : kTasks[index].Source;
}

TSFSourceTargetType TFrMainTasksBegin::GetTargetListType() {
  const int index = CheckedIndex();
  return index < 0 ? sttDesktop : kTasks[index].Target;
}

int TFrMainTasksBegin::GetTaskIndex() {
  const int index = CheckedIndex();
  return index < 0 ? 0 : kTasks[index].TaskIndex;
}

// Returns the text as the button holds it now, which can include the & shortcut mark.
QString TFrMainTasksBegin::GetTaskCaption() {
  const int index = CheckedIndex();
  return index < 0 ? QString() : FRadio[static_cast<size_t>(index)]->text();
}

// Saves the checked task by name, not by number, so the order of the table can change without
// altering its meaning. For example, rbReplaceBadSectors is stored as ReplaceBadSectors, and no
// selection as an empty string.
void TFrMainTasksBegin::ExportPart(ICommonOptions& AOptions) {
  const int index = CheckedIndex();
  AOptions.SetWideString(SFWizardKey(PageClass().ClassName, kCommandKey),
                         index < 0 ? QString() : FRadio[static_cast<size_t>(index)]->objectName().mid(2));
}

// Puts "rb" back in front of the stored name and checks the button with that object name. A
// missing key leaves just "rb", which matches no button, so the page ends with no task selected.
void TFrMainTasksBegin::ImportPart(ICommonOptions& AOptions) {
  const QString name =
      QStringLiteral("rb") + AOptions.GetAsWideStringDef(SFWizardKey(PageClass().ClassName, kCommandKey), QString());
  // Radio buttons of one parent exclude each other; unchecking all needs a pause.
  for (QRadioButton* radio : FRadio) {
    // While auto-exclusive, Qt refuses to uncheck the checked button of a group, and the old
    // choice would survive an import that names no known task.
    radio->setAutoExclusive(false);
    radio->setChecked(false);
  }
  for (QRadioButton* radio : FRadio) {
    if (radio->objectName() == name) {
      radio->setChecked(true);
      break;
    }
  }
  // Exclusivity comes back after at most one button has been checked, so the group is already
  // consistent at this point.
  for (QRadioButton* radio : FRadio) radio->setAutoExclusive(true);
  // Needed even though toggled refreshes the host too: if no button changed state, no signal was
  // sent.
  if (Host()) Host()->UpdateButtons();
}

// Opens the navigator with the wizard window as argument. For a copy task, or when no NewNavigator
// port is set, it does nothing.
void TFrMainTasksBegin::Finish() {
  if (IsFinal() && SFWizardPorts().NewNavigator) SFWizardPorts().NewNavigator(window());
}

// Clicking a picture is a shortcut for checking the task and pressing on. The button is checked
// first because the host's next step depends on NextFrameClass, which reads it. Without a host the
// task is just selected.
void TFrMainTasksBegin::SelectTask(int AIndex) {
  FRadio[static_cast<size_t>(AIndex)]->setChecked(true);
  if (!Host()) return;
  Host()->UpdateButtons();
  Host()->TryGoForward();
}

// Asks for a settings file and has the host load it into the wizard. Sources that no longer exist
// don't stop the import; they are reported afterwards. A file that can't be parsed gets a fixed
// text with its name, while other file errors show their own message.
void TFrMainTasksBegin::ImportLinkClick() {
  TraceLine(QStringLiteral("TFrMainTasksBegin.gbLinkImportFromXMLClick"));
  const QString fileName = SFWizardPorts().AskImportFile ? SFWizardPorts().AskImportFile(this) : QString();
  // An empty name, from a missing port or from the dialog, ends the import silently.
  if (fileName.isEmpty() || !Host()) return;
  // Fetched before the import, because Host() belongs to this page and the page does not outlast a
  // successful import.
  IMainTasksHost* host = Host();
  try {
    host->ImportFromXml(fileName);
    // The import replaced every page, this one included: only the wizard is used now.
    // The sources that were found are listed; those that were not are named here.
    if (auto* wizard = dynamic_cast<TfmMainTasksWizard*>(host)) {
      const QString notFound = SFTaskSourcesNotFoundText(*wizard, fileName);
      if (!notFound.isEmpty() && SFWizardPorts().ShowError)
        SFWizardPorts().ShowError(wizard, SFTaskSourcesNotFoundCaption(), notFound);
    }
  } catch (const EXMLParseError&) {
    if (SFWizardPorts().ShowError)
      SFWizardPorts().ShowError(
          this, LocaleData()->TranslateString(QStringLiteral("UMainTasksBeginFrame_SettingsParsingTitle"),
                                              QStringLiteral("Xml Import error")),
          Format(LocaleData()->TranslateString(QStringLiteral("UMainTasksBeginFrame_SettingsParsingBody"),
                                               QStringLiteral("%s is not Steadfile settings file")),
                 {TVarRec(fileName)}));
  } catch (const ETaskFileError& e) {
    // Missing, not a file, too large: the reason, naming the file.
    if (SFWizardPorts().ShowError)
      SFWizardPorts().ShowError(this,
                                LocaleData()->TranslateString(QStringLiteral("UMainTasksBeginFrame_SettingsParsingTitle"),
                                                              QStringLiteral("Xml Import error")),
                                e.Message());
  }
}

void TFrMainTasksBegin::resizeEvent(QResizeEvent* AEvent) {
  QFrame::resizeEvent(AEvent);
  AlignTaskButtons();
}

// Sets each picture level with the top of its radio button. Both are children of the same content
// widget, so the y values can be used directly. It is repeated on resizing because captions and
// descriptions wrap differently at a new width, which shifts the rows below them.
void TFrMainTasksBegin::AlignTaskButtons() {
  for (int i = 0; i < kTaskCount; ++i) {
    QRadioButton* radio = FRadio[static_cast<size_t>(i)];
    QPushButton* picture = FPicture[static_cast<size_t>(i)];
    if (radio && picture) picture->move(16, radio->y());
  }
}
