#include "app/TStatusPendencias.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "engine/TExportacaoBase.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

namespace {

// One family: the count of what its export step would still pick up, and the
// oldest date among those rows. The conditions repeat those of the export
// queries (src/export); a change there must be made here too.
struct TFamilia {
    const char* nome;
    const char* chaveSync;
    bool padraoSync; // the run's default for the key
    const char* sql; // yields QTDE and, when the table has a date, MAIS_ANTIGO
};

// MIRDANE (Firebird). The finalized-sales step sends cancelled sales as well,
// but only the cancelled-sales step marks them; so each sale is counted under
// the step that clears it.
const TFamilia FAMILIAS_MIRDANE[] = {
    {"Vendas finalizadas", "SYNC_VENDAS_FINALIZADAS", false,
     "SELECT COUNT(*) AS QTDE, MIN(DATA_VENDA + COALESCE(HORA_VENDA, CAST('00:00:00' AS TIME))) AS "
     "MAIS_ANTIGO "
     "FROM VENDA WHERE online = 0 AND STATUS = 'F'"},
    {"Vendas canceladas", "SYNC_VENDAS_CANCELADAS", false,
     "SELECT COUNT(*) AS QTDE, MIN(COALESCE(DATA_CANCELAMENTO, DATA_VENDA) + "
     "COALESCE(HORA_CANCELAMENTO, CAST('00:00:00' AS TIME))) AS MAIS_ANTIGO "
     "FROM VENDA WHERE STATUS = 'C' AND online = 0"},
    {"Estoque", "SYNC_ESTOQUE", false,
     "SELECT COUNT(*) AS QTDE FROM ESTOQUE E LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
     "WHERE E.online = 0 AND P.TIPO_PROD = 'PRODUTO'"},
    {"SAT CF-e", "SYNC_XML_SAT", false,
     "SELECT COUNT(*) AS QTDE, MIN(DATA + COALESCE(HORA, CAST('00:00:00' AS TIME))) AS MAIS_ANTIGO FROM "
     "NFC_E "
     "WHERE online = 0 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'SAT'"},
    {"NF-e de venda", "SYNC_XML_NFE", false,
     "SELECT COUNT(*) AS QTDE, MIN(DTHR_EMISSAO) AS MAIS_ANTIGO FROM NFE "
     "WHERE online = 0 AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0"},
    {"NF-e de compra", "SYNC_XML_NFE_COMPRA", false,
     "SELECT COUNT(*) AS QTDE, MIN(E.DATA_EMISSAO) AS MAIS_ANTIGO FROM ENTRADA_NF E "
     "INNER JOIN FORNECEDOR F ON E.COD_FORN = F.COD_FORN WHERE E.online = 0"},
    // The issue time is text as the till writes it (2024-03-05 14:22:10.0000).
    {"NFC-e", "SYNC_XML_NFCE", false,
     "SELECT COUNT(*) AS QTDE, MIN(DTH_EMISSAO) AS MAIS_ANTIGO FROM NFC_E "
     "WHERE online = 0 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'NFC-E'"},
};

// KAVRO (PostgreSQL). Cancelled sales travel with the finalized ones and are
// marked by that step; events and voidings go with their document's key.
const TFamilia FAMILIAS_KAVRO[] = {
    {"Vendas (finalizadas e canceladas)", "SYNC_VENDAS_FINALIZADAS", true,
     "SELECT COUNT(*) AS QTDE, MIN(ven_004) AS MAIS_ANTIGO FROM venda WHERE NOT online AND sit_001 IN (1, "
     "2)"},
    {"Estoque", "SYNC_ESTOQUE", true, "SELECT COUNT(*) AS QTDE FROM materiais WHERE NOT online"},
    {"SAT CF-e", "SYNC_XML_SAT", true,
     "SELECT COUNT(*) AS QTDE, MIN(ven_037) AS MAIS_ANTIGO FROM venda WHERE tipofiscal = 'SAT' "
     "AND sit_001 IN (1, 2) AND ven_037 IS NOT NULL AND NOT xml_online"},
    {"NF-e de venda", "SYNC_XML_NFE", true,
     "SELECT COUNT(*) AS QTDE, MIN(dthr_emissao) AS MAIS_ANTIGO FROM nfe WHERE NOT online "
     "AND situacao IN ('Autorizada', 'Cancelada') AND ambiente = 0"},
    {"Eventos de NF-e", "SYNC_XML_NFE", true,
     "SELECT COUNT(*) AS QTDE, MIN(e.dthrrecbto) AS MAIS_ANTIGO FROM nfe_evento e "
     "INNER JOIN nfe n ON e.id_nota = n.id WHERE NOT e.online"},
    {"Inutilizações de NF-e", "SYNC_XML_NFE", true,
     "SELECT COUNT(*) AS QTDE, MIN(dthrrecbto) AS MAIS_ANTIGO FROM nfe_inutilizacao WHERE NOT online"},
    {"NF-e de compra", "SYNC_XML_NFE_COMPRA", true,
     "SELECT COUNT(*) AS QTDE, MIN(e.data_emissao) AS MAIS_ANTIGO FROM entrada_nf e "
     "INNER JOIN fornecedor f ON e.id_fornecedor = f.id_fornecedor WHERE NOT e.online"},
    {"NFC-e", "SYNC_XML_NFCE", true,
     "SELECT COUNT(*) AS QTDE, MIN(CAST(dhrecbto AS TIMESTAMP)) AS MAIS_ANTIGO FROM nfce WHERE NOT online "
     "AND situacao IN ('Autorizada', 'Cancelada') AND ambiente IN (0, 1)"},
    {"Eventos de NFC-e", "SYNC_XML_NFCE", true,
     "SELECT COUNT(*) AS QTDE, MIN(e.dthrrecbto) AS MAIS_ANTIGO FROM nfce_evento e "
     "INNER JOIN nfce n ON e.id_nfce = n.id WHERE NOT e.online"},
    {"Inutilizações de NFC-e", "SYNC_XML_NFCE", true,
     "SELECT COUNT(*) AS QTDE, MIN(dthrrecbto) AS MAIS_ANTIGO FROM nfce_inutilizacao WHERE NOT online"},
};

// TEZLO (Firebird): its run sends nothing yet, so no key switches these on.
const TFamilia FAMILIAS_TEZLO[] = {
    {"NF-e", "", false,
     "SELECT COUNT(*) AS QTDE, MIN(DT_EMISSAO) AS MAIS_ANTIGO FROM TB_NFE WHERE (ONLINE = 0 OR ONLINE IS "
     "NULL) "
     "AND SITUACAO IN ('E', 'C') AND AMBIENTE = 0"},
    {"Eventos de NF-e", "", false,
     "SELECT COUNT(*) AS QTDE, MIN(DTHRRECBTO) AS MAIS_ANTIGO FROM TB_NFE_EVENTO "
     "WHERE (ONLINE = 0 OR ONLINE IS NULL)"},
    {"Inutilizações de NF-e", "", false,
     "SELECT COUNT(*) AS QTDE, MIN(DTHRRECBTO) AS MAIS_ANTIGO FROM TB_NFE_INUTILIZACAO "
     "WHERE (ONLINE = 0 OR ONLINE IS NULL)"},
};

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

template <size_t N> QList<TConsultaPendencia> lista(const TFamilia (&familias)[N]) {
    QList<TConsultaPendencia> out;
    for (const TFamilia& f : familias)
        out << TConsultaPendencia{QString::fromUtf8(f.nome), QString::fromLatin1(f.chaveSync), f.padraoSync,
                                  QString::fromUtf8(f.sql)};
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

QList<TConsultaPendencia> TStatusPendencias::consultas(TTipoSoftware AProduto) {
    switch (AProduto) {
    case tsKAVRO:
        return lista(FAMILIAS_KAVRO);
    case tsMIRDANE:
        return lista(FAMILIAS_MIRDANE);
    case tsTEZLO:
        return lista(FAMILIAS_TEZLO);
    }
    throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(int(AProduto)));
}

bool TStatusPendencias::habilitada(const TConsultaPendencia& AConsulta) {
    return !AConsulta.chaveSync.isEmpty() &&
           THelperSystem::LeBoolean(QString(), QStringLiteral("MONITORAMENTO_BANCO"), AConsulta.chaveSync,
                                    AConsulta.padraoSync);
}

TPendencia TStatusPendencias::consultaFamilia(const TConsultaPendencia& AConsulta,
                                              const iConexaoPtr& AConexao) {
    TPendencia p;
    p.familia = AConsulta.familia;
    p.chaveSync = AConsulta.chaveSync;
    p.habilitada = habilitada(AConsulta);
    p.temData = AConsulta.sql.contains(QStringLiteral("MAIS_ANTIGO"));
    try {
        iDatasetPtr consulta = TFactoryDataset::New(AConexao);
        TDataSet& ds = consulta->Open(AConsulta.sql).Dataset();
        ds.First();
        p.pendentes = ds.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
        if (p.temData)
            p.maisAntigo = leData(ds);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[CONSULTAR PENDÊNCIAS %1]").arg(p.familia.toUpper()), errorText(e));
    }
    return p;
}

QList<TPendencia> TStatusPendencias::consulta(TTipoSoftware AProduto, const iConexaoPtr& AConexao) {
    QList<TPendencia> out;
    for (const TConsultaPendencia& c : consultas(AProduto))
        out << consultaFamilia(c, AConexao);
    return out;
}

qint64 TStatusPendencias::total(const QList<TPendencia>& APendencias) {
    qint64 t = 0;
    for (const TPendencia& p : APendencias)
        t += p.pendentes;
    return t;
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
    QList<TPendencia> pendencias;
    return consultaAposExecucao(AAdapter, &pendencias) ? maisAntigo(pendencias) : QDateTime();
}

bool TStatusPendencias::consultaAposExecucao(const iExportacaoPtr& AAdapter, QList<TPendencia>* APendencias) {
    const auto* base = dynamic_cast<const TExportacaoBase*>(AAdapter.get());
    if (!base || !base->conexao() || !base->conexao()->Conectado())
        return false;
    try {
        const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                                  QStringLiteral("TIPO_SOFTWARE"), 0);
        if (tipo < tsKAVRO || tipo > tsTEZLO)
            return false;
        *APendencias = consulta(static_cast<TTipoSoftware>(tipo), base->conexao());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
