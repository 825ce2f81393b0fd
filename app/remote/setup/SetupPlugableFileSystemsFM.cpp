#include "app/remote/setup/SetupPlugableFileSystemsFM.h"

#include "app/dialogs/DialogParts.h"
#include "app/remote/setup/SelectFileSystemFM.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "remotefs/core/RemoteInterfaces.h"
#include "vfs/core/FileSystemManager.h"

#include <algorithm>

#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kFullNameColumn = 1;
constexpr int kGroupRole = Qt::UserRole + 1;
}  // namespace

TfmSetupPlugableFileSystems::TfmSetupPlugableFileSystems(QWidget* AOwner, TfmEnterContextCredentials* ACredentials)
    : QDialog(AOwner), FCredentials(ACredentials) {
  setObjectName(QStringLiteral("fmSetupPlugableFileSystems"));
  setWindowTitle(QStringLiteral("Setup remote folders connections"));
  setFixedSize(725, 501);
  auto* root = new QVBoxLayout(this);
  lvConnections = new QTreeWidget(this);
  lvConnections->setObjectName(QStringLiteral("lvConnections"));
  lvConnections->setColumnCount(2);
  lvConnections->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Description")});
  lvConnections->setColumnWidth(0, 300);
  lvConnections->setColumnWidth(1, 300);
  lvConnections->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvConnections->setSelectionMode(QAbstractItemView::SingleSelection);
  lvConnections->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvConnections->setRootIsDecorated(false);
  root->addWidget(lvConnections, 1);
  auto* links = new QGridLayout();
  labLogin = SFLinkLabel(this, QStringLiteral("labLogin"), QStringLiteral("&Login"));
  labModifyConnection = SFLinkLabel(this, QStringLiteral("labModifyConnection"), QStringLiteral("&Modify folder settings"));
  labConnectNewFolder = SFLinkLabel(this, QStringLiteral("labConnectNewFolder"), QStringLiteral("&Connect new folder"));
  labDeleteConnection = SFLinkLabel(this, QStringLiteral("labDeleteConnection"), QStringLiteral("&Delete connection"));
  links->addWidget(labLogin, 0, 0, Qt::AlignLeft);
  links->addWidget(labModifyConnection, 1, 0, Qt::AlignLeft);
  links->addWidget(labConnectNewFolder, 0, 1, Qt::AlignRight);
  links->addWidget(labDeleteConnection, 1, 1, Qt::AlignRight);
  root->addLayout(links);
  connect(labLogin, &QLabel::linkActivated, this, &TfmSetupPlugableFileSystems::labLoginClick);
  connect(labConnectNewFolder, &QLabel::linkActivated, this, &TfmSetupPlugableFileSystems::labConnectNewFolderClick);
  connect(labModifyConnection, &QLabel::linkActivated, this, &TfmSetupPlugableFileSystems::labModifyConnectionClick);
  connect(labDeleteConnection, &QLabel::linkActivated, this, &TfmSetupPlugableFileSystems::labDeleteConnectionClick);
  connect(lvConnections, &QTreeWidget::itemSelectionChanged, this, &TfmSetupPlugableFileSystems::UpdateButtons);
  if (FCredentials) FCredentials->AddLoginSetReceiver(this);
  TranslateForm(this);
  Prepare();
}

TfmSetupPlugableFileSystems::~TfmSetupPlugableFileSystems() {
  if (FCredentials) FCredentials->RemoveLoginSetReceiver(this);
}

void TfmSetupPlugableFileSystems::SetLinkCaption(QLabel* ALink, const QString& ACaption) {
  const QString html = QStringLiteral("<a href=\"#\">%1</a>").arg(ACaption.toHtmlEscaped());
  if (ALink->text() != html) ALink->setText(html);
}

void TfmSetupPlugableFileSystems::AfterTranslation() {
  lvConnections->setHeaderLabels(
      {TranslateText(QStringLiteral("USetupPlugableFileSystemsFM_ColumnTitle"), QStringLiteral("Title")),
       TranslateText(QStringLiteral("USetupPlugableFileSystemsFM_ColumnDescription"), QStringLiteral("Description"))});
  const QString login = FCredentials ? FCredentials->edUsername->text() : QString();
  SetLinkCaption(labLogin, !login.isEmpty() ? login
                                             : TranslateText(QStringLiteral("USetupPlugableFileSystemsFM_LoginCaption"),
                                                             QStringLiteral("Login")));
}

void TfmSetupPlugableFileSystems::CredentialsEntered(const QString& ALogin) { SetLinkCaption(labLogin, ALogin); }

