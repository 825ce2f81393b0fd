#include "vfs/picker/FSBrowseForFolderFM.h"

#include "foundation/forms/MessageDialog.h"
#include "foundation/language/LangTools.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/Launcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QPointer<TfmFSBrowseForFolder> gCachedForm;
std::shared_ptr<IFolderPickerPrompts> gPrompts;

class TQtFolderPickerPrompts : public IFolderPickerPrompts {
 public:
  bool InputQuery(const QString& title, const QString& prompt, QString& value) override {
    bool ok = false;
    const QString text =
        QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = text;
    return ok;
  }
  bool Confirm(const QString& title, const QString& text) override {
    return ShowMessageDlgFM(QApplication::activeWindow(), TMsgDlgType::mtConfirmation, mbYes | mbNo, text, title,
                            QString()) == mrYes;
  }
};

IFolderPickerPrompts& Prompts() {
  if (!gPrompts) gPrompts = std::make_shared<TQtFolderPickerPrompts>();
  return *gPrompts;
}

QString Text(const char* key, const char* fallback, const QString& argument) {
  return FormatTranslated(QString::fromLatin1(key), QString::fromLatin1(fallback), {argument});
}

QPushButton* LinkLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QPushButton(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFlat(true);
  label->setCursor(Qt::PointingHandCursor);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("padding: 2px 4px"));
  return label;
}

QIcon IconFor(const ICommonFSItemPtr& item) {
  const int index = GetImageIndexForPath(item->GetFullName(), false, false);
  const QString name = index > 0 ? IconRegistry().NameOf(index) : QString();
  return name.isEmpty() ? QIcon::fromTheme(QStringLiteral("folder")) : QIcon::fromTheme(name);
}

}  // namespace

TfmFSBrowseForFolder::TfmFSBrowseForFolder(QWidget* owner) : QDialog(owner, Qt::Tool) {
  setObjectName(QStringLiteral("fmFSBrowseForFolder"));
  setWindowTitle(QStringLiteral("Please, select folder"));
  setMinimumSize(225, 75);
  resize(404, 370);
  QFont tahoma(QStringLiteral("Tahoma"));
  setFont(tahoma);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  auto* gbBrowse = new QGroupBox(this);
  gbBrowse->setObjectName(QStringLiteral("gbBrowse"));
  auto* browseLayout = new QVBoxLayout(gbBrowse);
  FoldersView = new QTreeWidget(gbBrowse);
  FoldersView->setObjectName(QStringLiteral("FoldersView"));
  FoldersView->setHeaderHidden(true);
  FoldersView->setIndentation(19);
  FoldersView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FoldersView->setSelectionBehavior(QAbstractItemView::SelectRows);
  browseLayout->addWidget(FoldersView);
  auto* browseMargins = new QVBoxLayout;
  browseMargins->setContentsMargins(8, 8, 8, 8);
  browseMargins->addWidget(gbBrowse);
  main->addLayout(browseMargins, 1);

  LabelProgress = new QLabel(QStringLiteral("..."), this);
  LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
  LabelProgress->setContentsMargins(8, 0, 8, 0);
  LabelProgress->hide();
  main->addWidget(LabelProgress);

  gbActions = new QGroupBox(this);
  gbActions->setObjectName(QStringLiteral("gbActions"));
  auto* actions = new QHBoxLayout(gbActions);
  actions->setContentsMargins(2, 2, 2, 2);
  actions->setSpacing(0);
  CreateNewFolderLabel = LinkLabel(gbActions, "CreateNewFolderLabel", QStringLiteral("&Create new folder"));
  RenameLabel = LinkLabel(gbActions, "RenameLabel", QStringLiteral("&Rename"));
  DeleteFolderLabel = LinkLabel(gbActions, "DeleteFolderLabel", QStringLiteral("&Delete"));
  ExploreLabel = LinkLabel(gbActions, "ExploreLabel", QStringLiteral("&Explore"));
  RefreshLabel = LinkLabel(gbActions, "RefreshLabel", QStringLiteral("&Refresh"));
  actions->addWidget(CreateNewFolderLabel);
  actions->addWidget(RenameLabel);
  actions->addWidget(DeleteFolderLabel);
  actions->addStretch(1);
  actions->addWidget(ExploreLabel);
  actions->addWidget(RefreshLabel);
  auto* actionMargins = new QVBoxLayout;
  actionMargins->setContentsMargins(8, 0, 8, 0);
  actionMargins->addWidget(gbActions);
  main->addLayout(actionMargins);

  auto* panelButtons = new QWidget(this);
  panelButtons->setObjectName(QStringLiteral("PanelButtons"));
  panelButtons->setFixedHeight(39);
  auto* buttons = new QHBoxLayout(panelButtons);
  bbOk = new QPushButton(QStringLiteral("OK"), panelButtons);
  bbOk->setObjectName(QStringLiteral("bbOk"));
  bbOk->setDefault(true);
  bbOk->setEnabled(false);
  bbCancel = new QPushButton(QStringLiteral("Cancel"), panelButtons);
  bbCancel->setObjectName(QStringLiteral("bbCancel"));
  buttons->addStretch(1);
  buttons->addWidget(bbOk);
  buttons->addSpacing(8);
  buttons->addWidget(bbCancel);
  buttons->addStretch(1);
  main->addWidget(panelButtons);

  connect(FoldersView, &QTreeWidget::itemClicked, this, [this] { FoldersViewClick(); });
  connect(FoldersView, &QTreeWidget::itemActivated, this, [this] { FoldersViewClick(); });
  connect(FoldersView, &QTreeWidget::currentItemChanged, this, [this] { CheckOk(); });
  connect(FoldersView, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* node) { ExpandNodeLittly(node, false); });
  // A failure of an action (a folder the file system refuses, no file manager to show
  // one) is told in a box: it never leaves through the dialog's event loop.
  const auto guarded = [this](void (TfmFSBrowseForFolder::*AClick)()) {
    return [this, AClick] {
      try {
        (this->*AClick)();
      } catch (const Exception& e) {
        QMessageBox::warning(this, windowTitle(), e.Message());
      } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromLocal8Bit(e.what()));
      }
    };
  };
  connect(CreateNewFolderLabel, &QPushButton::clicked, this, guarded(&TfmFSBrowseForFolder::CreateNewFolderLabelClick));
  connect(RenameLabel, &QPushButton::clicked, this, guarded(&TfmFSBrowseForFolder::RenameLabelClick));
  connect(DeleteFolderLabel, &QPushButton::clicked, this, guarded(&TfmFSBrowseForFolder::DeleteFolderLabelClick));
  connect(ExploreLabel, &QPushButton::clicked, this, guarded(&TfmFSBrowseForFolder::ExploreLabelClick));
  connect(RefreshLabel, &QPushButton::clicked, this, guarded(&TfmFSBrowseForFolder::RefreshLabelClick));
  connect(bbOk, &QPushButton::clicked, this, [this] {
    if (!GetPath().isEmpty()) accept();
  });
  connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

  LocaleData()->TranslateComponent(this);
  CheckOk();
}

