#include "engine/TPasso.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"
#include "util/TextoLog.h"

#include <algorithm>

TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia) {
    return [mapeia = std::move(aMapeia)](TDataSet& ds, TLoteEnvio& lote) {
        for (ds.First(); !ds.Eof(); ds.Next())
            mapeia(ds, lote);
    };
}

void TAvisosLimitados::registra(const QString& aContagem, const QString& aLinha, const TLog& aLog) {
    auto tipo =
        std::find_if(fTipos.begin(), fTipos.end(), [&](const TTipo& t) { return t.contagem == aContagem; });
    if (tipo == fTipos.end())
        tipo = fTipos.insert(fTipos.end(), TTipo{aContagem});
    if (++tipo->vistos <= LINHAS_POR_EXECUCAO && aLog)
        aLog(aLinha);
}

void TAvisosLimitados::conta(const TLog& aLog) {
    for (TTipo& tipo : fTipos) {
        const int deixados = qMax(0, tipo.vistos - LINHAS_POR_EXECUCAO) - tipo.contados;
        if (deixados <= 0)
            continue;
        tipo.contados += deixados;
        if (aLog)
            aLog(tipo.contagem.arg(deixados));
    }
}

TLoteEnvio::TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog,
                       TAvisosLimitados* aAvisos)
    : fPasso(aPasso), fConexao(std::move(aConexao)), fLog(std::move(aLog)), fAvisos(aAvisos) {}

void TLoteEnvio::registra(const QString& aId, const TDataSet& aLote) {
    if (aId.isEmpty())
        return;
    TLinhaEnviada linha;
    for (const TColunaChave& coluna : fPasso.chaves)
        linha.chave.append(aLote.FieldByName(coluna.lote).Value());
    // A batch without the version column cannot tell a changed row: it marks none.
    const int indice = aLote.FindField(COLUNA_VERSAO);
    if (indice < 0)
        throw Exception(QStringLiteral("Consulta do lote sem a versão da linha (%1)").arg(COLUNA_VERSAO));
    linha.versao = aLote.FieldByName(COLUNA_VERSAO).Value().toLongLong();
    QList<TLinhaEnviada>& linhas = fLinhas[aId];
    // A record written twice from one row (a cancelled SAT CF-e as its sale and
    // as its cancellation) marks that row once.
    if (!linhas.contains(linha))
        linhas.append(linha);
}

const QList<TLinhaEnviada>& TLoteEnvio::linhas(const QString& aId) const {
    static const QList<TLinhaEnviada> nenhuma;
    const auto it = fLinhas.constFind(aId);
    return it == fLinhas.cend() ? nenhuma : *it;
}

TDataSet& TLoteEnvio::consulta(int aSlot, const QString& aSQL, const TParams& aParams) {
    if (aSlot < 0)
        throw Exception(QStringLiteral("Consulta auxiliar inválida"));
    if (static_cast<size_t>(aSlot) >= fConsultas.size())
        fConsultas.resize(static_cast<size_t>(aSlot) + 1);
    iDatasetPtr& ds = fConsultas[static_cast<size_t>(aSlot)];
    if (!ds)
        ds = TFactoryDataset::New(fConexao);
    return ds->Open(aSQL, aParams).Dataset();
}

int inteiroEstrito(const QString& aTexto) {
    bool ok = false;
    const int value = aTexto.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(TextoLog::id(aTexto)));
    return value;
}
