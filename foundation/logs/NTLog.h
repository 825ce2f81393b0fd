#pragma once
// A log whose records become entries of the system log (syslog over its local
// datagram socket), used by the application kernel when its options ask for it.
// The error log writes error entries; every other log writes information entries.

#include "foundation/logs/CommonLogs.h"

#include <QString>

#include <cstdint>

class TNTLog : public TCustomLog {
 public:
  TNTLog();
  ~TNTLog() override;

  bool OnSimpleWriteHandler(const QString& AMessage) override;
  void SetActive(bool AValue) override;
  void SetLogEventType(TLogEventType AValue) override;

  // 1 = error entries, 4 = information entries.
  std::uint16_t MasterEventType();
  void SetMasterEventType(std::uint16_t AValue);
  QString LogName() const { return FLogName; }

  // Where the system log listens; tests point it at a socket of their own.
  static void SetSystemLogSocketPath(const QString& APath);
  static QString SystemLogSocketPath();

 private:
  void CloseEventSource();

  int FLogHandle = -1;
  QString FLogName;
  QString FLogComputerName;
  std::uint16_t FMasterEventType = 4;
  std::uint16_t FMasterEventCategory = 0;
  std::uint32_t FMasterEventId = 0x60000001u;
};