TfmFSBrowseForFolder::~TfmFSBrowseForFolder() {
  if (gCachedForm == this) gCachedForm = nullptr;
}

// ---------------------------------------------------------------- class operations

TfmFSBrowseForFolder* TfmFSBrowseForFolder::Cached() {
  if (!gCachedForm) {
    gCachedForm = new TfmFSBrowseForFolder(nullptr);
    // The form must go before the application object does.
    static const bool routine = [] {
      qAddPostRoutine(&TfmFSBrowseForFolder::Empty);
      return true;
    }();
    (void)routine;
  }
  return gCachedForm;
}

void TfmFSBrowseForFolder::SetPrompts(std::shared_ptr<IFolderPickerPrompts> prompts) {
  gPrompts = std::move(prompts);
}

bool TfmFSBrowseForFolder::DoBrowse(QWidget* ownerWindow, const QString& caption, QString& path,
                                    bool selectContainers) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.DoBrowse with window action"));
  TfmFSBrowseForFolder* form = Cached();
  form->setParent(ownerWindow, form->windowFlags());
  form->setWindowTitle(caption);
  form->FPathToSelect = path;
  form->FSelectContainers = selectContainers;
  form->EnsureTree();
  if (form->exec() != QDialog::Accepted) return false;
  path = form->GetPath();
  return true;
}

bool TfmFSBrowseForFolder::DoBrowse(QString& path) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.DoBrowse path action"));
  TfmFSBrowseForFolder* form = Cached();
  form->EnsureTree();
  form->SetPath(path);
  if (form->exec() != QDialog::Accepted) return false;
  path = form->GetPath();
  return true;
}

