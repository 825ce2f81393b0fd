#include "app/shell/complete/BrowseAutoComplete.h"

#include "foundation/rtl/PathCodec.h"

#include <QStringListModel>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TBrowseAutoComplete::TResult TBrowseAutoComplete::Next(int count, QStringList& elements, int* fetched) {
  int handed = 0;
  QStringList out;
  while (handed < count && FCurrent + handed < FItems.size()) {
    out.append(StripExtension(FItems[FCurrent + handed]));
    ++handed;
  }
  elements.append(out);
  FCurrent += handed;
  if (fetched) *fetched = handed;
  return handed == count ? rOk : rFalse;
}

TBrowseAutoComplete::TResult TBrowseAutoComplete::Skip(int count) {
  FCurrent += count;
  return FCurrent >= FItems.size() ? rFalse : rOk;
}

TBrowseAutoComplete::TResult TBrowseAutoComplete::Reset() {
  FCurrent = 0;
  return rOk;
}

std::shared_ptr<TBrowseAutoComplete> TBrowseAutoComplete::Clone() const {
  auto copy = std::make_shared<TBrowseAutoComplete>();
  copy->FItems = FItems;
  return copy;
}

QString TBrowseAutoComplete::StripExtension(const QString& text) {
  const qsizetype dot = text.lastIndexOf(u'.');
  if (dot < 0 || text.indexOf(u'/', dot) >= 0) return text;
  return text.left(dot);
}

TBrowsePathCompleter::TBrowsePathCompleter(std::shared_ptr<TBrowseAutoComplete> history, QObject* parent)
    : QCompleter(parent), FHistory(std::move(history)), FModel(new QStringListModel(this)) {
  setModel(FModel);
  setCompletionMode(QCompleter::PopupCompletion);
  setCaseSensitivity(Qt::CaseSensitive);
  setFilterMode(Qt::MatchStartsWith);
}

QStringList TBrowsePathCompleter::CandidatesFor(const QString& typed) {
  QStringList result;
  const qsizetype slash = typed.lastIndexOf(u'/');
  if (typed.startsWith(u'/') && slash >= 0) {
    const QString folder = typed.left(slash + 1);
    if (folder != FListedFolder) {
      FListedFolder = folder;
      FFolderEntries.clear();
      const int fd = ::open(PathCodec::Encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        while (dirent* e = ::readdir(dir)) {
          if (FFolderEntries.size() >= kMaxFolderEntries) break;
          const QByteArray name(e->d_name);
          if (name == "." || name == "..") continue;
          bool isDir = e->d_type == DT_DIR;
          if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            isDir = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
          }
          FFolderEntries.append(folder + PathCodec::Decode(name) + (isDir ? QStringLiteral("/") : QString()));
        }
        ::closedir(dir);
      } else if (fd >= 0) {
        ::close(fd);
      }
      FFolderEntries.sort();
    }
    for (const QString& entry : FFolderEntries)
      if (entry.startsWith(typed)) result.append(entry);
  }
  if (FHistory) {
    auto history = FHistory->Clone();
    QStringList entries;
    history->Next(static_cast<int>(history->Items().size()), entries);
    for (const QString& entry : entries)
      if (entry.startsWith(typed) && !result.contains(entry)) result.append(entry);
  }
  return result;
}

QStringList TBrowsePathCompleter::splitPath(const QString& path) const {
  // The candidates depend on the typed folder: they are made here, as the text changes.
  auto* self = const_cast<TBrowsePathCompleter*>(this);
  const QStringList candidates = self->CandidatesFor(path);
  if (candidates != FModel->stringList()) FModel->setStringList(candidates);
  return {path};
}
