#include "engine/TDescritorProduto.h"
#include "util/THelperSystem.h"

bool TDescritorProduto::leSync(const QString& aChave) const {
    return THelperSystem::LeBoolean(QString(), QStringLiteral("MONITORAMENTO_BANCO"), aChave,
                                    syncLigados.contains(aChave));
}

QList<const TPasso*> TDescritorProduto::passos() const {
    QList<const TPasso*> out;
    for (const TEtapa& e : etapas)
        out << e.passo;
    return out;
}

QList<const TPasso*> TDescritorProduto::passosDaChave(const QString& aSync) const {
    QList<const TPasso*> out;
    if (aSync.isEmpty())
        return out;
    for (const TEtapa& e : etapas)
        if (e.passo->chaveSync == aSync)
            out << e.passo;
    return out;
}
