// TEZLO as the runs and the support commands know it.
#include "export/tezlo/PassosTEZLO.h"
#include "export/tezlo/TExportacaoTEZLO.h"

namespace PassosTEZLO {

const TDescritorProduto& descritor() {
    static const TDescritorProduto d{
        .tipo = tsTEZLO,
        .nome = QStringLiteral("TEZLO"),
        .banco = bdFirebird,
        .sqlCNPJ = QStringLiteral(
            "SELECT FIRST 1 CNPJ FROM TB_EMPRESA WHERE EMISSOR_PADRAO = 1 ORDER BY ID_EMPRESA DESC"),
        .colunaCNPJ = QStringLiteral("CNPJ"),
        // Counted by --status; no key switches them on.
        .etapas = {{&nfe(), QString()}, {&eventosNFe(), QString()}, {&inutilizacoesNFe(), QString()}},
        .sincroniza = false,
        .marcaInicioFim = false,
        .separador = QString(),
        .syncLigados = {},
        .criaAdaptador = &TExportacaoTEZLO::New,
    };
    return d;
}

} // namespace PassosTEZLO
