#pragma once
#include <QString>

class QWidget;

// The window's message boxes: information, error and the yes/no confirmation.
// Each call is modal and returns when the user has closed the box.
class TEvMsgDlg {
  public:
    TEvMsgDlg() = delete;
    static void information(QWidget* parent, const QString& texto);
    static void error(QWidget* parent, const QString& texto);
    // "&Sim" gives true, "&Não" (also Escape and the close box) false.
    static bool confirmation(QWidget* parent, const QString& texto);
};
