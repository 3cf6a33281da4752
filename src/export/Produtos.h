#pragma once
#include "engine/TDescritorProduto.h"
#include <QList>

// The source products Norvalis knows, one descriptor each (src/export/<product>).
// A new product is a folder of its own and one line here.
namespace Produtos {

const QList<const TDescritorProduto*>& todos();
// The product stored as aTipo in TIPO_SOFTWARE; null for an unknown one.
const TDescritorProduto* doTipo(int aTipo);
// TIPO_SOFTWARE as a run reads it (default 0); null when it names no product.
const TDescritorProduto* configurado();
// The same; raises Exception "Tipo de software desconhecido: N" when it names none.
const TDescritorProduto& exigeConfigurado();

} // namespace Produtos
