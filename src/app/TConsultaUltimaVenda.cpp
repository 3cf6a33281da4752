/*
 * Builds the last-sale address for a CNPJ and turns the REST query into a message: a transport
 * failure becomes its error text, and any status goes to interpretaResposta.
 */
#include "app/TConsultaUltimaVenda.h"
#include "engine/TRestClient.h"
#include "engine/Urls.h"
#include "util/Exception.h"

QString TConsultaUltimaVenda::endereco(const QString& aCNPJ) {
    return URL_ULTIMA_VENDA(aCNPJ);
}

TResultadoConsulta TConsultaUltimaVenda::executa(const QString& aCNPJ) {
    try {
        // Any status is an answer here; only 200 carries the sale.
        const TRestResponse response = TRestClient::Consulta(endereco(aCNPJ));
        return interpretaResposta(response.StatusCode, response.Content);
    } catch (const std::exception& e) {
        return {false, errorText(e)};
    }
}
