// The service's answer to an accepted request decides what gets marked as sent:
// whatever the body, reading it must not crash, and only ids the request
// carried may ever reach the marking, in the answer's order.
#include "engine/TRetornoEnvio.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray corpo(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TRetornoEnvio retorno = TRetornoEnvio::interpreta(corpo);
    if (retorno.falha != TRetornoEnvio::TFalha::Nenhuma &&
        retorno.falha != TRetornoEnvio::TFalha::ElementoSemId && !retorno.ids.isEmpty())
        std::abort(); // an unreadable answer must acknowledge nothing

    static const QSet<QString> enviados{
        QStringLiteral("1"),       QStringLiteral("2"),
        QStringLiteral("17"),      QStringLiteral("900719925474099"),
        QStringLiteral("NFe3512"), QStringLiteral("1'; DELETE FROM VENDA; --")};
    qsizetype proximo = 0; // position in retorno.ids the next acknowledged id must come from or after
    for (const QString& id : idsConfirmados(retorno, enviados, [](const QString&) {})) {
        if (!enviados.contains(id))
            std::abort();
        const qsizetype pos = retorno.ids.indexOf(id, proximo);
        if (pos < 0)
            std::abort(); // out of order or invented
        proximo = pos + 1;
    }
    return 0;
}
