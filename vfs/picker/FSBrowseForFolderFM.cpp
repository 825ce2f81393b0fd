/*
 * Shows a modal dialog with a tree of folders, lets the user make, rename, delete, open or refresh
 * them, and returns the chosen path. The form and its tree are kept between calls. Background
 * workers list the folders and send answers back, and ApplyAnswer fills the nodes showing the
 * folder. A path to select is looked up in the background too; ContinueWalk then goes down towards
 * it, stops at a folder not yet listed and resumes with the next answer. FNodes and FNodesByName
 * hold raw node pointers, so they must change together with the tree.
 */
#include "vfs/picker/FSBrowseForFolderFM.h"

#include "foundation/forms/MessageDialog.h"
#include "foundation/language/LangTools.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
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

// Becomes null by itself when the form is destroyed, for instance together with the owner window
// that DoBrowse gave it, so Cached then builds a new form.
QPointer<TfmFSBrowseForFolder> gCachedForm;
std::shared_ptr<IFolderPickerPrompts> gPrompts;

class TQtFolderPickerPrompts : public IFolderPickerPrompts {
 public:
  bool InputQuery(const QString& title, const QString& prompt, QString& value) override {
    bool ok = false;
    // value is both the text first shown and the result. It is written only on OK, so after a
    // cancel the caller still has what it put in.
    const QString text =
        QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = text;
    return ok;
  }
  bool Confirm(const QString& title, const QString& text) override {
    return ShowMessageDlgFM(QApplication::activeWindow(), TMsgDlgType::mtConfirmation, mbYes | mbNo, text, title,
                            QString()) == mrYes;
  }
  void Tell(const QString& title, const QString& text) override {
    ShowMessageDlgFM(QApplication::activeWindow(), TMsgDlgType::mtWarning, mbOK, text, title, QString());
  }
};

// The default prompts are made on first use, so prompts set earlier through SetPrompts are kept,
// and setting null there brings the default back.
IFolderPickerPrompts& Prompts() {
  if (!gPrompts) gPrompts = std::make_shared<TQtFolderPickerPrompts>();
  return *gPrompts;
}

QString Text(const char* key, const char* fallback, const QString& argument) {
  return FormatTranslated(QString::fromLatin1(key), QString::fromLatin1(fallback), {argument});
}

// A flat, underlined push button looks like a link yet keeps keyboard focus, the & shortcut of its
// caption and the clicked signal.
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

// How long the automatic walk waits for a folder's listing before it goes on without
// the folder's children.
constexpr qint64 kTestWalkListingWaitMs = 2000;

}  // namespace

// The walk to a path: what the path was found to be, and the dot folders asked for on
// its way.
struct TfmFSBrowseForFolder::TWalk {
  // Tells this walk from earlier ones, so that a late look-up answer for a replaced walk is
  // dropped.
  quint64 Serial = 0;
  QString Path;
  // False until the look-up has answered. ContinueWalk does nothing before that, and StartListing
  // uses Path in place of FullName.
  bool Resolved = false;
  QString FullName;
  QStringList Ancestors;
  QString FileSystemName;
  // Folders whose dot folders this walk has asked for. Each is asked once; without this record a
  // missing name would be asked for over and over.
  QSet<QString> DotsAsked;
  // Those in DotsAsked that have no answer yet; ApplyAnswer takes them out.
  QSet<QString> DotsPending;
};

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
  // Fires for selections made in code as well as by the user, so it only refreshes the buttons.
  // Ending a walk is left to the click handler, or the walk's own Select would stop it.
  connect(FoldersView, &QTreeWidget::currentItemChanged, this, [this] { CheckOk(); });
  // The node is already expanded when this fires, hence false; the call is there to have its
  // folder, or the folders below it, listed.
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
  // Listings under way end at their next item; none is waited for.
  StopListings();
  // The look-up is not in FListings and needs a stop of its own. Answers still to come find their
  // QPointer empty and do nothing.
  if (FWalkLookUp) FWalkLookUp->Stop();
  if (gCachedForm == this) gCachedForm = nullptr;
}

// ---------------------------------------------------------------- class operations

