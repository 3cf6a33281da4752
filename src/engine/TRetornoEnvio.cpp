/*
 * Reads the service's JSON answer into the list of acknowledged ids, then keeps only the ids that
 * the request actually carried. interpreta parses the body and turns each "id" into text through
 * textoDoId. idsConfirmados then checks those ids against the set that was sent, logging the
 * others with a cap on the number of lines.
 */
#include "engine/TRetornoEnvio.h"
#include "util/TextoLog.h"
#include "util/ValueForms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString TRetornoEnvio::textoDoId(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The 9e15 bound stays below the range where doubles stop holding every integer exactly,
        // and it keeps the qint64 cast from overflowing. For example, 42.0 becomes "42", while
        // 42.5 or 1e20 go to floatText.
        if (qAbs(d) < 9.0e15 && d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return ValueForms::floatText(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull())
        return QStringLiteral("null");
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    // Only objects reach this line from interpreta, because it never passes an undefined value.
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

TRetornoEnvio TRetornoEnvio::interpreta(const QByteArray& aConteudo) {
    TRetornoEnvio r;
    // fromJson gives a null document for text that is not valid JSON, and isObject rejects that as
    // well. So a garbled body and a top-level array both end as NaoEhObjeto.
    const QJsonDocument doc = QJsonDocument::fromJson(aConteudo);
    if (!doc.isObject()) {
        r.falha = TFalha::NaoEhObjeto;
        return r;
    }
    const QJsonValue registros = doc.object().value(QStringLiteral("registros"));
    if (!registros.isArray()) {
        r.falha = TFalha::SemRegistros;
        return r;
    }
    const QJsonArray lista = registros.toArray();
    r.ids.reserve(lista.size());
    for (const QJsonValue& elemento : lista) {
        const QJsonValue valor =
            elemento.isObject() ? elemento.toObject().value(QStringLiteral("id")) : QJsonValue();
        // Reading stops at the first bad element and keeps the ids before it. For example,
        // [{"id":1},{"x":2},{"id":3}] gives ["1"] with ElementoSemId. An "id" of null is accepted
        // and becomes "null".
        if (!elemento.isObject() || valor.isUndefined()) {
            r.falha = TFalha::ElementoSemId;
            break;
        }
        r.ids.append(textoDoId(valor));
    }
    return r;
}

QStringList idsConfirmados(const TRetornoEnvio& aRetorno, const QSet<QString>& aEnviados,
                           const std::function<void(const QString&)>& aLog) {
    QStringList confirmados;
    qsizetype naoEnviados = 0;
    // An id that appears twice in the answer and is in aEnviados is kept both times.
    for (const QString& id : aRetorno.ids) {
        // Only what this request carried may be marked: a wrong or hostile
        // answer must never mark a record that was not sent.
        if (!aEnviados.contains(id)) {
            // A few are named; a flood of them must not flood the log.
            if (++naoEnviados <= LINHAS_NAO_ENVIADOS)
                aLog(QStringLiteral("Registro ") + TextoLog::id(id) +
                     QStringLiteral(
                         " confirmado pelo servidor mas não enviado nesta requisição; ignorado ..."));
            continue;
        }
        confirmados.append(id);
    }
    // For example, with 13 unsent ids, ten are named one by one and this single line reports "Mais
    // 3".
    if (naoEnviados > LINHAS_NAO_ENVIADOS)
        aLog(QStringLiteral("Mais %1 registros confirmados pelo servidor mas não enviados nesta requisição; "
                            "ignorados ...")
                 .arg(naoEnviados - LINHAS_NAO_ENVIADOS));
    return confirmados;
}
