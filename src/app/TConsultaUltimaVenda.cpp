#include "app/TConsultaUltimaVenda.h"
#include "engine/TRestClient.h"
#include "engine/Urls.h"
#include "util/Exception.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// The member as text: strings as they are, numbers in their shortest form.
QString textoDoValor(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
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

QString TConsultaUltimaVenda::endereco(const QString& aCNPJ) {
    return URL_ULTIMA_VENDA() + QStringLiteral("/") + aCNPJ;
}

TResultadoConsulta TConsultaUltimaVenda::executa(const QString& aCNPJ) {
    try {
        TRestClient client;
        client.BaseURL = endereco(aCNPJ);
        client.ConnectTimeoutMs = 30000;
        client.ReadTimeoutMs = 30000;
        // Any status is an answer here; only 200 carries the sale.
        client.RaiseOn500 = false;
        TRestResponse response;
        TRestRequest request;
        request.Client = &client;
        request.Response = &response;
        request.Method = TRestRequest::TMethod::rmGET;
        request.Execute();

        if (response.StatusCode != 200)
            return {false, MSG_ERRO_CONSULTA};

        const QJsonDocument doc = QJsonDocument::fromJson(response.Content.toUtf8());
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
