#pragma once
// What a copy job did, told to whoever started it when nobody watches and no helper
// waits: a silent start straight from a script says on standard error which files it
// did not copy completely and why, and ends with a failure, as the helper would.

#include "foundation/rtl/StringList.h"

#include <cstdio>

class TSFCopyJob;

// A command nobody watches (SFIsUnattendedCommand) that names no end-of-job event: no
// helper will hear its job's outcome.
bool SFJobOutcomeGoesToStandardError(const TStringList& ACommand);

// Writes one line per file the job did not copy completely ("name: not copied: reason"),
// and the totals when there is any, each after "steadfile: ". False when not every file was
// copied fully or skipped by instruction, or the job was cancelled.
bool SFTellJobOutcome(TSFCopyJob& AJob, std::FILE* AOut);
