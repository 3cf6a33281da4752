#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// The service's answer to an accepted request, read without touching the
// database: the acknowledged ids in the answer's order, up to the first element
// of "registros" that is not an object with an "id".
struct TRetornoEnvio {
    enum class TFalha {
        Nenhuma,
        NaoEhObjeto,   // the body is not a JSON object
        SemRegistros,  // no "registros" array
        ElementoSemId, // ids holds what came before the faulty element
    };
    TFalha falha = TFalha::Nenhuma;
    QStringList ids;

    static TRetornoEnvio interpreta(const QByteArray& aConteudo);
    // Strings as they are, integral numbers without a fraction, anything else by its JSON text.
    static QString textoDoId(const QJsonValue& aValor);
};

// The acknowledged ids that this request carried (aEnviados), in the answer's
// order; any other id is reported through aLog and left out, and past
// LINHAS_NAO_ENVIADOS of them one line counts the rest.
inline constexpr int LINHAS_NAO_ENVIADOS = 10;
QStringList idsConfirmados(const TRetornoEnvio& aRetorno, const QSet<QString>& aEnviados,
                           const std::function<void(const QString&)>& aLog);
