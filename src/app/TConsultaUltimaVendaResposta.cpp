// Reading the last-sale answer, apart from the transport so that it can be
// exercised on any input.
#include "app/TConsultaUltimaVenda.h"
#include "util/Exception.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

namespace {
// The member as text: strings as they are, numbers in their shortest form.
QString textoDoValor(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Integral values within 2^53 print without a fraction; the range check
        // comes first, as converting a larger double to an integer is undefined.
        if (qAbs(d) < 9.0e15 && d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    default:
        break;
    }
    throw Exception(QStringLiteral("Value 'venda' not found"));
}
} // namespace

TResultadoConsulta TConsultaUltimaVenda::interpretaResposta(int aStatus, const QString& aConteudo) {
    if (aStatus != 200)
        return {false, MSG_ERRO_CONSULTA};
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(aConteudo.toUtf8());
        if (!doc.isObject())
            throw Exception(MSG_RESPOSTA_INVALIDA);
        const QJsonObject obj = doc.object();
        if (!obj.contains(QStringLiteral("venda")))
            throw Exception(QStringLiteral("Value 'venda' not found"));
        return {true, textoDoValor(obj.value(QStringLiteral("venda")))};
    } catch (const std::exception& e) {
        return {false, errorText(e)};
    }
}
