#include "app/app_icon.h"

#include <QImage>
#include <QPainter>

namespace {

// The classic 16-colour palette.
constexpr QRgb kPalette[16] = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};
enum Colour {
    Black = 0,
    DarkBlue = 4,
    DarkCyan = 6,
    Grey = 8,
    Red = 9,
    Green = 10,
    Yellow = 11,
    Blue = 12,
    White = 15
};

QImage Picture(int size) {
    QImage image(size, size, QImage::Format_Indexed8);
    image.setColorCount(17);
    for (int i = 0; i < 16; ++i) image.setColor(i, kPalette[i]);
    image.setColor(16, qRgba(0, 0, 0, 0));  // transparent
    image.fill(16);
    const int unit = size / 16;  // the 16 by 16 design, doubled for 32
    auto cell = [&](int x, int y, int colour) {
        for (int dy = 0; dy < unit; ++dy)
            for (int dx = 0; dx < unit; ++dx) image.setPixel(x * unit + dx, y * unit + dy, static_cast<uint>(colour));
    };
    // Water under the bridge, the banks on both sides.
    for (int y = 8; y < 16; ++y)
        for (int x = 3; x < 13; ++x) cell(x, y, (x + 2 * y) % 5 == 0 ? Blue : DarkBlue);
    for (int y = 6; y < 16; ++y)
        for (int x : {0, 1, 2, 13, 14, 15}) cell(x, y, Green);
    // Railing and deck.
    for (int x = 0; x < 16; ++x) cell(x, 4, x % 3 == 0 ? White : DarkCyan);
    for (int x = 0; x < 16; ++x) cell(x, 5, Grey);
    // The arch: stone down to a curve that is highest in the middle.
    for (int x = 3; x < 13; ++x) {
        const int distance = x < 8 ? 7 - x : x - 8;  // 0 in the middle, 4 at the banks
        const int underside = 6 + distance / 2 + (distance == 4 ? 1 : 0);
        for (int y = 6; y <= underside; ++y) cell(x, y, y == underside ? Black : Grey);
    }
    // Two packets crossing, one from each side.
    cell(3, 3, Red);
    cell(4, 3, Red);
    cell(11, 3, Yellow);
    cell(12, 3, Yellow);
    return image;
}

}  // namespace

QPixmap MainIconPixmap(int size) { return QPixmap::fromImage(Picture(size == 16 ? 16 : 32)); }

QIcon MainIcon() {
    QIcon icon;
    icon.addPixmap(MainIconPixmap(32));
    icon.addPixmap(MainIconPixmap(16));
    return icon;
}
