/*
 * Looks up rows of the settings page's key table by name, failing loudly for a key that is not in
 * it. It also works out TIPO_SOFTWARE's window default, which depends on whether an executable
 * lies in the settings folder.
 */
#include "app/TChavesMonitor.h"
#include "util/Constantes.h"
#include "util/THelperSystem.h"
#include <QFileInfo>
#include <cstring>
#include <stdexcept>

namespace TChavesMonitor {

const TChave& chave(const char* nome) {
    for (const TChave& c : TABELA)
        if (std::strcmp(c.nome, nome) == 0)
            return c;
    throw std::logic_error(std::string("unknown monitor key ") + nome);
}

int padraoTipoSoftware() {
    if (QFileInfo::exists(THelperSystem::settingsDir() + QStringLiteral("KAVRO.exe")))
        return tsKAVRO;
    return chave("TIPO_SOFTWARE").padrao;
}

} // namespace TChavesMonitor
