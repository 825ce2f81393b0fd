/*
 * Keeps two lists under the same names: the templates as registered and the folders worked out
 * from them with the current instance name. Storing a template works out its one folder, while a
 * new instance name rebuilds the whole folder list, so reading a folder is a plain lookup. The
 * instance hash is kept nowhere and is computed from its three inputs on each call.
 */
#include "foundation/core/AppInstance.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/ShellTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"

#include <QCryptographicHash>
#include <QLatin1String>

namespace {
const QLatin1String kPlaceholder("%s");
}

TApplicationInstance::TApplicationInstance()
    : FTemplates(std::make_unique<TUTF8RTHashedStringList>()),
      FFolders(std::make_unique<TUTF8RTHashedStringList>()) {
  UpdateFolders();
}

TApplicationInstance::~TApplicationInstance() = default;

QString TApplicationInstance::GetTemplate(const QString& name) const {
  const QString result = FTemplates->Values(name);
  // An empty text counts as a missing key, so a template registered with an empty text fails here
  // too.
  Assert(!result.isEmpty(), QStringLiteral("Template key not found: ") + name);
  return result;
}

void TApplicationInstance::SetTemplate(const QString& name, const QString& value) {
  FTemplates->SetValue(name, value);
  UpdateFolder(name, value);
}

QString TApplicationInstance::GetFolder(const QString& name) const {
  const QString result = FFolders->Values(name);
  Assert(!result.isEmpty(), QStringLiteral("Folder key not found: ") + name);
  return result;
}

void TApplicationInstance::SetInstanceName(const QString& value) {
  FInstanceName = value;
  UpdateFolders();
}

void TApplicationInstance::SetApplicationTypePrefix(const QString& value) {
  FApplicationTypePrefix = value;
  UpdateFolders();
}

// Local folders are what they are; there are no mapped drives to expand.
QString TApplicationInstance::GetUserSettingsPath() const {
  return GetUserSettingsPathPrefix();
}

QString TApplicationInstance::GetLocalUserSettingsPath() const {
  return GetLocalUserSettingsPathPrefix();
}

QString TApplicationInstance::GetCommonSettingsPath() const {
  return GetCommonSettingsPathPrefix();
}

QString TApplicationInstance::GetInstanceHash() const {
  return InstanceHashOf(WideParamStr(0), FInstanceName, FIsPortable);
}

QString TApplicationInstance::InstanceHashOf(const QString& programPath, const QString& instanceName,
                                             bool isPortable) {
  // For program "/opt/app", no instance name and not portable, the text is "/opt/app::False"; the
  // name's place stays, only empty.
  const QString text =
      programPath + QLatin1Char(':') + instanceName + QLatin1Char(':') + BoolAsStr(isPortable);
  return QString::fromLatin1(
      QCryptographicHash::hash(PathCodec::Encode(text), QCryptographicHash::Md5).toHex().toUpper());
}

void TApplicationInstance::UpdateFolder(const QString& name, const QString& folderTemplate) {
  // The slash belongs to the inserted part, so the default instance gets no doubled one:
  // "/data/%slogs/" gives "/data/Test/logs/" for the name "Test" and "/data/logs/" for an empty
  // name.
  const QString instancePart = FInstanceName.isEmpty() ? QString() : FInstanceName + QLatin1Char('/');
  // The placeholder is appended after a settings path, so when that path itself holds
  // "%s" the last occurrence is the placeholder. No format run over the path: a '%' in
  // a home folder must neither fail nor be rewritten.
  QString folder = folderTemplate;
  const qsizetype at = folder.lastIndexOf(kPlaceholder);
  if (at >= 0) folder.replace(at, kPlaceholder.size(), instancePart);
  FFolders->SetValue(name, folder);
}

// Starts from the templates because a derived folder has already lost its placeholder and could
// not take another name.
void TApplicationInstance::UpdateFolders() {
  FFolders->Clear();
  for (int i = 0; i < FTemplates->Count(); ++i)
    UpdateFolder(FTemplates->Names(i), FTemplates->ValueFromIndex(i));
}

TApplicationInstance& ApplicationInstance() {
  // The language runs this initialisation once, even when several threads make the first call
  // together.
  static TApplicationInstance instance;
  return instance;
}
