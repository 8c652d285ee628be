// CAboutDlg: the about box (dialog 100): icon 128, "Pontiva Version 7.2" and a default "OK" button
// that closes it, captioned "About Pontiva". Laid out in dialog units of its 8-point font.
// GUI thread; shown modally by CVevazIdezovApp::OnAbout.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Dialog units to pixels for this dialog's font.
    QRect MapDialogRect(int x, int y, int width, int height) const;

    QLabel* IconLabel() const { return icon_; }
    QLabel* VersionLabel() const { return version_; }
    QPushButton* OkButton() const { return ok_; }

private:
    QLabel* icon_;
    QLabel* version_;
    QPushButton* ok_;
};
