/*
 * Turns a type ordinal into a fresh adapter through the product registry, with no kept connection.
 */
#include "export/TFactoryExportacao.h"
#include "export/Produtos.h"

iExportacaoPtr TFactoryExportacao::New(int aTipo) {
    const TDescritorProduto* produto = Produtos::doTipo(aTipo);
    return produto ? produto->cria() : nullptr;
}
