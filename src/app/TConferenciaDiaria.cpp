#include "app/TConferenciaDiaria.h"
#include "app/TConferencia.h"
#include "engine/TEstadoSync.h"
#include "export/Produtos.h"

void TConferenciaDiaria::executaSeDevida(const QDate& aHoje,
                                         const std::function<void(const QString&)>& aAviso) {
    try {
        const TDescritorProduto* produto = Produtos::configurado();
        if (!produto || !TConferencia::vendasLigadas(*produto))
            return;
        if (EstadoSync::le().ultimaConferencia == aHoje)
            return;
        const TConferencia c = TConferencia::executa();
        // A cloud out of reach is no answer: the next run asks again.
        if (c.erroNaNuvem)
            return;
        EstadoSync::registraConferencia(aHoje);
        if (c.erro.isEmpty() && !c.faltando.isEmpty() && aAviso)
            aAviso(QStringLiteral(
                       "ATENÇÃO: %1; para enviá-las de novo (a próxima sincronização as envia): %2 ...")
                       .arg(c.resumo(), c.comando()));
    } catch (const std::exception&) {
        // A state file that cannot be written is already told by the run's own warnings.
    }
}
