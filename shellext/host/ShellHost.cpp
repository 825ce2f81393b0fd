#include "shellext/host/ShellHost.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ShellInterfaces.h"
#include "shellext/handoff/TrustedPath.h"
#include "shellext/host/HostObjects.h"
#include "shellext/registration/KeyStore.h"
#include "shellext/registration/Places.h"

#include <QApplication>
#include <QRegularExpression>

#include <cctype>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {
using TDllGetClassObject = HRESULT (*)(const TGUID*, const TGUID*, void**);
using TDllCanUnloadNow = HRESULT (*)();

bool gWorkLeftRunning = false;

void Say(std::FILE* AErr, const QString& AText) {
  std::fprintf(AErr, "steadfile-shellhost: %s\n", AText.toLocal8Bit().constData());
  std::fflush(AErr);
}

// Said on standard error, and in a message box when there is a screen to show it on:
// a file manager's action has no other way to tell the user why nothing happened.
void Tell(std::FILE* AErr, const QString& AText) {
  Say(AErr, AText);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app && QGuiApplication::platformName() != QLatin1String("offscreen")) SFShowShellMessage(AText);
}

bool IsUri(const QByteArray& AArgument) {
  static const QRegularExpression kScheme(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]*://"));
  return kScheme.match(QString::fromLatin1(AArgument.left(64))).hasMatch();
}

// A local file's URI (Nemo's actions hand over URIs, which carry every byte of a name)
// as the name's bytes; anything else stays as it is, to be turned down as not local.
QByteArray FromFileUri(const QByteArray& AArgument) {
  static const QByteArray kScheme = "file://";
  if (!AArgument.startsWith(kScheme)) return AArgument;
  const qsizetype path = AArgument.indexOf('/', kScheme.size());
  if (path < 0) return AArgument;
  const QByteArray host = AArgument.mid(kScheme.size(), path - kScheme.size());
  const QByteArray encoded = AArgument.mid(path);
  if ((!host.isEmpty() && host != "localhost") || encoded.contains('?') || encoded.contains('#'))
    return AArgument;
  // A '%' that does not start two hex digits is no URI's: it is not guessed at.
  for (qsizetype i = encoded.indexOf('%'); i >= 0; i = encoded.indexOf('%', i + 1))
    if (i + 2 >= encoded.size() || !std::isxdigit(uchar(encoded[i + 1])) ||
        !std::isxdigit(uchar(encoded[i + 2])))
      return AArgument;
  const QByteArray name = QByteArray::fromPercentEncoding(encoded);
  return name.contains('\0') ? AArgument : name;
}

// Why the handlers turned the selection down.
QString SelectionProblem(const TShellHostRequest& ARequest) {
  struct stat st;
  if (ARequest.HasFolder && !ARequest.Folder.isEmpty()) {
    QByteArray folder = ARequest.Folder;
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
      return QStringLiteral("Steadfile cannot copy into \"%1\": it is not a folder")
          .arg(PathCodec::Decode(folder));
  }
  if (ARequest.Files.isEmpty()) return QStringLiteral("Steadfile has nothing to copy: no file is selected");
  for (const QByteArray& file : ARequest.Files) {
    const QString name = PathCodec::Decode(file);
    if (!file.startsWith('/'))
      return QStringLiteral("Steadfile cannot copy \"%1\": only local files and folders can be copied")
          .arg(name);
    if (::lstat(file.constData(), &st) != 0)
      return QStringLiteral("Steadfile cannot copy \"%1\": it does not exist").arg(name);
    if (S_ISLNK(st.st_mode) && ::stat(file.constData(), &st) != 0)
      return QStringLiteral("Steadfile cannot copy \"%1\": it is a link to nothing").arg(name);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return QStringLiteral("Steadfile cannot copy \"%1\": it is neither a file nor a folder").arg(name);
  }
  return QStringLiteral("Steadfile cannot copy this selection");
}

