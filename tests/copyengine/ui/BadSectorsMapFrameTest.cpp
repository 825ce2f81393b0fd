/*
 * Checks the frame that draws one file's bad blocks as a coloured strip, sums up their sizes in a
 * caption and offers two buttons. Prepare gives the frame a file name and the fixture's record; a
 * test then fills the record in a write section, closes it, and calls ShowBadSectors or one of the
 * Mark calls. Results are read from the map's pixels, from the labels and buttons, and from the
 * record itself, because the frame writes sizes and the user's choices back into it.
 */
#include "copyengine/ui/BadSectorsMapFrame.h"

#include "copyengine/records/BadSectorsMap.h"
#include "copyengine/records/CopyRecord.h"
#include "foundation/language/VisualTools.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <memory>

namespace {

// A colour as it lands in a 16-bit map.
QRgb InMap(std::uint32_t ARgb) {
  // RGB16 keeps 5, 6 and 5 bits per channel, so an expected colour must go through the same
  // rounding before it is compared. For example 0x808080 comes back as 0x848284, with full alpha
  // added.
  QImage pixel(1, 1, QImage::Format_RGB16);
  pixel.fill(QColor::fromRgb(ARgb));
  return pixel.pixel(0, 0);
}

class BadSectorsMapFrameTest : public testing::Test {
 protected:
  BadSectorsMapFrameTest() {
    SetSFBadSectorReadAttemptCountSource([] { return 2; });
  }
  // The source is set through a free function and would outlive the test, so an empty one is put
  // back.
  ~BadSectorsMapFrameTest() override { SetSFBadSectorReadAttemptCountSource({}); }

  // Derives the file size from the map's width: at 1000 bytes a column, a block at offset 10 *
  // 1000 starts in column 10 whatever width the frame got. The resize has to come first, since the
  // width is read from the map afterwards.
  void Prepare() {
    Frame.resize(600, Frame.height());
    Frame.Prepare(QStringLiteral("/media/disc/movie.avi"), &Info);
    W = Frame.MapImage().width();
    ASSERT_GT(W, 100);
    // The cast comes before the multiplication, so the product is computed in 64 bits.
    FileSize = std::int64_t(W) * 1000;
  }

  // The full colour row of the gradient.
  QRgb PixelAt(int AX) const {
    const QImage& image = Frame.MapImage();
    return image.pixel(AX, GradientBandRow(0, image.height()));
  }

  // Opens a write section that nothing closes by itself. The caller must call Info.EndWrite()
  // before the frame is asked to show the record.
  TSFCopyInfo& Record() { return Info.BeginWrite(); }

  // Declared before Frame, so it is destroyed after the frame that was given its address.
  TThreadSafeSFCopyInfo Info;
  TFrBadSectorsInFile Frame{nullptr};
  int W = 0;
  std::int64_t FileSize = 0;
};

}  // namespace

TEST_F(BadSectorsMapFrameTest, DrawsReadPartBlocksAndPosition) {
  Prepare();
  {
    TSFCopyInfoWriter record(Info);
    record->SetInstruction(sfiCopy);
    // The two blocks differ in flag and attempt count: this one is counted as recoverable and
    // drawn red, the next one as damaged and drawn purple.
    record->AddBadSector(10 * 1000, 10 * 1000, 5 * 1000, false, kSFNoAttemptCount);  // columns 10..14
    record->AddBadSector(40 * 1000, 40 * 1000, 3 * 1000, true, 0);                   // columns 40..42
  }
  Frame.ShowBadSectors(20 * 1000, FileSize);

  const QImage& image = Frame.MapImage();
  EXPECT_EQ(image.format(), QImage::Format_RGB16);
  EXPECT_EQ(image.size(), Frame.MapPicture()->size());
  struct Expect {
    int from, to;  // columns, to excluded
    std::uint32_t color;
  } expected[] = {
      {0, 10, 0x00FF00},  {10, 15, 0xFF0000}, {15, 20, 0x00FF00}, {20, 21, 0xFFFFFF},
      {21, 40, 0x008000}, {40, 43, 0x800080}, {43, W, 0x008000},
  };
  // The runs join up from column 0 to W, so no column goes unchecked. The position mark in column
  // 20 splits the bright green of the read part from the dark green of the rest.
  for (const Expect& e : expected)
    for (int x = e.from; x < e.to; ++x) ASSERT_EQ(PixelAt(x), InMap(e.color)) << "column " << x;

  // The sizes are stored for the list, the second stage and the result dialog.
  TSFCopyInfoReader record(Info);
  // Good is whatever no bad block covers: 5000 and 3000 come off the file size, and the part not
  // read yet still counts as good.
  EXPECT_EQ(record->GoodSize(), FileSize - 8000);
  EXPECT_EQ(record->RecoverSize(), 5000);
  EXPECT_EQ(record->BrokenSize(), 3000);
  EXPECT_EQ(Frame.CaptionLabel()->text(),
            QStringLiteral(
                "/media/disc/movie.avi.\nGood: %1. Can be recovered: 5000 byte(s). Damaged: 3000 byte(s).")
                .arg(TFrBadSectorsInFile::CalculateSizeString(FileSize - 8000)));
}

