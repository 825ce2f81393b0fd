#pragma once
// One damaged file in the bad-sectors window: a caption with its name and sizes, a
// map of the file (read part, unread part, bad blocks, read position), its last error
// and two buttons to postpone or give up the file. The frame reads the file's record
// and writes back the sizes it computes and the user's choices. Main thread only.

#include "foundation/rtl/Object.h"

#include <QFrame>
#include <QImage>
#include <QString>

#include <cstdint>

class QLabel;
class QPushButton;
class QResizeEvent;
class TThreadSafeSFCopyInfo;

class TFrBadSectorsInFile : public QFrame, public TObject {
  Q_OBJECT

 public:
  explicit TFrBadSectorsInFile(QWidget* AOwner);
  ~TFrBadSectorsInFile() override;

  // The record shown; not owned.
  TThreadSafeSFCopyInfo* Info() const { return FInfo; }
  const QString& FileName() const { return FFileName; }

  // Shows the name as the caption, sizes the map to the room left of the buttons,
  // keeps the record and enables "Copy later".
  void Prepare(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo);
  // Redraws the map and the texts and stores the three sizes in the record. Does
  // nothing before Prepare.
  void ShowBadSectors(std::int64_t APos, std::int64_t AFileSize);

  // The active frame is the first one: thicker border, bold caption. Both do nothing
  // before Prepare.
  void MarkAsActive(bool ASingleFrameMode);
  void MarkAsInActive(bool ASingleFrameMode);
  // The only frame shown keeps no buttons.
  void SelectSingleFrameMode();
  void SelectMultipleFramesMode();

  static QString CalculateSizeString(std::int64_t ASize);

  bool MarkedAsActive() const { return FMarkedAsActive; }
  bool SingleFrameMode() const { return FSingleFrameMode; }
  // The map as last drawn (16 bits per pixel).
  const QImage& MapImage() const { return FMapImage; }
  int InfoBorderWidth() const { return FInfoBorderWidth; }
  QLabel* CaptionLabel() const { return lblCaption; }
  QLabel* ErrorLabel() const { return lblError; }
  QLabel* MapPicture() const { return imgMap; }
  QWidget* ButtonPanel() const { return pnlButtons; }
  QPushButton* CopyLaterButton() const { return btnCopyLater; }
  QPushButton* DontCopyButton() const { return btnDontCopyFile; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void ArrangeControls();
  void DrawMap(std::int64_t APos, std::int64_t AFileSize, bool AStoreSizes);
  void SetButtonsOnActivityChange(bool AActive);
  void SetInfoBorderWidth(int AWidth);
  void SetCaptionBold(bool ABold);
  void CopyLaterClick();
  void DontCopyFileClick();

  TThreadSafeSFCopyInfo* FInfo = nullptr;
  QString FFileName;
  bool FSingleFrameMode = false;
  bool FMarkedAsActive = false;
  int FInfoBorderWidth = 0;
  // What the map shows, so a resize can draw it again at the new width.
  bool FShown = false;
  std::int64_t FShownPos = 0;
  std::int64_t FShownFileSize = 0;
  QImage FMapImage;

  int FCaptionHeight = 0;
  int FInfoHeight = 0;
  int FButtonPanelWidth = 0;
  QLabel* lblCaption;
  QFrame* pnlInfo;
  QLabel* imgMap;
  QWidget* pnlButtons;
  QPushButton* btnCopyLater;
  QPushButton* btnDontCopyFile;
  QLabel* lblError;
};
