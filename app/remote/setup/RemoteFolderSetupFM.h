#pragma once
// The setup form of one remote-folder connection, shared by the FTP and Quillmere
// forms: title, host, port, time-out, user, password, the kind's boxes and a link that
// tests the connection with the typed values. OK saves; Cancel stores nothing.

#include "app/remote/setup/FileSystemFormManager.h"
#include "app/remote/setup/RemoteFolderSetup.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmSetupRemoteFolder : public QDialog {
  Q_OBJECT

 public:
  // ABoxes: the kind's check boxes in order, as (object name, caption); the known
  // names are cbExplicitTLS, cbActiveFTP and cbUseContextCredentials.
  TfmSetupRemoteFolder(QWidget* AOwner, std::unique_ptr<TRemoteFolderKind> AKind, const QString& AName,
                       const QString& ACaption, const QList<std::pair<QString, QString>>& ABoxes);

  void Load(const QString& AFullItemPath);
  // The values as typed.
  TRemoteFolderValues Values() const;
  void SetValues(const TRemoteFolderValues& AValues);

  // OK: saves and closes; a failure is shown and the form stays open.
  void sbOkClick();
  void labCheckConnectionClick();

  // The form as the registry's forms are handed out; the owner's widget tree frees it.
  IFileSystemEditFormPtr AsEditForm();

  QLineEdit* edTitle = nullptr;
  QLineEdit* edHost = nullptr;
  QLineEdit* edPort = nullptr;
  QLineEdit* edConnectionTimeout = nullptr;
  QLineEdit* edUsername = nullptr;
  QLineEdit* edPassword = nullptr;
  QCheckBox* cbExplicitTLS = nullptr;
  QCheckBox* cbActiveFTP = nullptr;
  QCheckBox* cbUseContextCredentials = nullptr;
  QLabel* labCheckConnection = nullptr;
  QPushButton* sbOk = nullptr;
  QPushButton* sbCancel = nullptr;

 private:
  TRemoteFolderSetup FSetup;
};

// Makes forms of one kind for the connections dialog.
class TRemoteFolderFormFactory : public TCountedInterfacedObject, public IRegisterFormFactory {
 public:
  using TCreate = std::function<TfmSetupRemoteFolder*(QWidget* AOwner)>;
  TRemoteFolderFormFactory(const QString& APrefix, TCreate ACreate) : FPrefix(APrefix), FCreate(std::move(ACreate)) {}
  IFileSystemEditFormPtr CreateEditForm(QWidget* AOwner) override { return FCreate(AOwner)->AsEditForm(); }
  ICommonFileSystemPtr GetFileSystem() override;

 private:
  QString FPrefix;
  TCreate FCreate;
};
