// Icon 128, the main window's and the about box's icon: a 32 by 32 and a 16 by 16 picture in the
// 16 colours of the classic palette (a bridge between two banks), drawn at run time. GUI thread.
#pragma once

#include <QIcon>
#include <QPixmap>

QIcon MainIcon();
// One of the two pictures (size 32 or 16).
QPixmap MainIconPixmap(int size);
