#include "app/TConsultaUltimaVenda.h"
#include "engine/TRestClient.h"
#include "engine/Urls.h"
#include "util/Exception.h"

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

        return interpretaResposta(response.StatusCode, response.Content);
    } catch (const std::exception& e) {
        return {false, errorText(e)};
    }
}
