/*
 * Keeps one connection open between runs, tied to the software type and to a text built from the
 * settings it would be opened with. A run calls toma first: toma compares the current settings
 * text and the type with what it recorded, and checks whether the kept connection still answers.
 * On any difference it releases the connection and records the new text and type. After the run,
 * guarda keeps the connection only if the type matches what toma recorded and podeManter allows
 * it, so toma must come before guarda for the same type.
 */
#include "db/TConexaoMantida.h"
#include "db/TConexaoBase.h"
#include "db/TFactoryConexao.h"
#include <QStringList>

// Joins every setting with one separator character, so a change in any of them, in the layer or in
// either timeout gives a different text.
QString TConexaoMantida::configuracao(TTipoSoftware ATipo) {
    try {
        const TTipoEngineConexao camada = TFactoryConexao::EngineConexao();
        const TParametrosConexao p = TFactoryConexao::LerConfiguracao(ATipo, camada);
        return QStringList{QString::number(ATipo),
                           QString::number(camada),
                           p.DataBase,
                           p.User,
                           p.Password,
                           p.Porta,
                           p.Server,
                           p.Driver,
                           p.CharSet,
                           QString::number(TFactoryConexao::TimeoutConsultaSegundos()),
                           QString::number(TFactoryConexao::TimeoutMarcacaoSegundos())}
            .join(QChar(0x1f));
    } catch (const std::exception&) {
        // The run's own connection attempt reports what is wrong with them.
        return QString();
    }
}

bool TConexaoMantida::podeManter(const iConexaoPtr& AConexao) {
    const auto* base = dynamic_cast<const TConexaoBase*>(AConexao.get());
    if (!base || !AConexao->Conectado())
        return false;
    switch (base->Banco()) {
    case bdPostgreSQL:
        return true;
    case bdFirebird:
        // An empty host opens the file inside this process, which holds it while open.
        return !base->Parametros().Server.trimmed().isEmpty();
    case bdOutro:
        return false;
    }
    return false;
}

iConexaoPtr TConexaoMantida::toma(TTipoSoftware ATipo) {
    const QString agora = configuracao(ATipo);
    // The new settings and type are recorded even when nothing is returned, so the guarda after
    // this run compares against them.
    if (!fConexao || agora.isEmpty() || agora != fConfiguracao || ATipo != fTipo || !fConexao->Vivo()) {
        libera();
        fConfiguracao = agora;
        fTipo = ATipo;
        return nullptr;
    }
    return fConexao;
}

void TConexaoMantida::guarda(TTipoSoftware ATipo, const iConexaoPtr& AConexao) {
    // An empty recorded text means the settings could not be read, so nothing is kept.
    if (ATipo != fTipo || fConfiguracao.isEmpty() || !podeManter(AConexao)) {
        libera();
        return;
    }
    fConexao = AConexao;
}

void TConexaoMantida::libera() {
    fConexao.reset();
}
