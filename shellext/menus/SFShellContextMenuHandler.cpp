/*
 * Seeds and updates a target folder shared by the whole process, and asks for the target before a
 * command goes on. SFInitialize reads the selection, fills the remembered folder if it is still
 * empty and settles whether the items are owner-drawn. When an item is picked, PrepareTarget leads
 * to SelectTargetFolder, which starts the picker from the target or the remembered folder and
 * stores the choice. The registration hooks work on one list of keys and, inside a registration
 * session, on the action files too.
 */
#include "shellext/menus/SFShellContextMenuHandler.h"

#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "shellext/com/ComServer.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ServerIds.h"
#include "shellext/registration/ActionFiles.h"
#include "shellext/registration/KeyStore.h"
#include "shellext/registration/Places.h"
#include "vfs/picker/FSBrowseForFolderFM.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include <mutex>

namespace {
const TMenuHandlerTexts kTexts{"SteadfileDoCopyWithBrowse",
                               "SteadfileDoMoveWithBrowse",
                               "USFShellContextMenuHandler_CopyCM",
                               "USFShellContextMenuHandler_MoveCM",
                               "USFShellContextMenuHandler_HelpTextCopyCM",
                               "USFShellContextMenuHandler_HelpTextMoveCM"};

// Guards gLastTargetFolder and gPicker. It is not recursive: code holding it must not call
// SFLastTargetFolder, SFClearLastTargetFolder or SetFolderPicker.
std::mutex gLock;
QString gLastTargetFolder;
TSFShellContextMenuHandler::TFolderPicker gPicker;

bool PickWithTheFolderPicker(const QString& ACaption, QString& AFolder) {
  // The picker shows the file-system manager's tree; this library keeps its own.
  static std::once_flag fileSystems;
  // If the initialisation throws, the flag stays unset and the next pick tries again.
  std::call_once(fileSystems, [] { InitializeFileSystemManager(); });
  // A test run of the whole chain walks the picker to the temporary folder by itself.
  if (qEnvironmentVariableIsSet("STEADFILE_SHELL_TEST_PICK_TEMP_FOLDER"))
    return TfmFSBrowseForFolder::DoTestBrowseTempFolderAutomatically(nullptr, ACaption, AFolder);
  return TfmFSBrowseForFolder::DoBrowse(nullptr, ACaption, AFolder, false);
}

// The applications menu stands where the Start menu stood.
QString StartMenuFolder() {
  return XdgDataHome() + QStringLiteral("/applications");
}

// Registration and removal must pass the same list: removal rebuilds each file's contents from
// these texts and takes away a file only when its bytes match.
QList<TMenuAction> MenuActions() {
  return {{QLatin1String(kTexts.CopyVerb), SFMenuItemText(kTexts, false), SFMenuHelpText(kTexts, false)},
          {QLatin1String(kTexts.MoveVerb), SFMenuItemText(kTexts, true), SFMenuHelpText(kTexts, true)}};
}
}  // namespace

QString SFLastTargetFolder() {
  std::lock_guard lock(gLock);
  return gLastTargetFolder;
}

void SFClearLastTargetFolder() {
  std::lock_guard lock(gLock);
  gLastTargetFolder.clear();
}

QStringList SFContextMenuHandlerKeys() {
  const QString tail = QStringLiteral("\\shellex\\ContextMenuHandlers\\") + QLatin1String(kHandlerKeyName);
  return {QStringLiteral("Drive") + tail, QStringLiteral("Directory") + tail, QStringLiteral("*") + tail};
}

TSFShellContextMenuHandler::TSFShellContextMenuHandler()
    : TSFShellMenuHandlerBase(IID_ISFShellContextMenuHandler64, kTexts) {}

TSFShellContextMenuHandler::~TSFShellContextMenuHandler() {
  TfmFSBrowseForFolder::Empty();
}

void TSFShellContextMenuHandler::SetFolderPicker(TFolderPicker APicker) {
  std::lock_guard lock(gLock);
  gPicker = std::move(APicker);
}

