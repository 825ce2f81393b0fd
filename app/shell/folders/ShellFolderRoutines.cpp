/*
 * Helpers around the process's shell namespace: they turn names, paths and IDs into folder nodes
 * and back. The queries answer false when the namespace throws, while ResolveRootFolder raises
 * EInvalidPath for a root it cannot resolve. Exceptions handed to ReportShellException go to the
 * one installed handler, or to the log when there is none.
 */
#include "app/shell/folders/ShellFolderRoutines.h"

#include "app/shell/folders/ShellVerbs.h"

#include "foundation/logs/InMemoryLog.h"

#include <array>

namespace {
// The position is the TRootFolder value: RootFolderByName casts the index and RootFolderName
// indexes with the enum, so both lists must change together.
constexpr std::array<const char*, 23> kRootNames = {
    "rfDesktop",         "rfMyComputer",          "rfNetwork",         "rfRecycleBin", "rfAppData",
    "rfCommonDesktopDirectory", "rfCommonPrograms", "rfCommonStartMenu", "rfCommonStartup",
    "rfControlPanel",    "rfDesktopDirectory",    "rfFavorites",       "rfFonts",      "rfInternet",
    "rfPersonal",        "rfPrinters",            "rfPrintHood",       "rfPrograms",   "rfRecent",
    "rfSendTo",          "rfStartMenu",           "rfStartup",         "rfTemplates"};
std::function<void(std::exception_ptr)> gExceptionHandler;
}  // namespace

bool SameVerb(const QString& verb, const char* name) {
  return verb.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

void SetShellExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  gExceptionHandler = std::move(handler);
}

void ReportShellException(std::exception_ptr error) {
  if (gExceptionHandler) {
    gExceptionHandler(error);
    return;
  }
  // Rethrowing is how the stored exception's type is recovered; `error` must hold an exception,
  // since rethrowing a null pointer is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    InMemoryLog()->Write(e);
  } catch (...) {
    InMemoryLog()->Write(QStringLiteral("Shell view: unknown exception"));
  }
}

TShellFolderPtr CreateFolderFromPath(const QString& path) {
  const TItemIDList id = ShellNamespace()->Parse(path);
  if (id.IsNil()) return nullptr;
  return CreateRootFromPIDL(id, true);
}

QList<TItemIDList> SplitPIDLToList(const TItemIDList& id) {
  QList<TItemIDList> result;
  TItemIDList current = CopyPIDL(id);
  // Stripping comes before copying, which keeps the ID itself out. For A/B/C the loop prepends
  // A/B, then A, then the empty list, giving [empty, A, A/B].
  while (GetPidlItemCount(current) > 0) {
    StripLastID(current);
    result.prepend(CopyPIDL(current));
  }
  return result;
}

TShellFolderPtr DesktopRootFolder() {
  return DesktopShellFolder();
}

bool PIDLsEqual(const TItemIDList& a, const TItemIDList& b) {
  if (a.IsNil() || b.IsNil()) return false;
  try {
    return PIDLsEqual(*ShellNamespace(), a, b);
  } catch (const Exception&) {
    return false;
  }
}

int RootFolderByName(const QString& name) {
  for (size_t i = 0; i < kRootNames.size(); ++i)
    if (name.compare(QLatin1String(kRootNames[i]), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

QString RootFolderName(TRootFolder folder) {
  return QLatin1String(kRootNames.at(static_cast<size_t>(folder)));
}

bool FolderHasAnyItem(const TShellFolderPtr& folder, quint32 shcontf) {
  if (!folder) return false;
  try {
    return !folder->Namespace()->Children(folder->AbsoluteID(), shcontf).isEmpty();
  } catch (const Exception&) {
    return false;
  }
}

void InvokeFolderVerb(const TShellFolderPtr& folder, const QString& verb) {
  if (!folder) return;
  RunShellVerb(folder, verb);
}

TShellFolderPtr ResolveRootFolder(TShellFolderPtr& folder, const TRoot& oldRoot, TRoot& root, bool cached) {
  TItemIDList id;
  // Names are tried before paths, so "RFDESKTOP" is the special folder. An empty root leaves the
  // ID nil and ends in the error below.
  const int special = RootFolderByName(root);
  if (special >= 0) {
    id = ShellNamespace()->SpecialFolder(RootFolderCSIDL(static_cast<TRootFolder>(special)));
  } else if (!root.isEmpty()) {
    // Linux names may end in ':'; there is no drive form to complete.
    id = ShellNamespace()->Parse(root);
  }
  if (id.IsNil()) {
    // Built before `root` is overwritten, so it quotes the refused text.
    const QString message = QStringLiteral("Error setting path: \"%1\"").arg(root);
    root = oldRoot;
    throw EInvalidPath(message);
  }
  // Made before the old node is let go, so an exception here leaves `folder` as it was.
  TShellFolderPtr result = CreateRootFromPIDL(id, cached);
  folder.reset();
  return result;
}
