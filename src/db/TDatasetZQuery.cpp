/*
 * Runs SQL for the SOCI access layer through TComandoZeos statements cached on the session
 * component by SQL text. Every prepare and every execution is followed by FimDoComando, which is
 * told whether it succeeded. A statement that fails after preparing is removed from its cache, so
 * it is prepared afresh next time. Open retries once when a cached statement is reported obsolete,
 * and errors are wrapped with the watcher's message and an operation prefix.
 */
#include "db/TDatasetZQuery.h"
#include "db/TComandoPostgres.h"
#include "db/TVigiaComandos.h"
#include "util/Exception.h"

TDatasetZQuery::TDatasetZQuery(const iConexaoPtr& AConexao, TComponenteSoci& AComponente)
    : FConexao(AConexao), fComponente(AComponente) {}

// The statements it prepared stay with the session, which releases them before it closes.
TDatasetZQuery::~TDatasetZQuery() = default;

iDatasetPtr TDatasetZQuery::New(const iConexaoPtr& AConexao) {
    // Only a connection of the SOCI layer exposes a TComponenteSoci; any other connection fails
    // this cast.
    auto* componente = dynamic_cast<TComponenteSoci*>(&AConexao->RetornaConexao());
    if (!componente)
        throw Exception(QStringLiteral("Invalid class typecast"));
    return iDatasetPtr(new TDatasetZQuery(AConexao, *componente));
}

// Preparing and running end the implicit transaction of the statement (see
// TComponenteSoci::FimDoComando), also when they fail.
TComandoZeos& TDatasetZQuery::Preparar(TCachePreparados<TComandoZeos>& ACache, const QString& ASQL) {
    // A cached statement is returned at once, so no FimDoComando call is made for it.
    if (TComandoZeos* found = ACache.Buscar(ASQL))
        return *found;
    std::unique_ptr<TComandoZeos> comando;
    try {
        comando = TComandoZeos::Preparar(fComponente, ASQL);
        fComponente.FimDoComando(true);
    } catch (...) {
        fComponente.FimDoComando(false);
        throw;
    }
    return *ACache.Guardar(ASQL, std::move(comando));
}

TDataSet TDatasetZQuery::Executar(TComandoZeos& AComando, const TParams* AParametros) {
    try {
        TDataSet lido = AComando.Executar(AParametros);
        fComponente.FimDoComando(true);
        return lido;
    } catch (...) {
        fComponente.FimDoComando(false);
        throw;
    }
}

iDataset& TDatasetZQuery::ExecSQL(const QString& ASQL, const TParams* AParametros) {
    if (ASQL.isEmpty())
        return *this;
    try {
        const TVigiaComandos::TComando vigia(fComponente.Vigia, FConexao->LimiteMs(fLimite));
        try {
            TComandoZeos& c = Preparar(fComponente.Comandos, ASQL);
            try {
                // Any rows a command returns are discarded.
                Executar(c, AParametros);
            } catch (...) {
                fComponente.Comandos.Remover(ASQL);
                throw;
            }
        } catch (const std::exception& e) {
            throw Exception(vigia.mensagem(errorText(e)));
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Erro [EXECUTAR SQL]: ") + errorText(e));
    }
    return *this;
}

iDataset& TDatasetZQuery::Open(const QString& ASQL, const TParams* AParametros) {
    FQuery.Close();
    try {
        const TVigiaComandos::TComando vigia(fComponente.Vigia, FConexao->LimiteMs(fLimite));
        // A statement kept from before may have to be prepared again, once.
        bool repetir = fComponente.Consultas.Buscar(ASQL) != nullptr;
        // At most two passes: the first EComandoObsoleto on a text cached before this call clears
        // repetir, and since the inner handler already removed the text, the second pass prepares
        // it anew.
        for (;;) {
            try {
                TComandoZeos& c = Preparar(fComponente.Consultas, ASQL);
                try {
                    FQuery = Executar(c, AParametros);
                } catch (...) {
                    fComponente.Consultas.Remover(ASQL);
                    throw;
                }
                break;
            } catch (const EComandoObsoleto& e) {
                if (!repetir)
                    throw Exception(vigia.mensagem(errorText(e)));
                repetir = false;
            } catch (const std::exception& e) {
                throw Exception(vigia.mensagem(errorText(e)));
            }
        }
    } catch (const std::exception& e) {
        FQuery.Close();
        throw Exception(QStringLiteral("Erro [EXECUTAR CONSULTA]: ") + errorText(e));
    }
    return *this;
}
