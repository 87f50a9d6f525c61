// Writes the window's icon (app/CarsIcon.h) as the files that desktop menus and software centres
// show, so that they and the window's title bar show the same two cars. Run at build time:
//   hidfw_icon_writer <icons folder>
// It writes <folder>/<N>x<N>/apps/hidfw.png for N = 16, 32, 48, 64, 128, 256 and
// <folder>/scalable/apps/hidfw.svg. The drawing is pixel art: the larger sizes repeat each pixel
// of the 16 or 32 pixel drawing (3, 2, 4 or 8 times), and the SVG draws the 32 pixel one as
// squares.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTextStream>

#include <cstdio>

#include "app/CarsIcon.h"

namespace {

struct IconSize {
  int size;
  const char* const* drawing;
  int drawingSize;
};

constexpr IconSize iconSizes[] = {
    {16, hidfw::app::carsIcon16, 16},  {32, hidfw::app::carsIcon32, 32},
    {48, hidfw::app::carsIcon16, 16},  {64, hidfw::app::carsIcon32, 32},
    {128, hidfw::app::carsIcon32, 32}, {256, hidfw::app::carsIcon32, 32},
};

bool fail(const QString& message) {
  std::fprintf(stderr, "hidfw_icon_writer: %s\n", message.toLocal8Bit().constData());
  return false;
}

bool readDrawing(const char* const* xpm, int size, QImage& image) {
  image = QImage(xpm);
  if (image.isNull() || image.width() != size || image.height() != size)
    return fail(QStringLiteral("the %1x%1 drawing is not a %1x%1 image").arg(size));
  return true;
}

QString iconPath(const QDir& folder, const QString& sizeFolder, const QString& file) {
  folder.mkpath(sizeFolder + QStringLiteral("/apps"));
  return folder.filePath(sizeFolder + QStringLiteral("/apps/") + file);
}

bool writePng(const QDir& folder, const IconSize& icon) {
  QImage drawing;
  if (!readDrawing(icon.drawing, icon.drawingSize, drawing)) return false;
  const QImage image =
      icon.size == icon.drawingSize
          ? drawing
          : drawing.convertToFormat(QImage::Format_ARGB32)
                .scaled(icon.size, icon.size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QString path =
      iconPath(folder, QStringLiteral("%1x%1").arg(icon.size), QStringLiteral("hidfw.png"));
  if (!image.save(path, "PNG")) return fail(QStringLiteral("cannot write ") + path);
  return true;
}

// One square per opaque pixel of the 32 pixel drawing.
bool writeSvg(const QDir& folder) {
  QImage drawing;
  if (!readDrawing(hidfw::app::carsIcon32, 32, drawing)) return false;
  drawing = drawing.convertToFormat(QImage::Format_ARGB32);
  const QString path = iconPath(folder, QStringLiteral("scalable"), QStringLiteral("hidfw.svg"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return fail(QStringLiteral("cannot write ") + path);
  QTextStream svg(&file);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
         "viewBox=\"0 0 32 32\" shape-rendering=\"crispEdges\">\n";
  for (int y = 0; y < drawing.height(); ++y) {
    for (int x = 0; x < drawing.width(); ++x) {
      const QColor colour = drawing.pixelColor(x, y);
      if (colour.alpha() == 0) continue;
      svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"1\" height=\"1\" fill=\""
          << colour.name() << "\"/>\n";
    }
  }
  svg << "</svg>\n";
  svg.flush();
  if (file.error() != QFileDevice::NoError) return fail(QStringLiteral("cannot write ") + path);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hidfw_icon_writer <icons folder>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  for (const IconSize& icon : iconSizes)
    if (!writePng(folder, icon)) return 1;
  return writeSvg(folder) ? 0 : 1;
}
