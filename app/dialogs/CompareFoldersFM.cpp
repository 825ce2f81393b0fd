/*
 * Shows a modal form with two folder paths and three comparison options. The command creates the
 * form, copies the given paths into its edit fields and runs it until the user closes it.
 */
#include "app/dialogs/CompareFoldersFM.h"

#include "app/dialogs/DialogParts.h"

#include "foundation/forms/FormTranslator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmCompareFoldersSettings::TfmCompareFoldersSettings(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmCompareFoldersSettings"));
  setWindowTitle(QStringLiteral("Settings for folders comparison"));
  resize(573, 315);
  auto* root = new QVBoxLayout(this);
  root->addWidget(new QLabel(QStringLiteral("Left folder path:"), this));
  EditLeftFolder = new QLineEdit(this);
  EditLeftFolder->setObjectName(QStringLiteral("EditLeftFolder"));
  root->addWidget(EditLeftFolder);
  root->addWidget(new QLabel(QStringLiteral("Right folder path:"), this));
  EditRightFolder = new QLineEdit(this);
  EditRightFolder->setObjectName(QStringLiteral("EditRightFolder"));
  root->addWidget(EditRightFolder);
  cbCompareDate = new QCheckBox(QStringLiteral("Compare last file modification date"), this);
  cbCompareSize = new QCheckBox(QStringLiteral("Compare file size"), this);
  cbCompareContent = new QCheckBox(QStringLiteral("Compare file content"), this);
  // The boxes appear in the order of this list and start unchecked, since no state is set here.
  for (QCheckBox* box : {cbCompareDate, cbCompareSize, cbCompareContent}) root->addWidget(box);
  root->addStretch();
  root->addWidget(SFOkCancelButtons(this));
  TranslateForm(this);
}

void TCompareFoldersCommand::CompareFolders(const QString& APathLeft, const QString& APathRight) {
  // Lives on the stack without a parent, so the form and its child widgets are gone when the
  // command returns.
  TfmCompareFoldersSettings dialog;
  // The fields hold copies; typing in them leaves the caller's strings unchanged.
  dialog.EditLeftFolder->setText(APathLeft);
  dialog.EditRightFolder->setText(APathRight);
  dialog.exec();
}
