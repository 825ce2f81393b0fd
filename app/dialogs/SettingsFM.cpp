/*
 * Shows the settings hub as rows of picture and link, each calling one of the caller's actions,
 * with a last row that closes the window. The constructor lays out the rows, measures the window
 * while all of them are shown and then lets RefreshLanguageList scan the folder. That method fills
 * the locale manager's shared file list, which is also what the language chooser offers, and sets
 * the row's visibility and the window height together.
 */
#include "app/dialogs/SettingsFM.h"

#include "app/dialogs/DialogParts.h"

#include "foundation/forms/FormTranslator.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// A picture and an underlined link that do the same.
QWidget* LinkRow(QWidget* AParent, const QString& AName, const QString& ACaption, QStyle::StandardPixmap AIcon,
                 QLabel*& ALink, const std::function<void()>& AClick) {
  // The name is used three times with a prefix: "Look" gives RowLook, ImageLook and LinkLook.
  auto* row = new QWidget(AParent);
  row->setObjectName(QStringLiteral("Row") + AName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* picture = new QLabel(row);
  picture->setObjectName(QStringLiteral("Image") + AName);
  // Every picture takes the same square, so the links start at one column.
  picture->setFixedSize(32, 32);
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(AParent->style()->standardIcon(AIcon).pixmap(32, 32));
  picture->setCursor(Qt::PointingHandCursor);
  layout->addWidget(picture);
  ALink = SFLinkLabel(row, QStringLiteral("Link") + AName, QString(ACaption).remove(QLatin1Char('&')));
  layout->addWidget(ALink, 1);
  // The row is the context object, so the connection ends with it. The lambda holds its own copy
  // of the action, as the reference is gone once this function returns.
  QObject::connect(ALink, &QLabel::linkActivated, row, [AClick] { AClick(); });
  // A plain label has no click signal, so this filter runs the action when a mouse button is
  // released over the picture.
  struct TClickFilter : QObject {
    std::function<void()> Click;
    bool eventFilter(QObject*, QEvent* AEvent) override {
      if (AEvent->type() == QEvent::MouseButtonRelease) Click();
      return false;
    }
  };
  auto* filter = new TClickFilter;
  // The picture owns the filter, which therefore lives just as long as the label it watches.
  filter->setParent(picture);
  filter->Click = AClick;
  picture->installEventFilter(filter);
  return row;
}
}  // namespace

TfmSFSettings::TfmSFSettings(QWidget* AOwner, TSFSettingsHubActions AActions, const QString& ALanguageFolder)
    : QDialog(AOwner), FActions(std::move(AActions)), FLanguageFolder(ALanguageFolder) {
  setObjectName(QStringLiteral("fmSFSettings"));
  setWindowTitle(QStringLiteral("Steadfile - change settings"));
  auto* root = new QVBoxLayout(this);
  auto* group = new QWidget(this);
  group->setObjectName(QStringLiteral("gbLinks"));
  auto* links = new QVBoxLayout(group);
  // No margin of its own: the rows inside line up with the close row below.
  links->setContentsMargins(0, 0, 0, 0);
  links->addWidget(LinkRow(group, QStringLiteral("Behaviour"), QStringLiteral("Change &behaviour"),
                           QStyle::SP_FileDialogDetailedView, LinkBehaviour, [this] {
                             // An action may be left empty; calling an empty std::function would
                             // throw.
                             if (FActions.Behaviour) FActions.Behaviour();
                           }));
  FLookRow = LinkRow(group, QStringLiteral("Look"), QStringLiteral("Change program &look"),
                     QStyle::SP_DesktopIcon, LinkLook, [this] {
                       if (FActions.ProgramLook) FActions.ProgramLook();
                       // Repaint in the new look.
                       resize(width() + 1, height());
                       resize(width() - 1, height());
                     });
  links->addWidget(FLookRow);
  FLanguageRow = LinkRow(group, QStringLiteral("Language"), QStringLiteral("Change &interface language"),
                         QStyle::SP_MessageBoxInformation, LinkLanguage, [this] {
                           if (FActions.Language) FActions.Language();
                         });
  links->addWidget(FLanguageRow);
  // The row for plug-in file systems is not part of this hub.
  root->addWidget(group);
  root->addWidget(LinkRow(this, QStringLiteral("Close"), QStringLiteral("&Close settings window"),
                          QStyle::SP_DialogCloseButton, LinkClose, [this] { accept(); }));
  TranslateForm(this);
  // The designed size holds every row; geometries are needed for the language row's share.
  adjustSize();
  // Forces the layout to be computed now, before the window has been shown, so the sizes read next
  // are real.
  layout()->activate();
  // Must be read before RefreshLanguageList, which may hide the language row and fix a smaller
  // height.
  FInitialHeight = height();
  // The spacing is counted too, because the gap next to the row goes when the row is hidden.
  FLanguageRowShare = FLanguageRow->sizeHint().height() + group->layout()->spacing();
  RefreshLanguageList();
}

void TfmSFSettings::RefreshLanguageList() {
  QStringList found;
  // An empty path would make QDir look in the current directory, so it counts as no files. The
  // pattern wants exactly three characters: Steadfile.Language.deu.xml matches,
  // Steadfile.Language.de.xml does not.
  if (!FLanguageFolder.isEmpty())
    for (const QString& name :
         QDir(FLanguageFolder).entryList({QStringLiteral("Steadfile.Language.???.xml")}, QDir::Files, QDir::Name))
      found << QDir(FLanguageFolder).filePath(name);
  auto& files = LocaleManager().PossibleLanguageFiles();
  // Cleared first so that a repeated scan does not list files twice.
  files.Clear();
  for (const QString& file : found) files.Add(file);
  FLanguageRow->setVisible(!found.isEmpty());
  // Worked out from the first measured height each time, so repeated calls do not shrink the
  // window further. With a height of 200 and a share of 42 the window becomes 158 high.
  setFixedHeight(found.isEmpty() ? FInitialHeight - FLanguageRowShare : FInitialHeight);
}

// isHidden gives the row's own state; isVisible would be false as long as the dialog is not shown.
bool TfmSFSettings::LanguageLinkVisible() const { return !FLanguageRow->isHidden(); }