TfmFSBrowseForFolder* TfmFSBrowseForFolder::Cached() {
  if (!gCachedForm) {
    gCachedForm = new TfmFSBrowseForFolder(nullptr);
    // The form must go before the application object does.
    static const bool routine = [] {
      // Qt runs the routine when the application object is destroyed. The static registers it
      // once, however often the form is made anew.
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

// The path is only noted here: exec shows the form, showEvent queues OnSelectFolder, and that
// starts the walk. The caller's path changes on acceptance only.
bool TfmFSBrowseForFolder::DoBrowse(QWidget* ownerWindow, const QString& caption, QString& path,
                                    bool selectContainers) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.DoBrowse with window action"));
  TfmFSBrowseForFolder* form = Cached();
  // The flags are passed again because setParent without them clears the window flag and would
  // turn the dialog into a child widget inside its owner.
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

// Runs the dialog with a timer in place of a user: the ticks move the selection through the tree
// in search of the temp folder and then click OK.
bool TfmFSBrowseForFolder::DoTestBrowseTempFolderAutomatically(QWidget*, const QString&, QString& path) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.DoTestBrowseTempFolderAutomatically action"));
  TfmFSBrowseForFolder* form = Cached();
  form->EnsureTree();
  form->SetPath(path);
  // Lives in this stack frame, so FTestTimer has to be cleared after exec; the tick handler checks
  // it before use.
  QTimer timer;
  form->FTestTimer = &timer;
  form->FTestSteps = 0;
  form->FTestFinishing = false;
  form->FTestWait.invalidate();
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
  // Old workers are stopped before their nodes go, and both maps are emptied with the tree because
  // they point to its nodes.
  StopListings();
  FoldersView->clear();
  FNodes.clear();
  FNodesByName.clear();
  LabelProgress->show();
  gbActions->hide();
  // A root's caption and icon look at its folder, which may be on a medium that does
  // not answer (a user folder linked to a share): they come in the background.
  std::vector<std::pair<QString, ICommonFSItemPtr>> roots;
  // Roots appear first with the short caption and a plain folder icon. The full name is kept with
  // each so that the worker's answer can find the node again without holding a pointer to it.
  for (const ICommonFSItemPtr& root : FolderPicker::Roots(FRemoteHostCount)) {
    AddNode(nullptr, root, root->GetShortCaption(), QIcon::fromTheme(QStringLiteral("folder")));
    roots.emplace_back(root->GetFullName(), root);
  }
  QPointer<TfmFSBrowseForFolder> self(this);
  FListings.push_back(TBackgroundListing::Start([self, roots](TBackgroundListing& work) {
    for (const auto& [fullName, root] : roots) {
      if (work.Stopped()) return;
      const QString caption = FolderPicker::RootCaption(root);
      const int image = GetImageIndexForPath(fullName, false, false);
      work.Answer([self, fullName, caption, image] {
        if (!self) return;
        const QString icon = image > 0 ? IconRegistry().NameOf(image) : QString();
        for (QTreeWidgetItem* node : self->FNodesByName.values(fullName)) {
          // The same folder may also be shown below another root; only top-level nodes take the
          // root caption.
          if (node->parent()) continue;
          node->setText(0, caption);
          if (!icon.isEmpty()) node->setIcon(0, QIcon::fromTheme(icon));
          self->SetPlainToolTip(node);
        }
        // The title of the actions box shows the current node's text, which may just have changed.
        self->CheckOk();
      });
    }
  }));
  LabelProgress->hide();
  gbActions->show();
  CheckOk();
  // A walk asked for before the tree was there starts from the new roots.
  if (FWalk && FWalk->Resolved) ContinueWalk();
}

// Adds the node and enters it in both maps. The FNodes entry has to be there before
// SetPlainToolTip, which reads the item through ItemOf. The name is entered as it is now, so a
// rename must move that entry.
QTreeWidgetItem* TfmFSBrowseForFolder::AddNode(QTreeWidgetItem* parent, const ICommonFSItemPtr& item,
                                               const QString& caption, const QIcon& icon) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FoldersView);
  node->setText(0, caption);
  node->setIcon(0, icon);
  // Every node is a container; its arrow stays until a listing finds no folder in it.
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  FNodes.insert(node, TNode{item});
  FNodesByName.insert(item->GetFullName(), node);
  SetPlainToolTip(node);
  return node;
}

void TfmFSBrowseForFolder::SetPlainToolTip(QTreeWidgetItem* node) {
  // Mounts and user folders are named by their last element: the full path is the hint.
  const QString full = ItemOf(node)->GetFullName();
  // For /media/usb shown as usb the hint is the full path. A node already showing its full path,
  // or a name not starting with /, gets an empty hint, which also wipes a reason left by
  // SetFailed.
  node->setToolTip(0, full.startsWith(u'/') && full != node->text(0) ? full : QString());
}