bool TfmFSBrowseForFolder::DoTestBrowseTempFolderAutomatically(QWidget*, const QString&, QString& path) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.DoTestBrowseTempFolderAutomatically action"));
  TfmFSBrowseForFolder* form = Cached();
  form->EnsureTree();
  form->SetPath(path);
  QTimer timer;
  form->FTestTimer = &timer;
  form->FTestSteps = 0;
  connect(&timer, &QTimer::timeout, form, &TfmFSBrowseForFolder::OnSelectTempFolderTestTimer);
  timer.start(50);
  const bool accepted = form->exec() == QDialog::Accepted;
  form->FTestTimer = nullptr;
  if (accepted) path = form->GetPath();
  return accepted;
}

void TfmFSBrowseForFolder::Empty() {
  delete gCachedForm.data();
  gCachedForm = nullptr;
}

// ---------------------------------------------------------------- tree

void TfmFSBrowseForFolder::EnsureTree() {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.EnsureTree method"));
  if (FoldersView->topLevelItemCount() == 0) BuildTree();
}

void TfmFSBrowseForFolder::BuildTree() {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.BuildTree action"));
  FoldersView->clear();
  FItemList.clear();
  LabelProgress->show();
  gbActions->hide();
  for (const ICommonFSItemPtr& root : FolderPicker::Roots(FRemoteHostCount)) AddNode(nullptr, root);
  LabelProgress->hide();
  gbActions->show();
  CheckOk();
}

QTreeWidgetItem* TfmFSBrowseForFolder::AddNode(QTreeWidgetItem* parent, const ICommonFSItemPtr& item) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FoldersView);
  node->setText(0, parent ? item->GetShortCaption() : FolderPicker::RootCaption(item));
  // Mounts and user folders are named by their last element: the full path is the hint.
  if (const QString full = item->GetFullName(); full.startsWith(u'/') && full != node->text(0))
    node->setToolTip(0, full);
  node->setIcon(0, IconFor(item));
  node->setChildIndicatorPolicy(FolderPicker::MayHaveFolders(item) ? QTreeWidgetItem::ShowIndicator
                                                                   : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  FItemList.insert(node, item);
  return node;
}

ICommonFSItemPtr TfmFSBrowseForFolder::ItemOf(QTreeWidgetItem* node) const {
  return node ? FItemList.value(node) : nullptr;
}

int TfmFSBrowseForFolder::AppendFolders(QTreeWidgetItem* node, int depth) {
  int added = 0;
  for (const auto& [name, child] : FolderPicker::Folders(ItemOf(node))) {
    QTreeWidgetItem* childNode = AddNode(node, child);
    ++added;
    if (depth > 0) AppendFolders(childNode, depth - 1);
  }
  if (added == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  return added;
}

void TfmFSBrowseForFolder::ExpandNodeLittly(QTreeWidgetItem* node, bool expand) {
  if (!node) return;
  if (node->childCount() == 0 && Supports<ICommonContainerFSItem>(ItemOf(node))) {
    if (AppendFolders(node, 0) > 0) QCoreApplication::processEvents();
  }
  if (expand) node->setExpanded(true);
}

void TfmFSBrowseForFolder::DeleteChildren(QTreeWidgetItem* node) {
  while (node->childCount() > 0) {
    QTreeWidgetItem* child = node->child(0);
    DeleteChildren(child);
    FItemList.remove(child);
    delete child;
  }
}

bool TfmFSBrowseForFolder::AddDotFoldersOnTheWay(QTreeWidgetItem* node, const QString& path) {
  // A dot folder is not listed, but one the path asked for lies in is shown.
  bool added = false;
  for (const auto& [name, child] : FolderPicker::Folders(ItemOf(node), path)) {
    if (name.startsWith(u'.') && !ChildNamed(node, child->GetFullName())) {
      AddNode(node, child);
      added = true;
    }
  }
  return added;
}

QTreeWidgetItem* TfmFSBrowseForFolder::ChildNamed(QTreeWidgetItem* node, const QString& fullName) const {
  for (int c = 0; c < node->childCount(); ++c)
    if (FolderPicker::SameName(ItemOf(node->child(c))->GetFullName(), fullName)) return node->child(c);
  return nullptr;
}

void TfmFSBrowseForFolder::Select(QTreeWidgetItem* node) {
  FoldersView->setCurrentItem(node);
}

void TfmFSBrowseForFolder::FoldersViewClick() {
  if (QTreeWidgetItem* node = FoldersView->currentItem()) ExpandNodeLittly(node, true);
  CheckOk();
}

void TfmFSBrowseForFolder::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Built after the form is on screen, so the user sees it at once.
  if (FoldersView->topLevelItemCount() == 0)
    QMetaObject::invokeMethod(this, &TfmFSBrowseForFolder::BuildTree, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, [this] { OnSelectFolder(); }, Qt::QueuedConnection);
}

