#include "engine/TFamilias.h"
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

} // namespace Familias
