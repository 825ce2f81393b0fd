#pragma once
// What the host program hands a handler: the selection as a data object and a menu
// model the handler fills. Both live on the host's stack; their counts do not free them.

#include "shellext/com/ShellInterfaces.h"

#include <QByteArray>
#include <QList>
#include <QString>

class THostDataObject : public IDataObjectLite {
 public:
  // The selected names as file-name bytes; AHasFiles false: an object without a file list.
  explicit THostDataObject(QList<QByteArray> AFiles, bool AHasFiles = true)
      : FFiles(std::move(AFiles)), FHasFiles(AHasFiles) {}
  virtual ~THostDataObject() = default;

  HRESULT QueryInterface(const TGUID& AIID, void** AObject) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HRESULT QueryDropFiles() override { return FHasFiles ? S_OK : DV_E_FORMATETC; }
  std::uint32_t DragQueryFile(std::uint32_t AIndex, char* ABuffer, std::uint32_t ASize) override;

 private:
  QList<QByteArray> FFiles;
  bool FHasFiles;
};

struct TMenuModelItem {
  std::uint32_t Flags = 0;
  std::uint32_t Id = 0;
  QString Text;
};

class TMenuModel : public IMenuLite {
 public:
  virtual ~TMenuModel() = default;
  bool InsertItem(std::uint32_t APosition, std::uint32_t AFlags, std::uint32_t AId,
                  const char16_t* AText) override;
  const QList<TMenuModelItem>& Items() const { return FItems; }

 private:
  QList<TMenuModelItem> FItems;
};