TEST_F(BadSectorsMapFrameTest, EmptyFileFillsTheUnreadColourAndStoresNoSizes) {
  Prepare();
  {
    TSFCopyInfoWriter record(Info);
    record->SetInstruction(sfiCopy);
    record->AddBadSector(0, 0, 4096, false, kSFNoAttemptCount);
    // A leftover value, which must be overwritten with 0 below.
    record->SetGoodSize(77);
  }
  // With size 0 there is no scale to place anything on, so neither the block nor the position 500
  // may leave a mark.
  Frame.ShowBadSectors(500, 0);
  for (int x = 0; x < W; ++x) ASSERT_EQ(PixelAt(x), InMap(0x008000)) << "column " << x;
  TSFCopyInfoReader record(Info);
  EXPECT_EQ(record->GoodSize(), 0);
  EXPECT_EQ(record->RecoverSize(), 0);
  EXPECT_EQ(record->BrokenSize(), 0);
  EXPECT_TRUE(Frame.CaptionLabel()->text().endsWith(
      QStringLiteral("Good: 0 byte(s). Can be recovered: 0 byte(s). Damaged: 0 byte(s).")));
}

TEST_F(BadSectorsMapFrameTest, UnaccessibleReplaceBadFileIsDrawnInGreys) {
  Prepare();
  {
    TSFCopyInfoWriter record(Info);
    record->SetInstruction(sfiReplaceBad);
    record->SetUnaccessible(true);
    // One column's worth of bytes, 50000 to 50999, so the block fills column 50 alone.
    record->AddBadSector(50 * 1000, 50 * 1000, 1000, true, 0);
  }
  Frame.ShowBadSectors(0, FileSize);
  EXPECT_EQ(PixelAt(0), InMap(0xFFFFFF));  // the mark at 0
  EXPECT_EQ(PixelAt(10), InMap(0x808080));
  EXPECT_EQ(PixelAt(50), InMap(0x000000));
  EXPECT_EQ(PixelAt(W - 1), InMap(0x808080));
}

TEST_F(BadSectorsMapFrameTest, ErrorLabelFollowsTheRecord) {
  Prepare();
  Record().SetErrorMessage(QStringLiteral("Input/output error"));
  Info.EndWrite();
  Frame.ShowBadSectors(0, FileSize);
  // The frame itself is not shown here, so isVisible would be false in either case; isHidden tells
  // the label's own state.
  EXPECT_FALSE(Frame.ErrorLabel()->isHidden());
  EXPECT_EQ(Frame.ErrorLabel()->text(), QStringLiteral("Input/output error"));
  EXPECT_EQ(Frame.ErrorLabel()->toolTip(), QStringLiteral("Input/output error"));

  Record().SetErrorMessage(QString());
  Info.EndWrite();
  Frame.ShowBadSectors(0, FileSize);
  EXPECT_TRUE(Frame.ErrorLabel()->isHidden());
}

TEST_F(BadSectorsMapFrameTest, ButtonsWriteTheUsersChoice) {
  Prepare();
  Frame.DontCopyButton()->click();
  // A disabled button ignores click(), so TryLater being set also shows that the first click left
  // this button usable.
  Frame.CopyLaterButton()->click();
  TSFCopyInfoReader record(Info);
  EXPECT_TRUE(record->SkipFile());
  EXPECT_TRUE(record->TryLater());
  EXPECT_FALSE(Frame.DontCopyButton()->isEnabled());
  EXPECT_FALSE(Frame.CopyLaterButton()->isEnabled());
}

TEST_F(BadSectorsMapFrameTest, ActivityAndFrameModes) {
  // Nothing happens before the frame has a record.
  Frame.MarkAsActive(true);
  EXPECT_FALSE(Frame.MarkedAsActive());

  Prepare();
  {
    TSFCopyInfoWriter record(Info);
    record->SetInstruction(sfiCopy);
    record->AddBadSector(0, 0, 100, false, kSFNoAttemptCount);
  }
  Frame.MarkAsActive(false);
  EXPECT_TRUE(Frame.MarkedAsActive());
  EXPECT_EQ(Frame.InfoBorderWidth(), 2);
  EXPECT_TRUE(Frame.CaptionLabel()->font().bold());
  EXPECT_FALSE(Frame.CopyLaterButton()->isEnabled());  // postponing only while bad parts are replaced
  EXPECT_TRUE(Frame.DontCopyButton()->isEnabled());
  EXPECT_FALSE(Frame.ButtonPanel()->isHidden());

  // The only frame loses its buttons and its map takes their room.
  const int multipleWidth = Frame.MapPicture()->width();
  // The argument says whether this is the only frame. Marking an already active frame again still
  // switches the mode.
  Frame.MarkAsActive(true);
  EXPECT_TRUE(Frame.SingleFrameMode());
  EXPECT_TRUE(Frame.ButtonPanel()->isHidden());
  EXPECT_GT(Frame.MapPicture()->width(), multipleWidth);

  Frame.MarkAsInActive(false);
  EXPECT_FALSE(Frame.MarkedAsActive());
  EXPECT_EQ(Frame.InfoBorderWidth(), 0);
  EXPECT_FALSE(Frame.CaptionLabel()->font().bold());
  EXPECT_FALSE(Frame.ButtonPanel()->isHidden());

  Record().SetInstruction(sfiReplaceBad);
  Info.EndWrite();
  Frame.MarkAsActive(false);
  EXPECT_TRUE(Frame.CopyLaterButton()->isEnabled());

  // Without bad blocks there is nothing to postpone or give up.
  Record().EmptyBadSectors();
  Info.EndWrite();
  Frame.MarkAsInActive(false);
  EXPECT_FALSE(Frame.CopyLaterButton()->isEnabled());
  EXPECT_FALSE(Frame.DontCopyButton()->isEnabled());
}

// QLabel's default format would detect the tags and render them as rich text, hiding part of the
// name. Before any ShowBadSectors call the caption is the bare file name.
TEST_F(BadSectorsMapFrameTest, FileNamesAreShownAsPlainText) {
  Frame.Prepare(QStringLiteral("/tmp/<b>bold</b>.bin"), &Info);
  EXPECT_EQ(Frame.CaptionLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(Frame.CaptionLabel()->text(), QStringLiteral("/tmp/<b>bold</b>.bin"));
}
