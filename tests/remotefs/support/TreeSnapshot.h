#pragma once
// Every folder and file below a local folder, by relative path: a folder as "<dir>",
// a file as its bytes. Two trees are byte-exact copies when their snapshots are equal.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

inline QMap<QString, QByteArray> TreeSnapshot(const QString& ARoot) {
  QMap<QString, QByteArray> files;
  QDirIterator it(ARoot, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files.insert(path.mid(ARoot.size()), QFileInfo(path).isDir()
                                             ? QByteArray("<dir>")
                                             : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>")));
  }
  return files;
}
