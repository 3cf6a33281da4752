/*
 * Reads a product's steps in run order, the steps of one SYNC_ key, and a SYNC_ key's setting
 * under this product's default.
 */
#include "engine/TDescritorProduto.h"
#include "util/Config.h"
#include <stdexcept>

bool TDescritorProduto::leSync(const QString& aChave) const {
    const Config::TLinha* linha = Config::porNome(aChave);
    // A key Config does not know, or one not defaulted per product, is a programming error.
    if (!linha || linha->execucao.regra != Config::TRegra::DoProduto)
        throw std::logic_error("not a SYNC_ key: " + aChave.toStdString());
    return Config::logico(linha->chave, syncLigados.contains(aChave));
}

QList<const TPasso*> TDescritorProduto::passos() const {
    QList<const TPasso*> out;
    for (const TEtapa& e : etapas)
        out << e.passo;
    return out;
}

QList<const TPasso*> TDescritorProduto::passosDaChave(const QString& aSync) const {
    QList<const TPasso*> out;
    // An empty key selects nothing, not even the steps that have no chaveSync.
    if (aSync.isEmpty())
        return out;
    for (const TEtapa& e : etapas)
        if (e.passo->chaveSync == aSync)
            out << e.passo;
    return out;
}
