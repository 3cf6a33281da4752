#include "app/TStatusPendencias.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "engine/TExportacaoBase.h"
#include "engine/TFamilias.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

namespace {

// Each family is counted by the pending query of the step that clears it
// (src/export/<product>), under the conditions of that step's batch query.
const QList<const TPasso*>& passosDoProduto(TTipoSoftware AProduto) {
    switch (AProduto) {
    case tsKAVRO:
        return PassosKAVRO::todos();
    case tsMIRDANE:
        return PassosMIRDANE::todos();
    case tsTEZLO:
        return PassosTEZLO::todos();
    }
    throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(int(AProduto)));
}

// Dates kept as text: "2024-03-05 14:22:10.0000" or "2024-03-05T14:22:10-03:00".
// Only the local date and time are used; an unreadable text gives no date.
QDateTime dataDeTexto(const QString& texto) {
    QString base = texto.trimmed().left(19);
    base.replace(QLatin1Char('T'), QLatin1Char(' '));
    QDateTime d = QDateTime::fromString(base, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime(QDate::fromString(base.left(10), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return d.isValid() ? d : QDateTime();
}

QDateTime leData(const TDataSet& ds) {
    const int i = ds.FindField(QStringLiteral("MAIS_ANTIGO"));
    if (i < 0 || TDatasetHelper::ValueIsNull(ds, QStringLiteral("MAIS_ANTIGO")))
        return {};
    switch (ds.FieldDef(i).DataType) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
        return dataDeTexto(TDatasetHelper::ValueStr(ds, QStringLiteral("MAIS_ANTIGO")));
    default:
        return TDatasetHelper::ValueDateTime(ds, QStringLiteral("MAIS_ANTIGO"));
    }
}

QList<TPendencia> conta(TTipoSoftware produto, const iConexaoPtr& conexao) {
    QList<TPendencia> out;
    iDatasetPtr consulta = TFactoryDataset::New(conexao);
    for (const TPasso* passo : passosDoProduto(produto)) {
        if (passo->sqlPendentes.isEmpty())
            continue;
        TPendencia p;
        p.familia = passo->familia;
        p.chaveSync = passo->chaveSync;
        p.habilitada = !p.chaveSync.isEmpty() && Familias::leSync(p.chaveSync, produto);
        const QString& sql = passo->sqlPendentes;
        p.temData = sql.contains(QStringLiteral("MAIS_ANTIGO"));
        try {
            TDataSet& ds = consulta->Open(sql).Dataset();
            ds.First();
            p.pendentes = ds.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
            if (p.temData)
                p.maisAntigo = leData(ds);
        } catch (const std::exception& e) {
            throw wrapError(QStringLiteral("[CONSULTAR PENDÊNCIAS %1]").arg(p.familia.toUpper()),
                            errorText(e));
        }
        out << p;
    }
    return out;
}

QString dataHora(const QDateTime& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

QString TStatusPendencias::nomeProduto(TTipoSoftware AProduto) {
    switch (AProduto) {
    case tsKAVRO:
        return QStringLiteral("KAVRO");
    case tsMIRDANE:
        return QStringLiteral("MIRDANE");
    case tsTEZLO:
        return QStringLiteral("TEZLO");
    }
    return QString();
}

QList<TPendencia> TStatusPendencias::consulta(TTipoSoftware AProduto) {
    return consulta(AProduto, TFactoryConexao::New(AProduto));
}

QList<TPendencia> TStatusPendencias::consulta(TTipoSoftware AProduto, const iConexaoPtr& AConexao) {
    return conta(AProduto, AConexao);
}

QString TStatusPendencias::idade(const QDateTime& ADesde, const QDateTime& AAgora) {
    const qint64 s = ADesde.secsTo(AAgora);
    if (s < 0)
        return QString();
    if (s < 60)
        return QStringLiteral("há %1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("há %1 min").arg(s / 60);
    if (s < 48 * 3600)
        return QStringLiteral("há %1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
    return QStringLiteral("há %1 dias").arg(s / 86400);
}

QString TStatusPendencias::formata(TTipoSoftware AProduto, const QList<TPendencia>& APendencias,
                                   const QDateTime& AAgora) {
    int largura = 7; // "Família"
    for (const TPendencia& p : APendencias)
        largura = std::max(largura, int(p.familia.size()));
    const auto linha = [largura](const QString& familia, const QString& envio, const QString& qtde,
                                 const QString& data) {
        return (familia.leftJustified(largura + 2) + envio.leftJustified(7) + qtde.rightJustified(9) +
                QStringLiteral("  ") + data)
                   .trimmed() +
               QLatin1Char('\n');
    };

    QString out =
        QStringLiteral("Produto: %1\nConsultado em %2\n\n").arg(nomeProduto(AProduto), dataHora(AAgora));
    out += linha(QStringLiteral("Família"), QStringLiteral("Envio"), QStringLiteral("Pendentes"),
                 QStringLiteral("Mais antigo"));
    qint64 total = 0;
    for (const TPendencia& p : APendencias) {
        QString data = QStringLiteral("-");
        if (p.pendentes > 0 && p.maisAntigo.isValid()) {
            data = dataHora(p.maisAntigo);
            const QString i = idade(p.maisAntigo, AAgora);
            if (!i.isEmpty())
                data += QStringLiteral(" (%1)").arg(i);
        }
        out += linha(p.familia, p.habilitada ? QStringLiteral("sim") : QStringLiteral("não"),
                     QString::number(p.pendentes), data);
        total += p.pendentes;
    }
    out += linha(QStringLiteral("Total"), QString(), QString::number(total), QString());
    if (AProduto == tsTEZLO)
        out += QStringLiteral(
            "\nA integração TEZLO ainda não envia dados (NÃO IMPLEMENTADO NESSA INTEGRAÇÃO).\n");
    return out;
}

QDateTime TStatusPendencias::maisAntigo(const QList<TPendencia>& APendencias) {
    QDateTime out;
    for (const TPendencia& p : APendencias)
        if (p.habilitada && p.pendentes > 0 && p.maisAntigo.isValid() &&
            (!out.isValid() || p.maisAntigo < out))
            out = p.maisAntigo;
    return out;
}

QDateTime TStatusPendencias::maisAntigoAposExecucao(const iExportacaoPtr& AAdapter) {
    const auto* base = dynamic_cast<const TExportacaoBase*>(AAdapter.get());
    if (!base || !base->conexao() || !base->conexao()->Conectado())
        return {};
    try {
        const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                                  QStringLiteral("TIPO_SOFTWARE"), 0);
        if (tipo < tsKAVRO || tipo > tsTEZLO)
            return {};
        return maisAntigo(consulta(static_cast<TTipoSoftware>(tipo), base->conexao()));
    } catch (const std::exception&) {
        return {};
    }
}
