// KAVRO as the runs and the support commands know it.
#include "engine/TExportacaoBase.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/kavro/TExportacaoKAVRO.h"

namespace PassosKAVRO {

// Built on the first call and returned by reference, so every caller shares this one descriptor.
const TDescritorProduto& descritor() {
    // The CNPJ comes from the row that LIMIT 1 returns from empresas, column emp_004, under the
    // alias cnpj that colunaCNPJ names. Each fiscal step carries its own sync key, as their TPasso
    // entries show. So SYNC_XML_NFE below also governs the NF-e events and voidings, and
    // SYNC_XML_NFCE the NFC-e ones.
    static const TDescritorProduto d{
        .tipo = tsKAVRO,
        .nome = QStringLiteral("KAVRO"),
        .banco = bdPostgreSQL,
        .sqlCNPJ = QStringLiteral("SELECT emp_004 as cnpj FROM empresas LIMIT 1"),
        .colunaCNPJ = QStringLiteral("cnpj"),
        .etapas =
            {
                {&vendasFinalizadas(), QStringLiteral("[VENDAS FINALIZADAS]")},
                {&estoque(), QStringLiteral("[ESTOQUE]")},
                {&sat(), QStringLiteral("[SAT FISCAL]")},
                {&nfe(), QStringLiteral("[NF-E DE VENDA]")},
                {&eventosNFe(), QStringLiteral("[EVENTOS NF-E]")},
                {&inutilizacoesNFe(), QStringLiteral("[INUTILIZAÇÕES NF-E]")},
                {&nfeCompra(), QStringLiteral("[NF-E DE COMPRA]")},
                {&nfce(), QStringLiteral("[NFC-E]")},
                {&eventosNFCe(), QStringLiteral("[EVENTOS NFC-E]")},
                {&inutilizacoesNFCe(), QStringLiteral("[INUTILIZAÇÕES NFC-E]")},
            },
        .sincroniza = true,
        .marcaInicioFim = true,
        .separador = LINHA_SEPARADORA,
        // A KAVRO installation sends everything but the cancellations (which travel
        // with the sales) unless told otherwise.
        .syncLigados = {QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("SYNC_ESTOQUE"),
                        QStringLiteral("SYNC_XML_SAT"), QStringLiteral("SYNC_XML_NFE"),
                        QStringLiteral("SYNC_XML_NFE_COMPRA"), QStringLiteral("SYNC_XML_NFCE")},
        .criaAdaptador = &TExportacaoKAVRO::New,
    };
    return d;
}

} // namespace PassosKAVRO