void TfmSetupPlugableFileSystems::Prepare() {
  TraceLine(QStringLiteral("TfmSetupPlugableFileSystems.Prepare"));
  lvConnections->clear();
  std::vector<IRegisterFormFactoryPtr> factories;
  FileSystemFormManager().FillFactories(factories);
  for (size_t i = 0; i < factories.size(); ++i) {
    const ICommonFileSystemPtr fileSystem = factories[i]->GetFileSystem();
    if (!fileSystem) continue;  // its file system is not registered in this process
    auto* group = new QTreeWidgetItem(lvConnections, {fileSystem->GetShortCaption(),
                                                      QStringLiteral("* ") + fileSystem->GetDescription()});
    group->setData(0, kGroupRole, static_cast<int>(i + 1));
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    TUTF8NamedInterfaceList hosts;
    fileSystem->FillItemsByMask(QStringLiteral("*.*"), QString(), false, hosts, nullptr, false);
    QList<QTreeWidgetItem*> rows;
    for (int h = 0; h < hosts.GetCount(); ++h) {
      const auto host = std::dynamic_pointer_cast<ICommonFSItem>(hosts.GetInterface(h));
      if (!host) continue;
      auto* row = new QTreeWidgetItem({host->GetShortCaption(), host->GetFullName()});
      row->setData(0, kGroupRole, static_cast<int>(i + 1));
      rows << row;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
    group->addChildren(rows);
    group->setExpanded(true);
  }
  UpdateButtons();
}

QTreeWidgetItem* TfmSetupPlugableFileSystems::SelectedConnection() const {
  const QList<QTreeWidgetItem*> selected = lvConnections->selectedItems();
  return !selected.isEmpty() && selected.first()->parent() ? selected.first() : nullptr;
}

QString TfmSetupPlugableFileSystems::FullNameOf(const QTreeWidgetItem* AItem) { return AItem->text(kFullNameColumn); }

void TfmSetupPlugableFileSystems::UpdateButtons() {
  const bool selected = SelectedConnection() != nullptr;
  labModifyConnection->setEnabled(selected);
  labDeleteConnection->setEnabled(selected);
}

void TfmSetupPlugableFileSystems::labLoginClick() {
  if (FCredentials) FCredentials->exec();
}

void TfmSetupPlugableFileSystems::EditWith(const IRegisterFormFactoryPtr& AFactory, const QString& AFullName) {
  const IFileSystemEditFormPtr form = AFactory->CreateEditForm(this);
  form->Load(AFullName);
  if (form->ShowModal() == QDialog::Accepted) Prepare();
}

void TfmSetupPlugableFileSystems::labConnectNewFolderClick() {
  TraceLine(QStringLiteral("TfmSetupPlugableFileSystems.labConnectNewFolderClick"));
  IRegisterFormFactoryPtr factory;
  {
    TfmSelectFileSystem select(this);
    if (select.exec() != QDialog::Accepted) return;
    factory = select.SelectedFactory();
  }
  if (factory) EditWith(factory, QString());
}

void TfmSetupPlugableFileSystems::labModifyConnectionClick() {
  TraceLine(QStringLiteral("TfmSetupPlugableFileSystems.labModifyConnectionClick"));
  const QTreeWidgetItem* item = SelectedConnection();
  if (!item) return;
  EditWith(FileSystemFormManager().GetFactoryByIndex(item->data(0, kGroupRole).toInt() - 1), FullNameOf(item));
}

void TfmSetupPlugableFileSystems::labDeleteConnectionClick() {
  TraceLine(QStringLiteral("TfmSetupPlugableFileSystems.labDeleteConnectionClick"));
  const QTreeWidgetItem* item = SelectedConnection();
  if (!item) return;
  const QString caption = item->text(0);
  const QString fullName = FullNameOf(item);
  const QString question = FormatTranslated(QStringLiteral("USetupPlugableFileSystemsFM_DeleteConnectionMessage"),
                                            QStringLiteral("Drop connection to folder %s ?"), {caption});
  if (ShowMessageDlgFM(this, TMsgDlgType::mtConfirmation, mbYes | mbNo, question,
                       TranslateText(QStringLiteral("USetupPlugableFileSystemsFM_DeleteConnectionTitle"),
                                     QStringLiteral("Drop folder connection")),
                       QString()) != mrYes)
    return;
  if (const auto host = Supports<ICustomRemoteHostOptions>(FileSystemManager()->GetItemByFullName(fullName))) {
    host->DeleteSettings();
    Prepare();
  } else {
    ShowMessageDlgFM(this, TMsgDlgType::mtError, mbOK, Format(QStringLiteral("%s is not Host folder"), {fullName}),
                     QStringLiteral("Not a Host"), QString());
  }
}

void SFSetupRemoteFolders(QWidget* AOwner) {
  TfmSetupPlugableFileSystems dialog(AOwner);
  dialog.exec();
}
