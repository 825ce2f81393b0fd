#pragma once
// The user's behaviour settings, section "Behaviour" of the user settings file: bad
// block re-reads, first-pass block size, read-ahead, the wait after a network failure,
// retrying unaccessible files, wiping, AutoPlay. Every call goes to the store at that
// moment, so a change from the behaviour dialog reaches copy jobs already running.
// Setters change the store in memory only; the file changes when the settings are saved.
//
// Numbers are brought into the ranges below when read. The file is edited by hand
// too, and a block size of 0 or a negative attempt count would make the copy worker
// spin or overrun its buffer. The stored text is left as it is.

#include "copyengine/settings/SFSpecialPaths.h"

#include <QString>

inline constexpr int kMinAttemptCount = 1;
inline constexpr int kMaxAttemptCount = 100;
inline constexpr int kMinBlockToReadKB = 1;
inline constexpr int kMaxBlockToReadKB = 8912;
inline constexpr int kMinNetworkFailureWaitSeconds = 1;
inline constexpr int kMaxNetworkFailureWaitSeconds = 10000;
inline constexpr int kMinWipeCount = 1;
inline constexpr int kMaxWipeCount = 100;

class TSFBehaviour {
 public:
  TSFBehaviour() = delete;

  // A stored text that is not of the key's type raises EConvertError.
  static int GetAttemptCount();
  static int GetBlockToReadKB();
  static int GetNetworkFailureWaitSeconds();
  static int GetWipeCount();
  static bool GetDisableAutoRun();
  static bool GetDoNotSkipUnaccesibleFiles();
  static bool GetUsePrefetch();
  static bool GetWipeAfterEndOfFile();
  static bool GetWipeFileNames();

  static void SetAttemptCount(int value);
  static void SetBlockToReadKB(int value);
  static void SetNetworkFailureWaitSeconds(int value);
  static void SetWipeCount(int value);
  static void SetDisableAutoRun(bool value);
  static void SetDoNotSkipUnaccesibleFiles(bool value);
  static void SetUsePrefetch(bool value);
  static void SetWipeAfterEndOfFile(bool value);
  static void SetWipeFileNames(bool value);

  // A rule under a fresh name ("SpecialPath" + 32 hex digits) holding the defaults;
  // nothing is stored until it is saved.
  static IEditingSpecialPathInfoPtr CreateEmptyEditingInfo();
  // One loaded rule per subsection of "SpecialPaths", in the store's order; a new
  // list on every call, empty when there is none.
  static TSpecialPathInfoList ReadAllSpecialPathInfos();
  // Replaces every stored rule by these, each under the name it was made or read with.
  static void SetNewSpecialPathInfos(const TSpecialPathInfoList& values);
  // The speed limit and safe-write flag the rules give a copy between the two paths.
  static IEffectiveSpecialPathInfoPtr GetEffectiveSpecialPathInfo(const QString& sourcePath,
                                                                  const QString& targetPath);
};