HRESULT TSFShellContextMenuHandler::SFInitialize(const char* AFolder, IDataObjectLite* AData, void*) {
  TraceLine(QStringLiteral("TSFShellContextMenuHandler.SFInitialize"));
  // A throw inside ReadSelection leaves E_FAIL standing; a throw later, while the remembered
  // folder is being filled, keeps the result already obtained.
  HRESULT result = E_FAIL;
  try {
    result = ReadSelection(AFolder, AData);
    std::lock_guard lock(gLock);
    // Filled only while empty, so a folder picked earlier outlives later initialisations. With no
    // target and /home/u/a.txt as the first source, it becomes /home/u.
    if (gLastTargetFolder.isEmpty()) {
      if (!FTargetPath.isEmpty())
        gLastTargetFolder = FTargetPath;
      else if (FSourceList.Count() == 0)
        gLastTargetFolder = XdgUserDir(TXdgUserDir::Documents);
      else
        gLastTargetFolder = QFileInfo(FSourceList[0]).path();
    }
  } catch (...) {
    SFShowShellException(std::current_exception());
  }
  const QString startMenu = StartMenuFolder();
  // Worked out anew on each initialisation, even after an exception, so a reused handler keeps no
  // old answer. The paths must match exactly: the applications folder itself counts, an entry
  // inside it does not, and of the sources just the first is compared.
  FWarnNoOwndraw = FTargetPath == startMenu || (FSourceList.Count() > 0 && FSourceList[0] == startMenu);
  return result;
}

bool TSFShellContextMenuHandler::SelectTargetFolder() {
  if (FTargetPath.isEmpty()) FTargetPath = SFLastTargetFolder();
  const QString subject = FSourceList.Count() == 1
                              ? FSourceList[0]
                              : FormatTranslated(QStringLiteral("USFShellContextMenuHandler_Items"),
                                                 QStringLiteral("%d item(s)"), {FSourceList.Count()});
  const QString caption =
      FormatTranslated(QStringLiteral("USFShellContextMenuHandler_BrowseCaption"),
                       QStringLiteral("Steadfile: Please, select target folder for %s"), {subject});
  // The picker is copied under the lock and called without it, so the lock is not held while the
  // user chooses and a picker may itself call the functions that take it.
  TFolderPicker picker;
  {
    std::lock_guard lock(gLock);
    picker = gPicker;
  }
  // FTargetPath goes in as the folder to preselect and comes back as the choice. When the picker
  // answers false, the remembered folder stays as it was.
  const bool chosen = picker ? picker(caption, FTargetPath) : PickWithTheFolderPicker(caption, FTargetPath);
  if (chosen) {
    std::lock_guard lock(gLock);
    gLastTargetFolder = FTargetPath;
  }
  return chosen;
}

void TSFShellContextMenuHandler::MeasureItem(TMeasureItemStruct& AItem) {
  const QFontMetrics metrics(QGuiApplication::font());
  const QString text = ItemText(AItem.itemID);
  AItem.itemWidth = std::uint32_t(metrics.horizontalAdvance(text));
  // At least 16 high: a font height of 14 gives 16, one of 21 stays 21.
  AItem.itemHeight = std::uint32_t(std::max(metrics.height(), 16));
}

namespace {
// The file managers call the host program beside the library, which finds the handler
// through the keys.
QString HostFile() {
  // A library at /opt/s/lib.so gives /opt/s/steadfile-shellhost. This path is written into the
  // action files' commands.
  return QFileInfo(TComServer::Instance().ServerFileName()).path() + QStringLiteral("/steadfile-shellhost");
}
}  // namespace

void TSFShellContextMenuHandler::OnRegisterProc(TExtTypedComObjectFactory&, TKeyStore& AKeys) {
  const QString clsid = GUIDToString(CLASS_SFShellContextMenuHandler64);
  for (const QString& key : SFContextMenuHandlerKeys()) AKeys.WriteValue(key, {}, clsid);
  // Without a current session just the keys are written.
  if (TRegistrationSession* session = TRegistrationSession::Current())
    SFWriteActionFiles(*session, HostFile(), MenuActions());
}

void TSFShellContextMenuHandler::OnUnRegisterProc(TExtTypedComObjectFactory&, TKeyStore& AKeys) {
  for (const QString& key : SFContextMenuHandlerKeys()) AKeys.DeleteKey(key);
  // A file that cannot be removed fails the whole unregistration, which then puts back
  // what it took: nothing is left half done. Thunar's file, which its user edits too, is
  // the one exception: the rest goes on without it.
  if (TRegistrationSession* session = TRegistrationSession::Current())
    SFRemoveActionFiles(*session, HostFile(), MenuActions());
}
