// MIRDANE as the runs and the support commands know it.
#include "export/mirdane/PassosMIRDANE.h"
#include "export/mirdane/TExportacaoMIRDANE.h"

namespace PassosMIRDANE {

// The descriptor is built once, on first call, as a function-local static, so every caller shares
// the same object.
const TDescritorProduto& descritor() {
    // Each etapas entry holds the address of the static returned by its step function, so the
    // pointers stay valid for the life of the program. The list order is finished sales, cancelled
    // sales, stock, SAT, NF-e, purchase NF-e and NFC-e.
    static const TDescritorProduto d{
        .tipo = tsMIRDANE,
        .nome = QStringLiteral("MIRDANE"),
        .banco = bdFirebird,
        .sqlCNPJ = QStringLiteral("SELECT CNPJ FROM EMPRESA"),
        .colunaCNPJ = QStringLiteral("cnpj"),
        .etapas =
            {
                {&vendasFinalizadas(), QStringLiteral("Consultando vendas FINALIZADAS e montando JSON ...")},
                {&vendasCanceladas(), QStringLiteral("Consultando vendas CANCELADAS e montando JSON ...")},
                {&estoque(), QStringLiteral("Consultando itens de ESTOQUE pendentes e montando JSON ...")},
                {&sat(), QStringLiteral("Consultando SAT FISCAL pendente e montando JSON ...")},
                {&nfe(), QStringLiteral("Consultando NF-E de Venda pendente e montando JSON ...")},
                {&nfeCompra(), QStringLiteral("Consultando NF-E de Compra pendente e montando JSON ...")},
                {&nfce(), QStringLiteral("Consultando NFC-E pendente e montando JSON ...")},
            },
        .sincroniza = true,
        .marcaInicioFim = false,
        .separador = QString(),
        // A MIRDANE installation sends only what its settings switch on.
        .syncLigados = {},
        .criaAdaptador = &TExportacaoMIRDANE::New,
    };
    // A reference to the static is returned, never a copy.
    return d;
}

} // namespace PassosMIRDANE
