#include "db/TFactoryDataset.h"
#include "db/TConexaoFiredac.h"
#include "db/TConexaoZeos.h"
#include "db/TDatasetFDQuery.h"
#include "db/TDatasetZQuery.h"
#include "util/Exception.h"

iDatasetPtr TFactoryDataset::New(const iConexaoPtr& AConexao) {
    if (!AConexao)
        throw Exception(QStringLiteral("Conexão não informada"));
    // The layer follows the connection, so a query object always matches the
    // connection it runs on, even when ENGINE_CONEXAO changed in between.
    TConnectionComponent& componente = AConexao->RetornaConexao();
    if (dynamic_cast<TComponenteQtSql*>(&componente))
        return TDatasetFDQuery::New(AConexao);
    if (dynamic_cast<TComponenteSoci*>(&componente))
        return TDatasetZQuery::New(AConexao);
    throw Exception(QStringLiteral("Invalid class typecast"));
}