QTreeWidgetItem* TfmFSBrowseForFolder::AddFolderNode(QTreeWidgetItem* parent, const TFolderRow& row) {
  const QString icon = row.ImageIndex > 0 ? IconRegistry().NameOf(row.ImageIndex) : QString();
  return AddNode(parent, row.Item, row.Caption,
                 icon.isEmpty() ? QIcon::fromTheme(QStringLiteral("folder")) : QIcon::fromTheme(icon));
}

// A null node or one without an entry gives null, so callers may pass currentItem() as it comes.
ICommonFSItemPtr TfmFSBrowseForFolder::ItemOf(QTreeWidgetItem* node) const {
  const auto found = node ? FNodes.constFind(node) : FNodes.constEnd();
  return found != FNodes.constEnd() ? found->Item : nullptr;
}

// An unknown node counts as Failed, so nothing waits for it and no listing is asked for it.
TfmFSBrowseForFolder::TListState TfmFSBrowseForFolder::StateOf(QTreeWidgetItem* node) const {
  const auto found = node ? FNodes.constFind(node) : FNodes.constEnd();
  return found != FNodes.constEnd() ? found->State : TListState::Failed;
}

// Children go first, and the name entry before the FNodes entry, because ItemOf needs the latter
// to find the name. Deleting the tree item also takes it out of its parent.
void TfmFSBrowseForFolder::ForgetNode(QTreeWidgetItem* node) {
  DeleteChildren(node);
  // Removes this node's pair only; other nodes showing the same folder keep theirs.
  if (const ICommonFSItemPtr item = ItemOf(node)) FNodesByName.remove(item->GetFullName(), node);
  FNodes.remove(node);
  delete node;
}

void TfmFSBrowseForFolder::DeleteChildren(QTreeWidgetItem* node) {
  while (node->childCount() > 0) ForgetNode(node->child(0));
}

// The arrow goes and the reason becomes the hint, until a refresh or a rename puts the plain one
// back.
void TfmFSBrowseForFolder::SetFailed(QTreeWidgetItem* node, const QString& reason) {
  FNodes[node].State = TListState::Failed;
  node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  node->setToolTip(0, reason);
}

// Starts one worker that lists the targets in turn. With ahead it also lists the folders found,
// one level further; with dotsOnly the answer only adds dot folders to a node already listed.
void TfmFSBrowseForFolder::StartListing(std::vector<TListTarget> targets, bool ahead, bool dotsOnly) {
  if (targets.empty()) return;
  // The dot folders a walk goes through are shown; the desktop hides the others.
  const QString pathToShow = FWalk ? (FWalk->Resolved ? FWalk->FullName : FWalk->Path) : QString();
  // The worker carries this guard, but only the answers look through it. It also has its own copy
  // of the FInFlight pointer and so does not go through the form to claim a folder.
  QPointer<TfmFSBrowseForFolder> self(this);
  const TBackgroundListingPtr listing =
      TBackgroundListing::Start([self, inFlight = FInFlight, targets = std::move(targets), ahead, dotsOnly,
                                 pathToShow](TBackgroundListing& work) {
        // One folder: its rows, or the reason it could not be listed. A stop ends it.
        const auto listOne = [&work, &self, &inFlight, &pathToShow, dotsOnly](
                                 const QString& fullName, ICommonFSItemPtr item,
                                 bool lookUpAgain) -> std::vector<TFolderRow> {
          // A folder another listing is listing now gets its answer from that one.
          const QString key = dotsOnly ? QStringLiteral("dots:") + fullName : fullName;
          const TBackgroundListingPtr me = work.shared_from_this();
          // A dots-only listing and a full one of the same folder have different keys, dots:/a and
          // /a for the folder /a, so neither takes the other's answer for its own.
          if (!inFlight->Claim(key, me)) {
            // The folders found there were to be listed ahead by this listing: they
            // are asked for once that answer is in.
            if (!dotsOnly)
              work.Answer([self, fullName] {
                if (self) self->ListingLeftToAnother(fullName);
              });
            return {};
          }
          // Released before the answer goes out, so that a node asking again once the
          // answer has come is never left waiting for an answer that has gone.
          struct TRelease {
            // References are enough, as key and me are declared before release and so outlive it.
            // The destructor covers the way out by EAbort, where Now is not reached below.
            TInFlight& InFlight;
            const QString& Key;
            const TBackgroundListingPtr& Me;
            bool Done = false;
            void Now() {
              if (!Done) InFlight.Release(Key, Me);
              Done = true;
            }
            ~TRelease() { Now(); }
          } release{*inFlight, key, me};
          TFolderAnswer answer;
          answer.FullName = fullName;
          answer.DotsOnly = dotsOnly;
          try {
            // On a refresh the old item may stand for something that has changed, so a new one is
            // fetched by name and reaches the node through Fresh.
            if (lookUpAgain) {
              item = FileSystemManager()->GetItemByFullName(fullName);
              answer.Fresh = item;
            }
            const auto container = Supports<ICommonContainerFSItem>(item);
            if (!container) throw EInOutError(QStringLiteral("%1 is no longer there").arg(fullName));
            if (const auto& before = FolderPickerHooks().BeforeListing) before(fullName);
            TUTF8NamedInterfaceList list;
            work.List(container, list);
            // pathToShow lets through the dot folders on the way of a walk. Captions and icons are
            // fetched here in the worker, as they may wait on the medium.
            for (const auto& [name, child] : FolderPicker::FoldersOf(list, pathToShow)) {
              const QString full = child->GetFullName();
              answer.Rows.push_back({child, full, child->GetShortCaption(), GetImageIndexForPath(full, false, false)});
            }
          } catch (const EAbort&) {
            // An abort is not a failure of the folder: it ends the worker, and no answer goes out
            // for this folder.
            throw;
          } catch (...) {
            // Rows collected before the failure are dropped, so an answer has rows or a failure,
            // not both.
            answer.Rows.clear();
            answer.Failure = ExceptionMessage(std::current_exception());
          }
          // Copied before answer is moved into the closure, since the caller needs the rows to
          // list ahead.
          std::vector<TFolderRow> rows = answer.Rows;
          release.Now();
          work.Answer([self, answer = std::move(answer)] {
            if (self) self->ApplyAnswer(answer);
          });
          return rows;
        };
        for (const TListTarget& target : targets) {
          const std::vector<TFolderRow> rows = listOne(target.FullName, target.Item, target.LookUpAgain);
          // The folders found are listed too, so their arrows tell whether they hold any.
          if (ahead)
            for (const TFolderRow& row : rows) listOne(row.FullName, row.Item, false);
        }
      });
  // Forget the listings that have ended.
  std::erase_if(FListings, [](const std::weak_ptr<TBackgroundListing>& l) { return l.expired(); });
  FListings.push_back(listing);
}

