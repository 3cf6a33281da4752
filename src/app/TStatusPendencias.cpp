/*
 * Counts the records still pending for each family of a product and formats them. consultas builds
 * one query per step flagged contaPendentes, and consultaFamilia runs that query on a connection,
 * reading QTDE and MAIS_ANTIGO into a TPendencia. consulta, consultaCada and consultaAposExecucao
 * each loop over those queries but handle errors differently: the first lets an error propagate,
 * the second records it per family, and the third returns false. total, maisAntigo and formata
 * then summarise the list.
 */
#include "app/TStatusPendencias.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "engine/TExportacaoBase.h"
#include "engine/TComandosPasso.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

namespace {

// Dates kept as text: "2024-03-05 14:22:10.0000" or "2024-03-05T14:22:10-03:00".
// Only the local date and time are used; an unreadable text gives no date.
QDateTime dataDeTexto(const QString& texto) {
    // The first 19 characters hold the date and time, and 'T' becomes a space so ISO text parses
    // with the same format: "2024-03-05T14:22:10-03:00" gives "2024-03-05 14:22:10".
    QString base = texto.trimmed().left(19);
    base.replace(QLatin1Char('T'), QLatin1Char(' '));
    QDateTime d = QDateTime::fromString(base, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime(QDate::fromString(base.left(10), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return d.isValid() ? d : QDateTime();
}

QDateTime leData(const TDataSet& ds) {
    const int i = ds.FindField(QStringLiteral("MAIS_ANTIGO"));
    // A missing column or a NULL gives an invalid date, which maisAntigo and formata treat as no
    // date.
    if (i < 0 || TDatasetHelper::ValueIsNull(ds, QStringLiteral("MAIS_ANTIGO")))
        return {};
    // Text columns go through dataDeTexto; any other column type is read as a date-time directly.
    switch (ds.FieldDef(i).DataType) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
        return dataDeTexto(TDatasetHelper::ValueStr(ds, QStringLiteral("MAIS_ANTIGO")));
    default:
        return TDatasetHelper::ValueDateTime(ds, QStringLiteral("MAIS_ANTIGO"));
    }
}

QString dataHora(const QDateTime& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

QList<TPendencia> TStatusPendencias::consulta(const TDescritorProduto& AProduto) {
    return consulta(AProduto, TFactoryConexao::New(AProduto.tipo));
}

// Each family is counted by the pending count of the step that clears it, under
// the conditions of that step's batch.
QList<TConsultaPendencia> TStatusPendencias::consultas(const TDescritorProduto& AProduto, TBanco ABanco) {
    const TDialetoSQL dialeto(ABanco);
    QList<TConsultaPendencia> out;
    for (const TPasso* p : AProduto.passos()) {
        // Steps without contaPendentes yield no query, so their family is absent from every result
        // built here.
        if (!p->contaPendentes)
            continue;
        const TComandosPasso comandos(*p, dialeto);
        out << TConsultaPendencia{&AProduto, p, comandos.pendentes(), comandos.temMomento()};
    }
    return out;
}

bool TStatusPendencias::habilitada(const TConsultaPendencia& AConsulta) {
    // A step without chaveSync counts as not enabled, whatever the product's settings say.
    return !AConsulta.passo->chaveSync.isEmpty() && AConsulta.produto->leSync(AConsulta.passo->chaveSync);
}

TPendencia TStatusPendencias::pendenciaDe(const TConsultaPendencia& AConsulta) {
    // Fills only the step's identity and flags; the count and the date are added by the callers.
    TPendencia p;
    p.familia = AConsulta.passo->familia->nome;
    p.chaveFamilia = AConsulta.passo->familia->chaveTexto();
    p.chaveSync = AConsulta.passo->chaveSync;
    p.habilitada = habilitada(AConsulta);
    p.temData = AConsulta.temData;
    return p;
}

TPendencia TStatusPendencias::consultaFamilia(const TConsultaPendencia& AConsulta,
                                              const iConexaoPtr& AConexao) {
    TPendencia p = pendenciaDe(AConsulta);
    try {
        iDatasetPtr consulta = TFactoryDataset::New(AConexao);
        TDataSet* ds = nullptr;
        // The first query also asks for the oldest moment; only its failure is retried, and only
        // when a moment was requested.
        try {
            ds = &consulta->Open(AConsulta.sql).Dataset();
        } catch (const std::exception&) {
            if (!p.temData)
                throw;
            // A record whose moment does not convert (a receipt time stored as '')
            // breaks the oldest, not the count: the count goes on without it.
            p.temData = false;
            ds =
                &consulta
                     ->Open(TComandosPasso(*AConsulta.passo, TDialetoSQL(AConexao->Banco())).pendentes(false))
                     .Dataset();
        }
        // Only the first row is read: QTDE for the count and, when a moment was kept, MAIS_ANTIGO.
        ds->First();
        p.pendentes = ds->FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
        if (p.temData)
            p.maisAntigo = leData(*ds);
    } catch (const std::exception& e) {
        // Any failure, including a failed retry, becomes one error tagged with the family's name
        // in upper case.
        throw wrapError(QStringLiteral("[CONSULTAR PENDÊNCIAS %1]").arg(p.familia.toUpper()), errorText(e));
    }
    return p;
}

QList<TPendencia> TStatusPendencias::consulta(const TDescritorProduto& AProduto,
                                              const iConexaoPtr& AConexao) {
    QList<TPendencia> out;
    // A failure in any family aborts the whole list.
    for (const TConsultaPendencia& c : consultas(AProduto, AConexao->Banco()))
        out << consultaFamilia(c, AConexao);
    return out;
}

QList<TPendencia> TStatusPendencias::consultaCada(const TDescritorProduto& AProduto,
                                                  const iConexaoPtr& AConexao) {
    QList<TPendencia> out;
    for (const TConsultaPendencia& c : consultas(AProduto, AConexao->Banco())) {
        try {
            out << consultaFamilia(c, AConexao);
        } catch (const std::exception& e) {
            TPendencia p = pendenciaDe(c);
            p.erro = errorText(e);
            out << p;
        }
    }
    return out;
}

qint64 TStatusPendencias::total(const QList<TPendencia>& APendencias) {
    qint64 t = 0;
    for (const TPendencia& p : APendencias)
        t += p.pendentes;
    return t;
}

QString TStatusPendencias::idade(const QDateTime& ADesde, const QDateTime& AAgora) {
    // A moment in the future gives an empty text.
    const qint64 s = ADesde.secsTo(AAgora);
    if (s < 0)
        return QString();
    if (s < 60)
        return QStringLiteral("há %1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("há %1 min").arg(s / 60);
    // Up to two days, hours and minutes are shown: 9000 s gives "há 2 h 30 min", and 200000 s
    // gives "há 2 dias".
    if (s < 48 * 3600)
        return QStringLiteral("há %1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
    return QStringLiteral("há %1 dias").arg(s / 86400);
}

QString TStatusPendencias::formata(const TDescritorProduto& AProduto, const QList<TPendencia>& APendencias,
                                   const QDateTime& AAgora) {
    // Width of the family column, at least the header's length; each row pads it and adds two
    // spaces.
    int largura = 7; // "Família"
    for (const TPendencia& p : APendencias)
        largura = std::max(largura, int(p.familia.size()));
    const auto linha = [largura](const QString& familia, const QString& envio, const QString& qtde,
                                 const QString& data) {
        // trimmed() removes the padding left behind when the last columns are empty, as in the
        // Total row.
        return (familia.leftJustified(largura + 2) + envio.leftJustified(7) + qtde.rightJustified(9) +
                QStringLiteral("  ") + data)
                   .trimmed() +
               QLatin1Char('\n');
    };

    QString out = QStringLiteral("Produto: %1\nConsultado em %2\n\n").arg(AProduto.nome, dataHora(AAgora));
    out += linha(QStringLiteral("Família"), QStringLiteral("Envio"), QStringLiteral("Pendentes"),
                 QStringLiteral("Mais antigo"));
    qint64 total = 0;
    for (const TPendencia& p : APendencias) {
        QString data = QStringLiteral("-");
        // A date is shown only for a family with something pending.
        if (p.pendentes > 0 && p.maisAntigo.isValid()) {
            data = dataHora(p.maisAntigo);
            const QString i = idade(p.maisAntigo, AAgora);
            if (!i.isEmpty())
                data += QStringLiteral(" (%1)").arg(i);
        }
        // A family in error shows "erro" instead of a count and stays out of the total.
        if (!p.erro.isEmpty()) {
            out += linha(p.familia, p.habilitada ? QStringLiteral("sim") : QStringLiteral("não"),
                         QStringLiteral("erro"), QStringLiteral("-"));
            continue;
        }
        out += linha(p.familia, p.habilitada ? QStringLiteral("sim") : QStringLiteral("não"),
                     QString::number(p.pendentes), data);
        total += p.pendentes;
    }
    out += linha(QStringLiteral("Total"), QString(), QString::number(total), QString());
    // The families that could not be counted, each with its own error, under the table.
    for (const TPendencia& p : APendencias)
        if (!p.erro.isEmpty())
            out += QStringLiteral("ERRO em %1: %2\n")
                       .arg(p.familia, QString(p.erro).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    // A product that does not sync yet gets a closing note under the table.
    if (!AProduto.sincroniza)
        out +=
            QStringLiteral("\nA integração %1 ainda não envia dados (NÃO IMPLEMENTADO NESSA INTEGRAÇÃO).\n")
                .arg(AProduto.nome);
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
    // Only adapters derived from TExportacaoBase that still have a live connection are queried;
    // anything else gives false without a query.
    const auto* base = dynamic_cast<const TExportacaoBase*>(AAdapter.get());
    if (!base || !base->conexao() || !base->conexao()->Conectado())
        return false;
    try {
        // Only the families the run sends count here, and of those only the ones
        // whose batch the run did not find empty are read again: after a run
        // with nothing pending no table is read twice.
        APendencias->clear();
        for (const TConsultaPendencia& c : consultas(base->descritor(), base->conexao()->Banco())) {
            // Families the run does not send are left out of the list altogether.
            if (!habilitada(c))
                continue;
            const auto lido = base->lotesVazios().constFind(c.passo->familia->chaveTexto());
            // Such a family is listed without a query, so it carries no count or date read from
            // the database.
            if (lido != base->lotesVazios().cend() && *lido) {
                TPendencia p;
                p.familia = c.passo->familia->nome;
                p.chaveFamilia = c.passo->familia->chaveTexto();
                p.chaveSync = c.passo->chaveSync;
                p.habilitada = true;
                p.temData = c.temData;
                *APendencias << p;
                continue;
            }
            *APendencias << consultaFamilia(c, base->conexao());
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
