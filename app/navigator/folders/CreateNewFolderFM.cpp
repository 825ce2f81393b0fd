/*
 * Lets the user name a subfolder and creates it through the file system manager rather than by a
 * direct system call. Each change of the text runs CheckName, which sets the hint and the state of
 * the Create button. CreateClick looks up the parent item, asks it for the new folder, and either
 * accepts the dialog or shows why that failed.
 */
#include "app/navigator/folders/CreateNewFolderFM.h"

#include "app/navigator/folders/NameDialogParts.h"
#include "app/navigator/folders/NewNameCheck.h"
#include "copyengine/ui/FormParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FileSystemManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>

TfmCreateNewFolder::TfmCreateNewFolder(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmCreateNewFolder"));
  setWindowTitle(QStringLiteral("Create new folder"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(428, 147);
  auto* root = new QVBoxLayout(this);
  auto* client = new QVBoxLayout;
  root->addLayout(client, 1);
  LabelCaption =
      SFNewLabel(this, "LabelCaption", QStringLiteral("Create folder name (type in the edit box) as subfolder of"));
  LabelParentFolder = SFNewLabel(this, "LabelParentFolder", QString());
  edNewFolderName = new QLineEdit(this);
  edNewFolderName->setObjectName(QStringLiteral("edNewFolderName"));
  client->addWidget(LabelCaption);
  client->addWidget(LabelParentFolder);
  client->addWidget(edNewFolderName);
  const TSFNameDialogParts parts = SFAddNameDialogParts(this, client, root);
  LabelHint = parts.Hint;
  bbCreateDir = parts.Create;
  bbCancel = parts.Cancel;
  // The hint and buttons must be assigned before this, since CheckName uses them; it also runs
  // from AfterTranslation.
  connect(edNewFolderName, &QLineEdit::textChanged, this, [this] { CheckName(); });
  connect(bbCreateDir, &QPushButton::clicked, this, [this] { CreateClick(); });
  TranslateForm(this);
}

void TfmCreateNewFolder::SetParentFolderPath(const QString& APath) {
  FParentFolderPath = APath;
  LabelParentFolder->setText(APath);
}

QString TfmCreateNewFolder::NewFolderPath() const {
  return SFWithTrailingSlash(FParentFolderPath) + edNewFolderName->text();
}

void TfmCreateNewFolder::ShowHint(const QString& AText) { SFShowNameHint(LabelHint, AText); }

void TfmCreateNewFolder::CheckName() {
  static const TSFNameCheckTexts texts{
      QStringLiteral("USFCreateNewFolderFM_"),
      QStringLiteral("* Folder name starts with space character"),
      QStringLiteral("* Folder name ends with space character"),
      QStringLiteral("* Folder name \"%s\" contain illegal character"),
      QStringLiteral("* Folder name \"%s\" already exists"),
      QStringLiteral("* File name \"%s\" already exists")};
  // Built from the same text that is checked, and has to outlive the call because the lambda holds
  // it by reference.
  const QString path = NewFolderPath();
  const TSFNameCheckResult result =
      SFCheckNewName(edNewFolderName->text(), texts, [&path] { return SFNameTakenInNamespace(path); });
  bbCreateDir->setEnabled(result.CreateEnabled);
  ShowHint(result.Message);
}

void TfmCreateNewFolder::CreateClick() {
  TraceLine(QStringLiteral("TfmCreateNewFolder.CreateClick"));
  QString failure;
  try {
    // Gives null when the parent does not offer the folder interface; the code then takes the same
    // path as a refused creation.
    const auto parent = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(FParentFolderPath));
    // Cleared so that a value left by an earlier call is not reported as the reason. If it is
    // still 0 after a failure, the general text with the full path is shown instead.
    errno = 0;
    if (parent && parent->CreateFolderByShortName(edNewFolderName->text())) {
      accept();
      return;
    }
    failure = errno != 0 ? GetLastWinErrorMessageWide()
                         : QStringLiteral("The folder %1 cannot be created").arg(NewFolderPath());
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  ShowHint(failure);
  // The dialog stays open after a failure, and editing the name runs CheckName again, which
  // decides anew whether Create is enabled.
  bbCreateDir->setEnabled(false);
}
