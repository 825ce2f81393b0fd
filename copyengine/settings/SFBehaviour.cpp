/*
 * Reads and writes the typed values of the section "Behaviour" and the rule list under
 * "SpecialPaths" in the user settings store. A getter gives its key, default and, for numbers, the
 * allowed range to ReadInteger or ReadBoolean; a setter hands its value to Write unchecked, so the
 * ranges apply on reading alone. Nothing is cached here. Rules are handed out as objects that
 * carry the store with them, and SetNewSpecialPathInfos puts a whole list back in place of what
 * was stored.
 */
#include "copyengine/settings/SFBehaviour.h"

#include "copyengine/settings/SFSettings.h"
#include "foundation/text/LiteTools.h"

#include <QVariant>

namespace {

const QString kSection = QStringLiteral("Behaviour");
const QString kSpecialPaths = QStringLiteral("SpecialPaths");

// Fetched anew for each operation, because after ResetGlobalInstance a kept pointer would still
// lead to the dropped store.
ICommonOptionsPtr Store() {
  return SteadfileSettings()->GetUserSettings();
}

// The default passes through the same conversion and clamping as a stored text.
int ReadInteger(const char* key, int defaultValue, int minValue, int maxValue) {
  const ICommonOptionsPtr store = Store();
  return SettingToInteger(store->GetValueDef(store->BuildPath({kSection, QLatin1String(key)}), defaultValue),
                          minValue, maxValue);
}

bool ReadBoolean(const char* key, bool defaultValue) {
  const ICommonOptionsPtr store = Store();
  return SettingToBoolean(store->GetValueDef(store->BuildPath({kSection, QLatin1String(key)}), defaultValue));
}

void Write(const char* key, const QVariant& value) {
  const ICommonOptionsPtr store = Store();
  store->SetValue(store->BuildPath({kSection, QLatin1String(key)}), value);
}

// The rule names stored now: the name part of each line the store lists under
// "SpecialPaths" (values of the section itself first, normally none).
QStringList StoredRuleNames(const ICommonOptions& store) {
  QStringList names;
  const auto lines = store.GetAsUTF8Strings(kSpecialPaths);
  if (!lines) return names;
  for (int i = 0; i < lines->Count(); ++i) names.append(lines->Names(i));
  return names;
}

}  // namespace

int TSFBehaviour::GetAttemptCount() {
  return ReadInteger("BadSectorReadAttempt", 2, kMinAttemptCount, kMaxAttemptCount);
}

// With the range 1 to 8912, a stored "0" reads as 1, "9000" as 8912, and a missing key as 1024.
int TSFBehaviour::GetBlockToReadKB() {
  return ReadInteger("BlockToReadKB", 1024, kMinBlockToReadKB, kMaxBlockToReadKB);
}

int TSFBehaviour::GetNetworkFailureWaitSeconds() {
  return ReadInteger("NetworkFailureWaitSeconds", 3, kMinNetworkFailureWaitSeconds,
                     kMaxNetworkFailureWaitSeconds);
}

int TSFBehaviour::GetWipeCount() {
  return ReadInteger("WipeCount", 4, kMinWipeCount, kMaxWipeCount);
}

bool TSFBehaviour::GetDisableAutoRun() {
  return ReadBoolean("DisableAutoRun", true);
}

bool TSFBehaviour::GetDoNotSkipUnaccesibleFiles() {
  return ReadBoolean("DoNotSkipUnaccesibleFiles", false);
}

bool TSFBehaviour::GetUsePrefetch() {
  return ReadBoolean("UsePrefetch", true);
}

bool TSFBehaviour::GetWipeAfterEndOfFile() {
  return ReadBoolean("WipeAfterEndOfFile", true);
}

bool TSFBehaviour::GetWipeFileNames() {
  return ReadBoolean("WipeFileNames", true);
}

// Setting 500 stores 500, and GetAttemptCount then reports 100.
void TSFBehaviour::SetAttemptCount(int value) {
  Write("BadSectorReadAttempt", value);
}

void TSFBehaviour::SetBlockToReadKB(int value) {
  Write("BlockToReadKB", value);
}

void TSFBehaviour::SetNetworkFailureWaitSeconds(int value) {
  Write("NetworkFailureWaitSeconds", value);
}

void TSFBehaviour::SetWipeCount(int value) {
  Write("WipeCount", value);
}

void TSFBehaviour::SetDisableAutoRun(bool value) {
  Write("DisableAutoRun", value);
}

void TSFBehaviour::SetDoNotSkipUnaccesibleFiles(bool value) {
  Write("DoNotSkipUnaccesibleFiles", value);
}

void TSFBehaviour::SetUsePrefetch(bool value) {
  Write("UsePrefetch", value);
}

void TSFBehaviour::SetWipeAfterEndOfFile(bool value) {
  Write("WipeAfterEndOfFile", value);
}

void TSFBehaviour::SetWipeFileNames(bool value) {
  Write("WipeFileNames", value);
}

// The name is new, so its section holds no values and the load in the constructor falls back to
// the defaults.
IEditingSpecialPathInfoPtr TSFBehaviour::CreateEmptyEditingInfo() {
  return std::make_shared<TEditingSpecialPathInfo>(Store(), QStringLiteral("SpecialPath") + NewGuidDigits());
}

TSpecialPathInfoList TSFBehaviour::ReadAllSpecialPathInfos() {
  const ICommonOptionsPtr store = Store();
  TSpecialPathInfoList result;
  for (const QString& name : StoredRuleNames(*store))
    result.push_back(std::make_shared<TEditingSpecialPathInfo>(store, name));
  return result;
}

// A rule saves through the store it was made with, so the rules must come from the current store
// to land where the old ones are deleted. Their values are already in memory, which is why the old
// sections can go before the first Save.
void TSFBehaviour::SetNewSpecialPathInfos(const TSpecialPathInfoList& values) {
  const ICommonOptionsPtr store = Store();
  const QStringList names = StoredRuleNames(*store);
  store->BeginWrite();
  // Ending the write in a destructor matches BeginWrite also when an exception leaves the
  // function.
  struct TEndWrite {
    ICommonOptions& Store;
    ~TEndWrite() { Store.EndWrite(); }
  } endWrite{*store};
  // The names are a copy taken beforehand, so deleting sections does not disturb the loop.
  for (qsizetype i = names.size() - 1; i >= 0; --i)
    store->DeleteSection(kSpecialPaths + store->Delimiter() + names.at(i));
  for (const IEditingSpecialPathInfoPtr& value : values) {
    Check(value != nullptr, QStringLiteral("A special path rule to store is missing"));
    value->Save();
  }
}

IEffectiveSpecialPathInfoPtr TSFBehaviour::GetEffectiveSpecialPathInfo(const QString& sourcePath,
                                                                       const QString& targetPath) {
  return std::make_shared<TEffectiveSpecialPathInfo>(Store(), sourcePath, targetPath);
}
