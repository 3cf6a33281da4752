#include "export/Produtos.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/THelperSystem.h"

namespace Produtos {

const QList<const TDescritorProduto*>& todos() {
    static const QList<const TDescritorProduto*> produtos = {
        &PassosKAVRO::descritor(),
        &PassosMIRDANE::descritor(),
        &PassosTEZLO::descritor(),
    };
    return produtos;
}

const TDescritorProduto* doTipo(int aTipo) {
    for (const TDescritorProduto* p : todos())
        if (int(p->tipo) == aTipo)
            return p;
    return nullptr;
}

const TDescritorProduto* configurado() {
    return doTipo(THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                           QStringLiteral("TIPO_SOFTWARE"), 0));
}

} // namespace Produtos
