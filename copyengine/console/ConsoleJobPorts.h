#pragma once
// The existing-target question and the result of a run for the command-line runner:
// plain text on a terminal, nothing that needs a display.

#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/job/CopyResult.h"

#include <QByteArray>

#include <cstdio>

// A text for the terminal: file names come from the media, and control characters in
// them would drive it, so they become '?'.
QByteArray SFPrintable(const QString& AText);

// Asks on the terminal, one line per question: s)kip, r)eplace, b)ad-only, a)ppend,
// c)ancel; a capital letter answers for all files that follow. Input that is not a
// terminal (a pipe, a file, nothing) cannot answer, so the question counts as cancelled.
class TSFConsoleTargetQuery : public ISFTargetQueryPort {
 public:
  // AReplaceAction: a choice made beforehand (an instruction ordinal) that OpenQuery
  // applies to every existing target; 0 or an unknown value asks. Copying anew onto an
  // existing target is a full replace.
  TSFConsoleTargetQuery(int AReplaceAction, FILE* AIn, FILE* AOut);

  void OpenQuery() override;
  bool DoForAll() override { return FDoForAll; }
  TSFInstruction LastInstruction() override { return FLastInstruction; }
  bool Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
           bool AEnableReplaceBad) override;
  void DetectionEnded() override { FPreChoice = sfiAskMe; }

  // The answer a line gives: the instruction and whether it is for all; false for a line
  // that answers nothing. Cancel gives sfiAskMe.
  static bool ParseAnswer(const QByteArray& ALine, bool AEnableReplaceBad, TSFInstruction& AInstruction,
                          bool& AForAll);

 private:
  FILE* FIn;
  FILE* FOut;
  TSFInstruction FPreChoice = sfiAskMe;
  TSFInstruction FLastInstruction = sfiAskMe;
  bool FDoForAll = false;
};

// Prints the three counts of a run; never asks for a repeat.
class TSFConsoleCopyResult : public ISFCopyResultPort {
 public:
  explicit TSFConsoleCopyResult(FILE* AOut);

  bool Begin(TUTF8RTHashedStringList& APaths) override;
  int ShowModal() override;
  QStringList PathsToRepeat() override { return {}; }
  void End() override {}

  const TSFCopyResultCounts& Counts() const { return FCounts; }

 private:
  FILE* FOut;
  TSFCopyResultCounts FCounts;
};