// Succeeds when the key is free, is already held by work, or its holder has ended or been stopped.
// A stopped holder may bring no answer, so giving way to it could leave the node waiting. Workers
// call this at the same time, hence the lock.
bool TfmFSBrowseForFolder::TInFlight::Claim(const QString& key, const TBackgroundListingPtr& work) {
  std::lock_guard lock(Mutex);
  const auto found = Names.constFind(key);
  if (found != Names.constEnd())
    if (const TBackgroundListingPtr other = found->lock(); other && other != work && !other->Stopped()) return false;
  Names.insert(key, work);
  return true;
}

// Only the holder's own entry is erased: a stopped worker that comes back late must not free a key
// that another has claimed since.
void TfmFSBrowseForFolder::TInFlight::Release(const QString& key, const TBackgroundListingPtr& work) {
  std::lock_guard lock(Mutex);
  const auto found = Names.find(key);
  if (found != Names.end() && found->lock() == work) Names.erase(found);
}

int TfmFSBrowseForFolder::ListingsUnderWay() const {
  int count = 0;
  for (const auto& weak : FListings)
    if (const auto listing = weak.lock(); listing && !listing->Stopped()) ++count;
  return count;
}

void TfmFSBrowseForFolder::StopListings() {
  for (const auto& weak : FListings)
    if (const auto listing = weak.lock()) listing->Stop();
  FListings.clear();
}

// Lists the folder and, as ahead is true, the folders in it; ChildrenAsked is set now because the
// same worker does both.
void TfmFSBrowseForFolder::RequestListing(QTreeWidgetItem* node, bool lookUpAgain) {
  const ICommonFSItemPtr item = ItemOf(node);
  if (!item) return;
  TNode& info = FNodes[node];
  info.State = TListState::Listing;
  info.ChildrenAsked = true;
  StartListing({{item->GetFullName(), item, lookUpAgain}}, true, false);
}

// Lists the folders one level down so that their arrows tell the truth. If /a was listed together
// with its child /a/b, expanding /a/b has /a/b/c and its siblings listed here.
void TfmFSBrowseForFolder::RequestChildListings(QTreeWidgetItem* node) {
  TNode& info = FNodes[node];
  if (info.ChildrenAsked) return;
  info.ChildrenAsked = true;
  std::vector<TListTarget> targets;
  for (int c = 0; c < node->childCount(); ++c) {
    QTreeWidgetItem* child = node->child(c);
    if (StateOf(child) == TListState::Unlisted) targets.push_back({ItemOf(child)->GetFullName(), ItemOf(child)});
  }
  StartListing(std::move(targets), false, false);
}

