/*
 * Loads the icon's PNGs from the compiled-in resources, as they are or scaled.
 */
#include "app/app_icon.h"

#include <QString>

namespace {

// Each size needs its own PNG resource, and 256 must stay because other sizes are scaled from it.
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

QString ResourceOf(int size) { return QStringLiteral(":/icons/%1.png").arg(size); }

}  // namespace

QPixmap MainIconPixmap(int size) {
    for (const int rendered : kSizes)
        if (rendered == size) return QPixmap(ResourceOf(size));
    return QPixmap(ResourceOf(256)).scaled(size, size, Qt::KeepAspectRatio, Qt::FastTransformation);
}

QIcon MainIcon() {
    QIcon icon;
    for (const int size : kSizes) icon.addFile(ResourceOf(size), QSize(size, size));
    return icon;
}
