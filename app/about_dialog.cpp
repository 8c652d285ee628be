/*
 * Builds the about box in its constructor from three child widgets placed by hand, without a
 * layout. The font has to be set first, because MapDialogRect measures it to turn dialog units
 * into pixels for each child and for the window. Clicking the button accepts the dialog, which
 * closes it.
 */
#include "app/about_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "app/resources.h"

namespace {

QString Text(std::string_view narrow) {
    return QString::fromUtf8(narrow.data(), static_cast<qsizetype>(narrow.size()));
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QString::number(res::IDD_ABOUTBOX));
    setWindowTitle(Text(res::kAboutCaption));
    setModal(true);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    icon_ = new QLabel(this);
    icon_->setPixmap(MainIconPixmap(32));
    icon_->setScaledContents(true);
    icon_->setGeometry(MapDialogRect(11, 17, 20, 20));

    version_ = new QLabel(Text(res::kAboutVersion), this);
    version_->setTextFormat(Qt::PlainText);  // no mnemonic or markup processing
    version_->setGeometry(MapDialogRect(40, 10, 119, 8));

    ok_ = new QPushButton(Text(res::kAboutOk), this);
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    ok_->setGeometry(MapDialogRect(81, 42, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(MapDialogRect(0, 0, 213, 63).size());
}

CAboutDlg::~CAboutDlg() = default;

QRect CAboutDlg::MapDialogRect(int x, int y, int width, int height) const {
    // A dialog unit is a quarter of the font's average character width across and an eighth of its
    // height down.
    const QFontMetrics metrics(font());
    // Averages the 52 letters in whole pixels; the floor of 1 keeps the widgets from shrinking to
    // nothing if the font reports no width.
    const int baseX = std::max(
        1, metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52);
    const int baseY = std::max(1, metrics.height());
    // Adding half the divisor rounds to the nearest pixel: with baseX 6, 11 units give (66 + 2) /
    // 4 = 17.
    auto mapX = [&](int units) { return (units * baseX + 2) / 4; };
    auto mapY = [&](int units) { return (units * baseY + 4) / 8; };
    return {mapX(x), mapY(y), mapX(width), mapY(height)};
}