// The worker that was to list the folders below gave way to another listing of this folder, so
// they have not been asked for after all. If the other answer is in and the node is open, they are
// asked for now; otherwise ApplyAnswer or a later expansion does it.
void TfmFSBrowseForFolder::ListingLeftToAnother(const QString& fullName) {
  for (QTreeWidgetItem* node : FNodesByName.values(fullName)) {
    FNodes[node].ChildrenAsked = false;
    if (StateOf(node) == TListState::Listed && node->isExpanded()) RequestChildListings(node);
  }
}

void TfmFSBrowseForFolder::ApplyAnswer(const TFolderAnswer& answer) {
  // Every node showing the folder takes the answer; a node that is gone has no entry.
  for (QTreeWidgetItem* node : FNodesByName.values(answer.FullName)) {
    TNode& info = FNodes[node];
    if (answer.DotsOnly) {
      if (info.State != TListState::Listed) continue;
      for (const TFolderRow& row : answer.Rows)
        if (row.Caption.startsWith(u'.') && !ChildNamed(node, row.FullName)) AddFolderNode(node, row);
      continue;
    }
    // A node already listed takes no second answer, which would add its rows twice; a failed one
    // keeps its failure until it is asked for again.
    if (info.State != TListState::Unlisted && info.State != TListState::Listing) continue;
    if (answer.Fresh) info.Item = answer.Fresh;
    if (!answer.Failure.isEmpty()) {
      SetFailed(node, answer.Failure);
      continue;
    }
    info.State = TListState::Listed;
    // AddFolderNode inserts into FNodes and may invalidate the reference info, so the entry is
    // looked up anew after this loop.
    for (const TFolderRow& row : answer.Rows) AddFolderNode(node, row);
    if (answer.Rows.empty()) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // Asked for by a listing that left the folder to this one: the arrows below now.
    if (!FNodes[node].ChildrenAsked && node->isExpanded()) RequestChildListings(node);
  }
  if (FWalk) {
    // Done after the rows are in, so that the walk continued below sees the new dot folders.
    if (answer.DotsOnly) FWalk->DotsPending.remove(answer.FullName);
    ContinueWalk();
  }
  CheckOk();
}

// Asks for what the state lacks: an unlisted folder's own listing, or the listings of the folders
// in a listed one. A node being listed or failed asks for nothing.
void TfmFSBrowseForFolder::ExpandNodeLittly(QTreeWidgetItem* node, bool expand) {
  if (!node) return;
  if (Supports<ICommonContainerFSItem>(ItemOf(node))) {
    const TListState state = StateOf(node);
    if (state == TListState::Unlisted)
      RequestListing(node);
    else if (state == TListState::Listed)
      RequestChildListings(node);
  }
  if (expand) node->setExpanded(true);
}

QTreeWidgetItem* TfmFSBrowseForFolder::ChildNamed(QTreeWidgetItem* node, const QString& fullName) const {
  for (int c = 0; c < node->childCount(); ++c)
    if (const ICommonFSItemPtr item = ItemOf(node->child(c)); item && FolderPicker::SameName(item->GetFullName(), fullName))
      return node->child(c);
  return nullptr;
}

void TfmFSBrowseForFolder::Select(QTreeWidgetItem* node) {
  FoldersView->setCurrentItem(node);
}

void TfmFSBrowseForFolder::FoldersViewClick() {
  // The user took over: a walk under way no longer moves the selection.
  if (FWalk) EndWalk();
  if (QTreeWidgetItem* node = FoldersView->currentItem()) ExpandNodeLittly(node, true);
  CheckOk();
}

void TfmFSBrowseForFolder::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Built after the form is on screen, so the user sees it at once.
  if (FoldersView->topLevelItemCount() == 0)
    QMetaObject::invokeMethod(this, &TfmFSBrowseForFolder::BuildTree, Qt::QueuedConnection);
  // Both calls are queued, and Qt delivers them in the order posted, so the tree is there before
  // OnSelectFolder starts its walk.
  QMetaObject::invokeMethod(this, [this] { OnSelectFolder(); }, Qt::QueuedConnection);
}