void TfmFSBrowseForFolder::OnSelectFolder() {
  if (FPathToSelect.isEmpty()) return;
  if (FRemoteHostCount > 0) {
    // Settles the user context before remote items are opened.
    if (const auto authentication = FileSystemManager()->GetAuthenticationContextManager()) {
      QString login, password;
      authentication->ReturnCredentials(login, password);
    }
  }
  SetPath(FPathToSelect);
  FPathToSelect.clear();
}

// ---------------------------------------------------------------- path

QString TfmFSBrowseForFolder::GetPath() {
  return FolderPicker::PathOf(ItemOf(FoldersView->currentItem()), FSelectContainers);
}

void TfmFSBrowseForFolder::SetPath(const QString& path) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.SetPath ") + path);
  FoldersView->setEnabled(false);
  EnsureTree();
  [&] {
    ICommonFSItemPtr item;
    try {
      item = FileSystemManager()->GetItemByFullName(path);
    } catch (const Exception&) {
      return;
    }
    if (!Supports<ICommonFSChild>(item)) return;
    ICommonFileSystemPtr fileSystem;
    const std::vector<ICommonFSItemPtr> ancestors = FolderPicker::Ancestors(item, fileSystem);
    if (ancestors.empty()) return;
    const QString fullName = item->GetFullName();
    for (int i = 0; i < FoldersView->topLevelItemCount(); ++i) {
      QTreeWidgetItem* root = FoldersView->topLevelItem(i);
      const ICommonFSItemPtr rootItem = ItemOf(root);
      const auto rootChild = Supports<ICommonFSChild>(rootItem);
      const ICommonFileSystemPtr rootFileSystem = rootChild ? rootChild->GetFileSystem() : nullptr;
      if (rootChild && rootFileSystem &&
          FolderPicker::StartsWithName(fullName, rootFileSystem->AddSeparator(rootItem->GetFullName()))) {
        ExpandNodeLittly(root, true);
        Select(root);
        QTreeWidgetItem* current = root;
        bool hiddenAdded = false;
        for (bool descended = true; descended;) {
          descended = false;
          for (int c = 0; c < current->childCount(); ++c) {
            QTreeWidgetItem* child = current->child(c);
            const QString childName = ItemOf(child)->GetFullName();
            if (FolderPicker::SameName(childName, fullName)) {
              Select(child);
              return;
            }
            if (FolderPicker::StartsWithName(fullName, rootFileSystem->AddSeparator(childName))) {
              ExpandNodeLittly(child, true);
              Select(child);
              current = child;
              descended = true;
              hiddenAdded = false;
              break;
            }
          }
          if (!descended && !hiddenAdded) {
            hiddenAdded = true;
            descended = AddDotFoldersOnTheWay(current, fullName);
          }
        }
        return;
      }
      const ICommonFileSystemPtr byItem = FileSystemManager()->GetFileSystemByItem(rootItem);
      if (fileSystem && byItem && byItem->GetShortName() == fileSystem->GetShortName()) {
        // Several roots may share the file system (one per mount): the walk starts
        // at the root that is, or holds, the top ancestor.
        size_t first = 0;
        if (FolderPicker::SameName(rootItem->GetFullName(), ancestors.front()->GetFullName())) {
          first = 1;
        } else {
          ExpandNodeLittly(root, false);
          if (!ChildNamed(root, ancestors.front()->GetFullName())) continue;
        }
        ExpandNodeLittly(root, true);
        Select(root);
        QTreeWidgetItem* current = root;
        for (size_t a = first; a < ancestors.size(); ++a) {
          QTreeWidgetItem* found = ChildNamed(current, ancestors[a]->GetFullName());
          if (!found && AddDotFoldersOnTheWay(current, fullName))
            found = ChildNamed(current, ancestors[a]->GetFullName());
          if (!found) break;
          ExpandNodeLittly(found, true);
          Select(found);
          current = found;
        }
        return;
      }
    }
  }();
  FoldersView->setEnabled(true);
  CheckOk();
}

void TfmFSBrowseForFolder::CheckOk() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  if (!node)
    gbActions->setTitle(QString());
  else if (item)
    gbActions->setTitle(QStringLiteral("%1 [%2]").arg(node->text(0), item->GetShortCaption()));
  else
    gbActions->setTitle(node->text(0));
  bbOk->setEnabled(node && !GetPath().isEmpty());
  const bool folder = Supports<ICommonFolderFSItem>(item) != nullptr;
  const bool container = Supports<ICommonContainerFSItem>(item) != nullptr;
  CreateNewFolderLabel->setEnabled(folder);
  DeleteFolderLabel->setEnabled(folder);
  RenameLabel->setEnabled(item != nullptr);
  ExploreLabel->setEnabled(container);
  RefreshLabel->setEnabled(container);
}

