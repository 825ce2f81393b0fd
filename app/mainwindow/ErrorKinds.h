#pragma once
// Which window an error that reached the program's handler gets. A medium or a server
// that failed, and a request that cannot be done as given, are told in a plain message
// (its text names the path or the key and the reason); only a fault of the program
// itself offers the error report. A cancel says nothing.
//
// The decision is one table of every exception class the program raises, looked up by
// the class's own name, so a class derived later is never told as its base by chance:
// a class without a row is told as a fault of the program, and a test fails until the
// class has its row.

#include <QString>

#include <exception>
#include <span>

enum class TSFErrorKind {
  Cancel,   // the user or the program ended the work on purpose: nothing is shown
  Medium,   // a disk, a mount or a server failed or refused: a plain message
  Refused,  // a mistake in a command, a setting or a file, or what this build or system lacks: a plain
            // message
  Program,  // a fault of the program: the error report
};

struct TSFErrorKindRow {
  const char* ClassName;
  TSFErrorKind Kind;
};

// Every row, one per exception class the program raises.
std::span<const TSFErrorKindRow> SFErrorKindTable();

// The kind of a class by the name its exceptions give (`Exception::ClassName`); Program
// for a name without a row.
TSFErrorKind SFErrorKindOfClass(const QString& AClassName);

// The kind of a caught error: the table's for the program's exceptions, Program for
// anything else (a standard library exception, an unknown object).
TSFErrorKind SFErrorKindOf(const std::exception_ptr& AError);

// A plain message box, not the error report.
inline bool SFErrorShownPlainly(TSFErrorKind AKind) {
  return AKind == TSFErrorKind::Medium || AKind == TSFErrorKind::Refused;
}