void TfmFSBrowseForFolder::hideEvent(QHideEvent* event) {
  // The listings go on and fill the kept tree; only the selection stays where it is.
  if (FWalk) EndWalk();
  QDialog::hideEvent(event);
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

// Starts a new walk in place of an earlier one. The selection moves only once the look-up has
// answered, and a path that is not found ends the walk without touching it.
void TfmFSBrowseForFolder::SetPath(const QString& path) {
  TraceLine(QStringLiteral("TfmFSBrowseForFolder.SetPath ") + path);
  EnsureTree();
  FWalk = std::make_unique<TWalk>();
  FWalk->Serial = ++FWalkSerial;
  FWalk->Path = path;
  // Looking the path up may wait on its medium: it is done in the background too.
  const quint64 serial = FWalk->Serial;
  QPointer<TfmFSBrowseForFolder> self(this);
  const TBackgroundListingPtr lookUp = TBackgroundListing::Start([self, serial, path](TBackgroundListing& work) {
    QString fullName, fileSystemName;
    QStringList ancestors;
    try {
      const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(path);
      if (Supports<ICommonFSChild>(item)) {
        ICommonFileSystemPtr fileSystem;
        for (const ICommonFSItemPtr& ancestor : FolderPicker::Ancestors(item, fileSystem))
          ancestors << ancestor->GetFullName();
        fullName = item->GetFullName();
        if (fileSystem) fileSystemName = fileSystem->GetShortName();
      }
    } catch (const EAbort&) {
      throw;
    } catch (const Exception&) {
      // A path that cannot be found leaves the tree as it was.
      ancestors.clear();
    }
    work.Answer([self, serial, fullName, fileSystemName, ancestors] {
      // The form may be gone, the walk ended by a click, or another one begun since; in each case
      // this answer is out of date.
      if (!self || !self->FWalk || self->FWalk->Serial != serial) return;
      if (ancestors.isEmpty()) return self->EndWalk();
      self->FWalk->Resolved = true;
      self->FWalk->FullName = fullName;
      self->FWalk->Ancestors = ancestors;
      self->FWalk->FileSystemName = fileSystemName;
      self->ContinueWalk();
    });
  });
  if (FWalkLookUp) FWalkLookUp->Stop();
  FWalkLookUp = lookUp;
}

// True when no more answer is to be waited for. Failed counts too, or the walk would stay there
// for ever; an unlisted folder is asked for here, and its answer continues the walk.
bool TfmFSBrowseForFolder::WalkReady(QTreeWidgetItem* node) {
  switch (StateOf(node)) {
    case TListState::Listed:
    case TListState::Failed:
      return true;
    case TListState::Unlisted:
      RequestListing(node);
      return false;
    case TListState::Listing:
      return false;
  }
  return false;
}

// Tells whether a missing name may still turn up as a hidden dot folder. For /a/.b/c, with /a
// listed before the walk, the first call asks for the dot folders and returns false; after the
// answer the walk finds /a/.b. If nothing fits even then, the next call returns true and the walk
// ends at /a.
bool TfmFSBrowseForFolder::WalkDotsSettled(QTreeWidgetItem* node) {
  if (StateOf(node) != TListState::Listed) return true;
  const ICommonFSItemPtr item = ItemOf(node);
  const QString name = item->GetFullName();
  if (FWalk->DotsPending.contains(name)) return false;
  if (FWalk->DotsAsked.contains(name)) return true;
  FWalk->DotsAsked.insert(name);
  FWalk->DotsPending.insert(name);
  StartListing({{name, item}}, false, true);
  return false;
}

// Goes as far as the known nodes allow and is called again by ApplyAnswer and BuildTree; what it
// needs between calls is in FWalk and the tree.
void TfmFSBrowseForFolder::ContinueWalk() {
  if (!FWalk || !FWalk->Resolved) return;
  // Copied because EndWalk destroys FWalk.
  const QString fullName = FWalk->FullName;
  const QStringList ancestors = FWalk->Ancestors;
  // The deepest node reached is selected; the walk ends there, or waits there for
  // the next answer.
  const auto wait = [this](QTreeWidgetItem* reached) { Select(reached); };
  const auto end = [this](QTreeWidgetItem* reached) {
    Select(reached);
    EndWalk();
  };
  // Each step starts from the roots again and goes down by names as far as the
  // folders are known: nodes that went away meanwhile are never reached.
  for (int i = 0; i < FoldersView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = FoldersView->topLevelItem(i);
    const ICommonFSItemPtr rootItem = ItemOf(root);
    // The first way down is by full name. With / as separator, /media/usb/docs lies under the root
    // /media/usb because it begins with /media/usb/; the added separator keeps /media/usb2 from
    // matching.
    const auto rootChild = Supports<ICommonFSChild>(rootItem);
    const ICommonFileSystemPtr rootFileSystem = rootChild ? rootChild->GetFileSystem() : nullptr;
    if (rootChild && rootFileSystem &&
        FolderPicker::StartsWithName(fullName, rootFileSystem->AddSeparator(rootItem->GetFullName()))) {
      QTreeWidgetItem* current = root;
      for (;;) {
        // Expanding runs ExpandNodeLittly, which may already ask for the listing; WalkReady then
        // finds the state Listing and only waits.
        current->setExpanded(true);
        if (!WalkReady(current)) return wait(current);
        QTreeWidgetItem* next = nullptr;
        for (int c = 0; c < current->childCount() && !next; ++c) {
          QTreeWidgetItem* child = current->child(c);
          const QString childName = ItemOf(child)->GetFullName();
          if (FolderPicker::SameName(childName, fullName)) return end(child);
          if (FolderPicker::StartsWithName(fullName, rootFileSystem->AddSeparator(childName))) next = child;
        }
        if (!next) return WalkDotsSettled(current) ? end(current) : wait(current);
        current = next;
      }
    }
    // The second way down is by the list of ancestors, for a target whose full name does not begin
    // with this root's name and separator, the root itself included.
    const ICommonFileSystemPtr byItem = FileSystemManager()->GetFileSystemByItem(rootItem);
    if (!FWalk->FileSystemName.isEmpty() && byItem && byItem->GetShortName() == FWalk->FileSystemName) {
      // Several roots may share the file system (one per mount): the walk starts at
      // the root that is, or holds, the top ancestor.
      qsizetype first = 0;
      if (FolderPicker::SameName(rootItem->GetFullName(), ancestors.front())) {
        first = 1;
      } else {
        // The root's children must be known before it can be ruled out; if none of them is the top
        // ancestor, the next root is tried.
        if (!WalkReady(root)) return wait(root);
        if (!ChildNamed(root, ancestors.front())) continue;
      }
      QTreeWidgetItem* current = root;
      for (qsizetype a = first; a < ancestors.size(); ++a) {
        current->setExpanded(true);
        if (!WalkReady(current)) return wait(current);
        QTreeWidgetItem* found = ChildNamed(current, ancestors[a]);
        if (!found && !WalkDotsSettled(current)) return wait(current);
        // The ancestor is missing even among the dot folders, so the walk ends at the deepest
        // folder found.
        if (!found) break;
        current = found;
      }
      return end(current);
    }
  }
  EndWalk();
}

void TfmFSBrowseForFolder::EndWalk() {
  FWalk.reset();
  if (FWalkLookUp) FWalkLookUp->Stop();
  FWalkLookUp = nullptr;
  CheckOk();
}

// Brings the actions box and the buttons in line with the current node. An enabled button does not
// prove that its action applies: renaming, for instance, also needs a parent that is a folder, so
// the click handlers test the item again.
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
  // The node is looked up again: the prompt let events in.
  node = FoldersView->currentItem();
  // If the selection moved to another folder during the prompt, nothing is created, since the name
  // was meant for the first one.
  if (ItemOf(node) != folder) return;
  if (!folder->CreateFolderByShortName(name)) return;
  // The old children go first, or the new listing would add them a second time.
  DeleteChildren(node);
  RequestListing(node);
  node->setExpanded(true);
}

