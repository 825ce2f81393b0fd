// Pictures of buttons and actions: the theme's where it has the name, else the
// program's own SVGs, which must all draw.
#include "foundation/forms/Pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>

namespace {

// The icons lie outside the test data, two levels up; cleanPath() resolves the ".." parts so that
// failure messages show a readable path.
QString OwnPictures() {
  return QDir::cleanPath(qEnvironmentVariable("SF_TEST_DATA") + "/../../data/steadfile/icons");
}

// Some pixel of the picture is not transparent.
bool Drawn(const QIcon& AIcon) {
  // The icon may deliver a pixmap smaller than 48 by 48, so the loops use the image's own size.
  const QImage image = AIcon.pixmap(48, 48).toImage();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

class Pictures : public ::testing::Test {
 protected:
  // The picture folder is a process-wide setting; an empty one means no own pictures, as the last
  // case of the table expects.
  void TearDown() override { SFSetPictureFolder(QString()); }
};

TEST_F(Pictures, OwnPictureStandsInWhereTheThemeHasNoneAndNothingElseIsInvented) {
  struct TCase {
    const char* Name;
    QString Folder;
    const char* Own;
    const char* Theme;
    bool Expected;
  };
  const TCase cases[] = {
      {"own picture, no theme name", OwnPictures(), "help", "", true},
      {"theme lacks the name", OwnPictures(), "help", "steadfile-test-no-such-icon", true},
      {"no own picture of that name", OwnPictures(), "no-such-picture", "", false},
      {"no pictures folder set", QString(), "help", "", false},
  };
  for (const TCase& c : cases) {
    SFSetPictureFolder(c.Folder);
    const QIcon icon = SFPicture(QLatin1String(c.Own), QLatin1String(c.Theme));
    // A picture counts when the icon is not null and also draws something, so an icon that exists
    // but stays blank fails the first two cases.
    EXPECT_EQ(!icon.isNull() && Drawn(icon), c.Expected) << c.Name;
  }
}

TEST_F(Pictures, EveryShippedPictureDraws) {
  const QStringList files = QDir(OwnPictures()).entryList({QStringLiteral("*.svg")}, QDir::Files);
  // Without this check an empty or wrong folder would pass, since the loop would have nothing to
  // test.
  ASSERT_FALSE(files.isEmpty()) << OwnPictures().toStdString();
  SFSetPictureFolder(OwnPictures());
  for (const QString& file : files) {
    // Drops the four characters of ".svg", as pictures are asked for by bare name: "help.svg"
    // becomes "help".
    const QIcon icon = SFPicture(file.chopped(4));
    EXPECT_TRUE(Drawn(icon)) << file.toStdString();
  }
}

}  // namespace
