#pragma once
#include <QString>

// What the last-sale query shows: the sale in an information box, or an error box.
struct TResultadoConsulta {
    bool sucesso = false;
    QString texto;
};

// Asks the cloud service for the last sale it received for a company. Always
// the production path, whatever the environment setting; the CNPJ goes into the
// address exactly as typed. Never raises: every outcome is a message to show.
class TConsultaUltimaVenda {
  public:
    TConsultaUltimaVenda() = delete;
    inline static const QString MSG_ERRO_CONSULTA = QStringLiteral("Erro ao consultar !");
    inline static const QString MSG_RESPOSTA_INVALIDA =
        QStringLiteral("Resposta inválida do servidor: o conteúdo não é um objeto JSON.");

    static QString endereco(const QString& aCNPJ);
    static TResultadoConsulta executa(const QString& aCNPJ);
    // The answer as the owner sees it: any status but 200 is the query error;
    // a 200 must carry a JSON object with "venda", shown as text.
    static TResultadoConsulta interpretaResposta(int aStatus, const QString& aConteudo);
};
