// Writes the window's icon (app/CarsIcon.h) as the PNG files that desktop menus show, so that the
// menu entry and the window's title bar show the same two cars. Run at build time:
//   hidfw_icon_writer <16x16.png> <32x32.png>

#include <QImage>

#include <cstdio>

#include "app/CarsIcon.h"

namespace {

bool writePng(const char* const* xpm, int size, const char* path) {
  const QImage image(xpm);
  if (image.isNull() || image.width() != size || image.height() != size) {
    std::fprintf(stderr, "hidfw_icon_writer: the %dx%d icon is not a %dx%d image\n", size, size,
                 size, size);
    return false;
  }
  // An XPM of a few colours reads as an indexed image; it is written as a palette PNG.
  if (!image.save(QString::fromLocal8Bit(path), "PNG")) {
    std::fprintf(stderr, "hidfw_icon_writer: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hidfw_icon_writer <16x16.png> <32x32.png>\n");
    return 2;
  }
  const bool ok = writePng(hidfw::app::carsIcon16, 16, argv[1]) &&
                  writePng(hidfw::app::carsIcon32, 32, argv[2]);
  return ok ? 0 : 1;
}
