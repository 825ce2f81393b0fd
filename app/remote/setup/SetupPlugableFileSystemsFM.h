#pragma once
// "Setup remote folders connections": lists the connections (hosts) of every
// registered remote file system, one group per kind, and adds, changes and deletes
// them through the kinds' setup forms. Its Login link opens the credentials dialog
// and shows the user name accepted there for a remote file system's request.

#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/remote/setup/FileSystemFormManager.h"
#include "foundation/language/LangTools.h"

#include <QDialog>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class TfmSetupPlugableFileSystems : public QDialog,
                                    public IContextCredentialsEntered,
                                    public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmSetupPlugableFileSystems(QWidget* AOwner = nullptr,
                                       TfmEnterContextCredentials* ACredentials = EnterContextCredentials());
  ~TfmSetupPlugableFileSystems() override;

  // Refills the list from the registry and the file systems' hosts.
  void Prepare();
  void UpdateButtons();
  void CredentialsEntered(const QString& ALogin) override;

  void labLoginClick();
  void labConnectNewFolderClick();
  void labModifyConnectionClick();
  void labDeleteConnectionClick();

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  // The selected connection, or null.
  QTreeWidgetItem* SelectedConnection() const;
  // The full name a connection row stands for.
  static QString FullNameOf(const QTreeWidgetItem* AItem);

  QTreeWidget* lvConnections = nullptr;
  QLabel* labLogin = nullptr;
  QLabel* labModifyConnection = nullptr;
  QLabel* labConnectNewFolder = nullptr;
  QLabel* labDeleteConnection = nullptr;

 private:
  void SetLinkCaption(QLabel* ALink, const QString& ACaption);
  // Shows a new form of the factory for the full name; refills the list after OK.
  void EditWith(const IRegisterFormFactoryPtr& AFactory, const QString& AFullName);

  QPointer<TfmEnterContextCredentials> FCredentials;
};

// The main window's action "Setup remote folders connections".
void SFSetupRemoteFolders(QWidget* AOwner);
