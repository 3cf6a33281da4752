/*
 * Shows modal message boxes that share one title, object name and program icon. information and
 * error go through mostra with a single Ok button, while confirmation builds its own box with yes
 * and no buttons and reports whether yes was the button clicked.
 */
#include "app/TEvMsgDlg.h"
#include "app/TTema.h"
#include <QMessageBox>
#include <QPushButton>

namespace {
const QString TITULO = QStringLiteral("Norvalis");

void mostra(QWidget* parent, QMessageBox::Icon icone, const QString& texto) {
    QMessageBox box(icone, TITULO, texto, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("evMsgDlg"));
    box.setWindowIcon(TTema::iconePrograma());
    box.exec();
}
} // namespace

void TEvMsgDlg::information(QWidget* parent, const QString& texto) {
    mostra(parent, QMessageBox::Information, texto);
}

void TEvMsgDlg::error(QWidget* parent, const QString& texto) {
    mostra(parent, QMessageBox::Critical, texto);
}

bool TEvMsgDlg::confirmation(QWidget* parent, const QString& texto) {
    QMessageBox box(QMessageBox::Question, TITULO, texto, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("evMsgDlg"));
    box.setWindowIcon(TTema::iconePrograma());
    QPushButton* sim = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
    QPushButton* nao = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
    // No is both default and escape, so Enter on an untouched box, or Escape, answers false.
    box.setDefaultButton(nao);
    box.setEscapeButton(nao);
    box.exec();
    return box.clickedButton() == sim;
}
