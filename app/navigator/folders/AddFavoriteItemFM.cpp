/*
 * Lets the user name a favourite and writes it as a desktop link file. Each change of the text
 * runs CheckForErrors, which sets both the hint and the state of the Create button; CreateClick
 * then writes the file and closes the dialog only on success. The owner sets the parent folder,
 * the target and the proposed name before running the dialog.
 */
#include "app/navigator/folders/AddFavoriteItemFM.h"

#include "app/navigator/favourites/FavoritesModel.h"
#include "app/navigator/folders/NameDialogParts.h"
#include "app/navigator/folders/NewNameCheck.h"
#include "copyengine/ui/FormParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void SFWriteFolderLink(const QString& ALinkPath, const QString& AName, const QString& ATarget) {
  const QByteArray text = SFFavoriteLinkText(AName, ATarget);
  const QByteArray native = PathCodec::Encode(ALinkPath);
  // O_EXCL: a name taken since the check is never overwritten, nor a link followed.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw ELastWin32Error(errno, GetWinErrorMessageWide(errno));
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
    // A signal that arrives before anything is written is no failure; the same piece is tried
    // again. A short write just moves the start forward.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error code is saved first, because close and unlink may change errno. A write of zero
      // bytes sets no errno and is reported as EIO, which also keeps the loop from running
      // forever. The partial file is removed so that no broken link stays behind and blocks the
      // name.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(native.constData());
      throw ELastWin32Error(err, GetWinErrorMessageWide(err));
    }
    done += n;
  }
  // Some file systems report a failed write only on close, so the link counts as written only
  // after this succeeds.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(native.constData());
    throw ELastWin32Error(err, GetWinErrorMessageWide(err));
  }
}

TfmAddFavoriteItem::TfmAddFavoriteItem(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmAddFavoriteItem"));
  setWindowTitle(QStringLiteral("Add shortcut into the \"Favorites\""));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(560, 230);
  auto* root = new QVBoxLayout(this);
  auto* client = new QVBoxLayout;
  root->addLayout(client, 1);
  LabelCreateShortcutFor = SFNewLabel(this, "LabelCreateShortcutFor", QStringLiteral("Shortcut is for:"));
  LabelFolderName = SFNewLabel(this, "LabelFolderName", QString());
  LabelCaption = SFNewLabel(this, "LabelCaption", QStringLiteral("Place shortcut in the this folder:"));
  LabelParentFolder = SFNewLabel(this, "LabelParentFolder", QString());
  edNewItemName = new QLineEdit(this);
  edNewItemName->setObjectName(QStringLiteral("edNewItemName"));
  for (QWidget* w : {static_cast<QWidget*>(LabelCreateShortcutFor), static_cast<QWidget*>(LabelFolderName),
                     static_cast<QWidget*>(LabelCaption), static_cast<QWidget*>(LabelParentFolder),
                     static_cast<QWidget*>(edNewItemName)})
    client->addWidget(w);
  const TSFNameDialogParts parts = SFAddNameDialogParts(this, client, root);
  LabelHint = parts.Hint;
  bbCreateDir = parts.Create;
  bbCancel = parts.Cancel;
  // Connected only after the hint and the buttons are assigned, because CheckForErrors uses them.
  // The translation comes last for the same reason: AfterTranslation runs the check too.
  connect(edNewItemName, &QLineEdit::textChanged, this, [this] { CheckForErrors(); });
  connect(bbCreateDir, &QPushButton::clicked, this, [this] { CreateClick(); });
  TranslateForm(this);
}

void TfmAddFavoriteItem::SetParentFolderPath(const QString& APath) {
  FParentFolderPath = APath;
  LabelParentFolder->setText(APath);
}

void TfmAddFavoriteItem::SetTargetFolderPath(const QString& APath) {
  FTargetFolderPath = APath;
  LabelFolderName->setText(APath);
}

void TfmAddFavoriteItem::SetItemName(const QString& AName) {
  // Keeps textChanged from running the check at this point; the caller does so once the paths are
  // set as well.
  const QSignalBlocker quiet(edNewItemName);
  edNewItemName->setText(AName);
}

QString TfmAddFavoriteItem::NewItemPath() const {
  return SFWithTrailingSlash(FParentFolderPath) + edNewItemName->text() + QLatin1String(kSFFavoriteLinkExtension);
}

void TfmAddFavoriteItem::ShowHint(const QString& AText) { SFShowNameHint(LabelHint, AText); }

void TfmAddFavoriteItem::CheckForErrors() {
  static const TSFNameCheckTexts texts{QStringLiteral("USFAddFavoriteItemFM_"),
                                       QStringLiteral("* Item name starts with space character"),
                                       QStringLiteral("* Item name ends with space character"),
                                       QStringLiteral("* Item name \"%s\" contains illegal character"),
                                       QStringLiteral("* Folder name \"%s\" already exists"),
                                       QStringLiteral("* Item name \"%s\" already exists")};
  // The path includes the extension, so the favourite "Photos" clashes with an existing
  // "Photos.desktop" but not with a folder named "Photos".
  const QString path = NewItemPath();
  const TSFNameCheckResult result =
      SFCheckNewName(edNewItemName->text(), texts, [&path] { return SFNameTakenOnDisk(path); });
  bbCreateDir->setEnabled(result.CreateEnabled);
  ShowHint(result.Message);
}

void TfmAddFavoriteItem::CreateClick() {
  TraceLine(QStringLiteral("TfmAddFavoriteItem.CreateClick"));
  try {
    SFWriteFolderLink(NewItemPath(), edNewItemName->text(), FTargetFolderPath);
    accept();
  } catch (const Exception& e) {
    ShowHint(e.Message());
    // The dialog stays open with the system's message, and Create stays off until the next check,
    // normally when the name is edited.
    bbCreateDir->setEnabled(false);
  }
}