void TfmFSBrowseForFolder::DeleteFolderLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  const auto element = Supports<ICommonFSElement>(item);
  // An item whose parent is not a folder is left alone, without a question.
  if (!element || !Supports<ICommonFolderFSItem>(element->GetParent())) return;
  const QString caption = item->GetShortCaption();
  if (!Prompts().Confirm(Text("FSBrowseForFolderFM_DeleteFolderTitle", "%s deletion confirmation", caption),
                         Text("FSBrowseForFolderFM_DeleteFolderPrompt", "Delete %s?", caption)))
    return;
  node = FoldersView->currentItem();
  if (ItemOf(node) != item) return;
  // A folder is deleted only when empty; a refusal is told with its reason.
  errno = 0;
  if (!element->Delete()) {
    // Read at once, since the calls that build the message may change errno. 0 means that no
    // system error was left behind, and the general text is used.
    const int error = errno;
    const QString reason = error != 0 ? SystemErrorText(error)
                                      : TranslateText(QStringLiteral("FSBrowseForFolderFM_DeleteFolderRefused"),
                                                      QStringLiteral("The file system refused it."));
    Prompts().Tell(windowTitle(),
                   FormatTranslated(QStringLiteral("FSBrowseForFolderFM_DeleteFolderFailed"),
                                    QStringLiteral("The folder %s was not deleted: %s"), {item->GetFullName(), reason}));
    return;
  }
  QTreeWidgetItem* parent = node->parent();
  // The selection moves up before the node is deleted, so the current item is not one about to
  // vanish.
  if (parent) Select(parent);
  ForgetNode(node);
  CheckOk();
}