bool IsFolder(const QByteArray& APath) {
  struct stat st;
  return ::stat(APath.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Releases an interface pointer when the scope ends.
template <class I>
struct TRef {
  I* Ptr = nullptr;
  ~TRef() {
    if (Ptr) Ptr->Release();
  }
  void** Out() { return reinterpret_cast<void**>(&Ptr); }
};

// One handler: 0 when it carried out the verb, 1 when it turned the selection down, 2
// when its menu has no item with the verb, -1 on an error.
int RunHandler(const TShellHandlerEntry& AEntry, const TShellHostRequest& ARequest, std::FILE* AErr) {
  TGUID clsid;
  if (!GUIDFromString(AEntry.ClassID, clsid)) {
    Say(AErr, QStringLiteral("invalid class id \"%1\"").arg(AEntry.ClassID));
    return -1;
  }
  if (!AEntry.Library.startsWith(QLatin1Char('/'))) {
    Say(AErr, QStringLiteral("the library \"%1\" is not an absolute path").arg(AEntry.Library));
    return -1;
  }
  // Loading runs the library's code as this user: only a library no one else can have
  // placed, loaded through the descriptor that was checked.
  TTrustedFile checked;
  try {
    checked = SFOpenTrustedFile(AEntry.Library, false);
  } catch (const Exception& e) {
    Say(AErr, QStringLiteral("the library \"%1\" is not loaded: %2").arg(AEntry.Library, e.Message()));
    return -1;
  }
  // Kept mapped after dlclose: a handler's Qt code may leave clean-up routines that the
  // application object runs at its end.
  void* library = ::dlopen(checked.DescriptorName().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    Say(AErr, QString::fromLocal8Bit(::dlerror()));
    return -1;
  }
  // Until an item with the verb is found.
  int outcome = 2;
  {
    auto getClassObject = reinterpret_cast<TDllGetClassObject>(::dlsym(library, "DllGetClassObject"));
    TRef<IClassFactoryLite> factory;
    TRef<IShellExtInitLite> init;
    TRef<IContextMenuLite> menu;
    THostDataObject data(ARequest.Files);
    TMenuModel model;
    if (!getClassObject || Failed(getClassObject(&clsid, &IID_IClassFactory, factory.Out())) ||
        !factory.Ptr || Failed(factory.Ptr->CreateInstance(nullptr, IID_IShellExtInit, init.Out())) ||
        !init.Ptr) {
      Say(AErr, QStringLiteral("the library \"%1\" does not serve %2").arg(AEntry.Library, AEntry.ClassID));
      outcome = -1;
    } else if (Failed(init.Ptr->Initialize(ARequest.HasFolder ? ARequest.Folder.constData() : nullptr, &data,
                                           nullptr)) ||
               Failed(init.Ptr->QueryInterface(IID_IContextMenu, menu.Out())) || !menu.Ptr) {
      outcome = 1;
    } else {
      const HRESULT added = menu.Ptr->QueryContextMenu(&model, 0, 1, 0x7FFF, CMF_NORMAL);
      const int count = Failed(added) ? 0 : int(added & 0xFFFF);
      for (int offset = 0; offset < count; ++offset) {
        char verb[256] = {};
        if (menu.Ptr->GetCommandString(std::uintptr_t(offset), GCS_VERBA, nullptr, verb, sizeof verb) != S_OK)
          continue;
        if (QString::fromUtf8(verb).compare(ARequest.Verb, Qt::CaseInsensitive) != 0) continue;
        // As a file manager does when the item is clicked: by its offset.
        TCMInvokeCommandInfo info;
        info.lpVerb = MakeIntVerb(std::uint16_t(offset));
        outcome = menu.Ptr->InvokeCommand(&info) == S_OK ? 0 : -1;
        break;
      }
    }
  }
  auto canUnload = reinterpret_cast<TDllCanUnloadNow>(::dlsym(library, "DllCanUnloadNow"));
  if (canUnload && canUnload() == S_OK)
    ::dlclose(library);
  else
    gWorkLeftRunning = true;
  return outcome;
}
}  // namespace

TShellHostRequest SFParseShellHostArguments(const QList<QByteArray>& AArguments,
                                            const QByteArray& ACurrentFolder) {
  TShellHostRequest request;
  bool menuGiven = false;
  bool files = false;
  for (const QByteArray& argument : AArguments) {
    if (!files && argument == "--") {
      files = true;
    } else if (!files && argument.startsWith("--menu=")) {
      const QByteArray menu = argument.mid(7);
      if (menu != "context" && menu != "drop")
        throw ECheckError(QStringLiteral("unknown menu \"%1\"").arg(QString::fromUtf8(menu)));
      request.DropMenu = menu == "drop";
      menuGiven = true;
    } else if (!files && argument.startsWith("--verb=")) {
      request.Verb = QString::fromUtf8(argument.mid(7));
    } else if (!files && argument.startsWith("--folder=")) {
      request.HasFolder = true;
      request.Folder = argument.mid(9);
    } else if (!files && argument.startsWith("--")) {
      throw ECheckError(QStringLiteral("unknown option \"%1\"").arg(PathCodec::Decode(argument)));
    } else {
      if (argument.isEmpty()) continue;
      // A remote folder's file manager may pass its items as URIs; but for local files'
      // they are kept as they are so the user can be told.
      const QByteArray file = FromFileUri(argument);
      request.Files.append(file.startsWith('/') || IsUri(file) ? file : ACurrentFolder + '/' + file);
    }
  }
  if (!menuGiven || request.Verb.isEmpty())
    throw ECheckError(QStringLiteral(
        "usage: steadfile-shellhost --menu=context|drop --verb=<verb> [--folder=<dir>] -- <file>..."));
  if (request.HasFolder && !request.Folder.isEmpty() && !request.Folder.startsWith('/'))
    request.Folder = ACurrentFolder + '/' + request.Folder;
  return request;
}

QList<TShellHandlerEntry> SFFindShellHandlers(const QString& AClassKey, bool ADropMenu) {
  QList<TShellHandlerEntry> result;
  const QString handlersKey = AClassKey + (ADropMenu ? QStringLiteral("\\shellex\\DragDropHandlers")
                                                     : QStringLiteral("\\shellex\\ContextMenuHandlers"));
  for (const QString& file : SFKeyStoreFiles()) {
    // The key store names the library that is loaded: it must be as safe as the library.
    const TTrustedFile checked = SFOpenTrustedFile(file, false, true);
    if (!checked.IsOpen()) continue;
    TKeyStore keys;
    keys.LoadText(file, checked.ReadAll());
    for (const QString& name : keys.SubKeys(handlersKey)) {
      const QString clsid = keys.ReadValue(handlersKey + QLatin1Char('\\') + name, {});
      const QString library =
          keys.ReadValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"), {});
      if (clsid.isEmpty() || library.isEmpty()) continue;
      bool seen = false;
      for (const TShellHandlerEntry& entry : result)
        seen = seen || entry.ClassID.compare(clsid, Qt::CaseInsensitive) == 0;
      if (!seen) result.append({clsid, library});
    }
  }
  return result;
}

int SFRunShellHost(const TShellHostRequest& ARequest, std::FILE* AErr) {
  // Folders have their own handlers; anything else is a file.
  const bool folders = !ARequest.Files.isEmpty() && IsFolder(ARequest.Files.first());
  const QString classKey = ARequest.DropMenu || folders ? QStringLiteral("Directory") : QStringLiteral("*");
  QList<TShellHandlerEntry> handlers;
  try {
    handlers = SFFindShellHandlers(classKey, ARequest.DropMenu);
  } catch (const Exception& e) {
    Tell(AErr, e.Message());
    return 1;
  }
  if (handlers.isEmpty()) {
    Tell(AErr, QStringLiteral("no menu handler is registered; run \"steadfile-cmd RegSvr\""));
    return 1;
  }
  bool declined = false;
  bool noVerb = false;
  for (const TShellHandlerEntry& entry : handlers) {
    const int outcome = RunHandler(entry, ARequest, AErr);
    if (outcome == 0) return 0;
    declined = declined || outcome == 1;
    noVerb = noVerb || outcome == 2;
  }
  // A handler that took the selection has shown its own error; one that turned it down
  // has not, and the menu item would otherwise do nothing at all.
  if (declined)
    Tell(AErr, SelectionProblem(ARequest));
  else if (noVerb)
    Tell(AErr, QStringLiteral("the menu has no item \"%1\"").arg(ARequest.Verb));
  return 1;
}

bool SFShellHostLeftWorkRunning() { return gWorkLeftRunning; }
