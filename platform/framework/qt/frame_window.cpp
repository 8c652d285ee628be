/*
 * Defines construction and destruction, passing the parent on to QMainWindow.
 */
#include "platform/framework/qt/frame_window.h"

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent) {}

CFrameWnd::~CFrameWnd() = default;