void TfmFSBrowseForFolder::RenameLabelClick() {
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  const auto element = Supports<ICommonFSElement>(item);
  if (!element) return;
  const auto parent = element->GetParent();
  if (!Supports<ICommonFolderFSItem>(parent)) return;
  const QString caption = item->GetShortCaption();
  QString name = item->GetShortName();
  if (!Prompts().InputQuery(Text("FSBrowseForFolderFM_RenameFolderTitle", "Rename folder %s", caption),
                            Text("FSBrowseForFolderFM_RenameFolderPrompt", "Please enter new name of %s", caption),
                            name))
    return;
  node = FoldersView->currentItem();
  if (ItemOf(node) != item) return;
  // Taken before Rename, because the item is asked for its new name afterwards and the old map
  // entry could then not be found.
  const QString oldName = item->GetFullName();
  if (!element->Rename(name)) return;
  node->setText(0, name);
  SetPlainToolTip(node);
  // The folders below were listed under the old name: they are listed again.
  FNodesByName.remove(oldName, node);
  FNodesByName.insert(item->GetFullName(), node);
  DeleteChildren(node);
  // Back to the state before any listing: an open node is listed again right away, a collapsed one
  // when it is next expanded.
  FNodes[node].State = TListState::Unlisted;
  FNodes[node].ChildrenAsked = false;
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  if (node->isExpanded()) RequestListing(node);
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
  if (!Supports<ICommonContainerFSItem>(ItemOf(node))) return;
  // A listing of the folder under way answers the refresh: a folder that does not
  // answer never holds more than one worker.
  if (StateOf(node) == TListState::Listing) return;
  DeleteChildren(node);
  // A failed or empty folder has lost its arrow and may show a failure as its hint; both are reset
  // for the new listing.
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  SetPlainToolTip(node);
  // With true the item is looked up by name again, so a folder removed since then shows as failed.
  RequestListing(node, true);
  node->setExpanded(true);
  CheckOk();
}

// ---------------------------------------------------------------- automatic walk

bool TfmFSBrowseForFolder::TestWalkStep() {
  // The direct selection of the temp folder runs as a walk of its own.
  if (FWalk) return true;
  // The direct walk has ended. Whether or not it reached the temp folder, OK is clicked if
  // enabled, and the false stops the timer.
  if (FTestFinishing) {
    CheckOk();
    if (bbOk->isEnabled()) bbOk->click();
    return false;
  }
  const QString temp = FSPaths::AddSlash(GetTempDirectory());
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  if (item && FSPaths::AddSlash(item->GetFullName()) == temp) {
    CheckOk();
    if (bbOk->isEnabled()) bbOk->click();
    return false;
  }
  if (node) {
    const TListState state = StateOf(node);
    if (state == TListState::Unlisted) {
      ExpandNodeLittly(node, true);
      // Times this node's listing from the moment it was asked for; while the clock is not
      // running, a listing under way is not waited for.
      FTestWait.start();
      return true;
    }
    // A folder that does not answer is left unexpanded after a while.
    if (state == TListState::Listing && FTestWait.isValid() && FTestWait.elapsed() < kTestWalkListingWaitMs)
      return true;
    node->setExpanded(true);
  }
  // The search takes the next visible row, but goes into a listed folder's first child when it has
  // one.
  QTreeWidgetItem* next = node ? FoldersView->itemBelow(node) : nullptr;
  if (node && node->childCount() > 0 && StateOf(node) == TListState::Listed) next = node->child(0);
  // At the end of the tree or on the 257th move the search gives up and SetPath goes straight to
  // the temp folder; a later tick clicks OK.
  if (!next || ++FTestSteps > 256) {
    FTestFinishing = true;
    SetPath(FSPaths::ExcludeSlash(temp));
    return true;
  }
  Select(next);
  FTestWait.invalidate();
  CheckOk();
  return true;
}

void TfmFSBrowseForFolder::OnSelectTempFolderTestTimer() {
  // Ticks do nothing until the tree has a root; then the first root is selected, and the steps
  // begin with the next tick.
  if (!FoldersView->currentItem()) {
    if (FoldersView->topLevelItemCount() == 0) return;
    Select(FoldersView->topLevelItem(0));
    FoldersView->setFocus();
    // Steps follow one another as fast as the listings answer.
    if (FTestTimer) FTestTimer->setInterval(5);
    return;
  }
  if (!TestWalkStep() && FTestTimer) FTestTimer->stop();
}