// ---------------------------------------------------------------- actions

void TfmFSBrowseForFolder::CreateNewFolderLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const auto folder = Supports<ICommonFolderFSItem>(ItemOf(node));
  if (!folder) return;
  const QString caption = folder->GetShortCaption();
  QString name;
  if (!Prompts().InputQuery(Text("FSBrowseForFolderFM_CreateFolderTitle", "Create subfolder of %s", caption),
                            Text("FSBrowseForFolderFM_CreateFolderPrompt", "Please enter subfolder name of %s", caption),
                            name))
    return;
  if (!folder->CreateFolderByShortName(name)) return;
  DeleteChildren(node);
  AppendFolders(node, 0);
  node->setExpanded(true);
}

void TfmFSBrowseForFolder::DeleteFolderLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  const auto element = Supports<ICommonFSElement>(item);
  if (!element || !Supports<ICommonFolderFSItem>(element->GetParent())) return;
  const QString caption = item->GetShortCaption();
  if (!Prompts().Confirm(Text("FSBrowseForFolderFM_DeleteFolderTitle", "%s deletion confirmation", caption),
                         Text("FSBrowseForFolderFM_DeleteFolderPrompt", "Delete %s?", caption)))
    return;
  if (!element->Delete()) return;
  QTreeWidgetItem* parent = node->parent();
  if (parent) Select(parent);
  DeleteChildren(node);
  FItemList.remove(node);
  delete node;
  CheckOk();
}

void TfmFSBrowseForFolder::RenameLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  const auto element = Supports<ICommonFSElement>(item);
  if (!element) return;
  const auto parent = element->GetParent();
  if (!Supports<ICommonFolderFSItem>(parent)) return;
  const QString parentCaption = parent->GetShortCaption();
  QString name = item->GetShortName();
  if (!Prompts().InputQuery(
          Text("FSBrowseForFolderFM_CreateFolderTitle", "Create subfolder of %s", parentCaption),
          Text("FSBrowseForFolderFM_CreateFolderPrompt", "Please enter subfolder name of %s", parentCaption), name))
    return;
  if (!element->Rename(name)) return;
  node->setText(0, name);
  CheckOk();
}

void TfmFSBrowseForFolder::ExploreLabelClick() {
  const auto folder = Supports<ICommonFolderFSItem>(ItemOf(FoldersView->currentItem()));
  if (!folder) return;
  // The desktop's file manager can show local folders only.
  const QString name = folder->GetFullName();
  const ILauncherPtr launcher = GetLauncher();
  if (launcher && name.startsWith(u'/')) launcher->explore(name);
}

void TfmFSBrowseForFolder::RefreshLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  if (!Supports<ICommonContainerFSItem>(item)) return;
  DeleteChildren(node);
  if (const ICommonFSItemPtr fresh = FileSystemManager()->GetItemByFullName(item->GetFullName())) {
    FItemList.insert(node, fresh);
  }
  AppendFolders(node, 0);
  node->setExpanded(true);
  CheckOk();
}

// ---------------------------------------------------------------- automatic walk

bool TfmFSBrowseForFolder::TestWalkStep() {
  const QString temp = FSPaths::AddSlash(GetTempDirectory());
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  if (item && FSPaths::AddSlash(item->GetFullName()) == temp) {
    CheckOk();
    if (bbOk->isEnabled()) bbOk->click();
    return false;
  }
  ExpandNodeLittly(node, true);
  QTreeWidgetItem* next = FoldersView->itemBelow(node);
  if (node && node->childCount() > 0) next = node->child(0);
  if (!next || ++FTestSteps > 256) {
    SetPath(FSPaths::ExcludeSlash(temp));
    CheckOk();
    if (bbOk->isEnabled()) bbOk->click();
    return false;
  }
  Select(next);
  CheckOk();
  return true;
}

void TfmFSBrowseForFolder::OnSelectTempFolderTestTimer() {
  if (!FoldersView->currentItem()) {
    if (FoldersView->topLevelItemCount() == 0) return;
    Select(FoldersView->topLevelItem(0));
    FoldersView->setFocus();
    if (FTestTimer) FTestTimer->stop();
    while (isVisible() && TestWalkStep()) QCoreApplication::processEvents();
    return;
  }
  if (!TestWalkStep() && FTestTimer) FTestTimer->stop();
}
