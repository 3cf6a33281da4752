#include "engine/TPasso.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"

TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia) {
    return [mapeia = std::move(aMapeia)](TDataSet& ds, TLoteEnvio& lote) {
        for (ds.First(); !ds.Eof(); ds.Next())
            mapeia(ds, lote);
    };
}

TLoteEnvio::TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog)
    : fPasso(aPasso), fConexao(std::move(aConexao)), fLog(std::move(aLog)) {}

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
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(aTexto));
    return value;
}
