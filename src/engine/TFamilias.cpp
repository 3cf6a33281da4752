#include "engine/TFamilias.h"
#include "engine/TPasso.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/THelperSystem.h"

namespace Familias {

bool leSync(const QString& nome, TTipoSoftware produto) {
    bool padrao = false;
    for (const TChaveSync& c : CHAVES_SYNC)
        if (QLatin1String(c.nome.data(), qsizetype(c.nome.size())) == nome)
            padrao = produto == tsKAVRO     ? c.padraoKAVRO
                     : produto == tsMIRDANE ? c.padraoMIRDANE
                                            : c.padraoTEZLO;
    return THelperSystem::LeBoolean(QString(), QStringLiteral("MONITORAMENTO_BANCO"), nome, padrao);
}

namespace {
QString texto(std::string_view v) {
    return QString::fromLatin1(v.data(), qsizetype(v.size()));
}
} // namespace

QString listaChaves() {
    QStringList out;
    for (const TChaveFamilia& c : CHAVES_FAMILIA)
        out << texto(c.chave);
    return out.join(QStringLiteral(", "));
}

QString syncDaChave(const QString& chave) {
    for (const TChaveFamilia& c : CHAVES_FAMILIA)
        if (texto(c.chave) == chave)
            return texto(c.sync);
    return QString();
}

const QList<const TPasso*>& passos(TTipoSoftware produto) {
    static const QList<const TPasso*> nenhum;
    switch (produto) {
    case tsKAVRO:
        return PassosKAVRO::todos();
    case tsMIRDANE:
        return PassosMIRDANE::todos();
    case tsTEZLO:
        return PassosTEZLO::todos();
    }
    return nenhum;
}

QList<const TPasso*> passosDaFamilia(TTipoSoftware produto, const QString& aSync) {
    QList<const TPasso*> out;
    if (aSync.isEmpty())
        return out;
    for (const TPasso* p : passos(produto))
        if (p->chaveSync == aSync)
            out << p;
    return out;
}

} // namespace Familias
