/*
 * Keeps the fixed list of product descriptors and finds one by the ordinal stored in the
 * TIPO_SOFTWARE setting.
 */
#include "export/Produtos.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/Config.h"
#include "util/Exception.h"

namespace Produtos {

const QList<const TDescritorProduto*>& todos() {
    // The list is a function-local static, built once on first use. Its order is the search order,
    // so if two descriptors shared a tipo, doTipo would return the first.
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
    return doTipo(Config::inteiro(Config::TipoSoftware));
}

// The setting is read once here, so the message names the same value that failed the lookup.
const TDescritorProduto& exigeConfigurado() {
    const int tipo = Config::inteiro(Config::TipoSoftware);
    const TDescritorProduto* produto = doTipo(tipo);
    if (!produto)
        throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(tipo));
    return *produto;
}

} // namespace Produtos
