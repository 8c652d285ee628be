// Icon 128, the main window's and the about box's icon: a bridge between two banks with a packet
// crossing from each side, drawn once as data/icons/io.pontiva.Pontiva.svg; the build renders it
// into PNGs of the usual icon sizes, which are compiled in as resources. GUI thread.
#pragma once

#include <QIcon>
#include <QPixmap>

// Every rendered size, so that each place picks the sharpest.
QIcon MainIcon();
// The picture at `size` pixels (16, 24, 32, 48, 64, 128 or 256; another size is scaled from 256).
QPixmap MainIconPixmap(int size);
