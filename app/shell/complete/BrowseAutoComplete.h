#pragma once
// The completions a pane's path edit offers: the paths below the folder being typed,
// then the command texts the user has run from that edit before. The pane appends
// each text it runs to the history source; entries are offered without their file
// extension and live as long as the pane.

#include <QCompleter>
#include <QStringList>

#include <memory>

class QStringListModel;

class IBrowseAutoCompleteSource {
 public:
  virtual ~IBrowseAutoCompleteSource() = default;
  // The entry list itself; the caller adds to it.
  virtual QStringList& GetItems() = 0;
};

// The history as an enumerator of texts: Next hands out entries from the position
// on, Skip moves the position, Reset goes back to the start, Clone copies the entries.
class TBrowseAutoComplete : public IBrowseAutoCompleteSource {
 public:
  enum TResult { rOk = 0, rFalse = 1 };

  QStringList& GetItems() override { return FItems; }
  const QStringList& Items() const { return FItems; }
  // No sub-lists.
  TResult Expand(const QString&) { return rOk; }
  // At most `count` entries from the position on, appended to `elements`; rOk when
  // `count` were handed out.
  TResult Next(int count, QStringList& elements, int* fetched = nullptr);
  TResult Skip(int count);
  TResult Reset();
  // A new enumerator over a copy of the entries, at the start.
  std::shared_ptr<TBrowseAutoComplete> Clone() const;

  // The text without the extension of its last path part ("app.exe" -> "app",
  // "/a.b/c.txt" -> "/a.b/c", "/a.b/c" stays).
  static QString StripExtension(const QString& text);

 private:
  QStringList FItems;
  int FCurrent = 0;
};

// A completer over path completions and a history source.
class TBrowsePathCompleter : public QCompleter {
  Q_OBJECT
 public:
  explicit TBrowsePathCompleter(std::shared_ptr<TBrowseAutoComplete> history, QObject* parent = nullptr);
  // The candidates for what is typed: the folder's entries that begin with the typed
  // name (folders with a trailing '/'), then the history.
  QStringList CandidatesFor(const QString& typed);
  QStringList splitPath(const QString& path) const override;

  // How many entries of one folder are offered at most.
  static constexpr int kMaxFolderEntries = 5000;

 private:
  std::shared_ptr<TBrowseAutoComplete> FHistory;
  QStringListModel* FModel;
  QString FListedFolder;
  QStringList FFolderEntries;
};
