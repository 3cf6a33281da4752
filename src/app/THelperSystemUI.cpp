/*
 * Combo box and folder helpers. doAdicionaItem stores each value as an iStringPtr in the item's
 * data, and doIndexOfStr reads that data back, so a lookup only works on combos filled through
 * doAdicionaItem.
 */
#include "app/THelperSystemUI.h"
#include "util/Exception.h"
#include <QComboBox>
#include <QFileDialog>
#include <QStandardPaths>

// Lets QVariant hold iStringPtr, as fromValue and canConvert/value below require.
Q_DECLARE_METATYPE(iStringPtr)

QString THelperSystemUI::doSelecionaDiretorio() {
    return QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Selecione o diretório onde serão gravados os XMLs:"),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), QFileDialog::ShowDirsOnly);
}

void THelperSystemUI::doAdicionaItem(QComboBox* AComboBox, const QString& ACaption, const QString& AValor) {
    AComboBox->addItem(ACaption, QVariant::fromValue(TString::New(AValor)));
}

int THelperSystemUI::doIndexOfStr(QComboBox* AComboBox, const QString& AStr) {
    for (int i = 0; i < AComboBox->count(); ++i) {
        const QVariant dado = AComboBox->itemData(i);
        // An item added by a plain addItem has no such data and stops the whole search with an
        // exception instead of being skipped.
        if (!dado.canConvert<iStringPtr>() || !dado.value<iStringPtr>())
            throw Exception(QStringLiteral("O item %1 da lista não tem texto associado").arg(i));
        if (dado.value<iStringPtr>()->Value() == AStr)
            return i;
    }
    return -1;
}
