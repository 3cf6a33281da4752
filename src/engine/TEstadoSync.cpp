#include "engine/TEstadoSync.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"
#include <QLocale>
#include <QUrl>

namespace EstadoSync {
namespace {

const QString SECAO_EXECUCAO = QStringLiteral("EXECUCAO");
const QString SECAO_CONFIRMACOES = QStringLiteral("CONFIRMACOES");
const QString CHAVE_ULTIMA_OK = QStringLiteral("ULTIMA_EXECUCAO_OK");
const QString CHAVE_AGUARDAR = QStringLiteral("AGUARDAR_ATE");

// Keys of the file are plain ASCII; the names are what people read.
struct TFamiliaChave {
    const char* chave;
    QString nome;
};
const QList<TFamiliaChave>& tabela() {
    static const QList<TFamiliaChave> t = {
        {"VENDAS", QStringLiteral("Vendas (finalizadas e canceladas)")},
        {"VENDAS_FINALIZADAS", QStringLiteral("Vendas finalizadas")},
        {"VENDAS_CANCELADAS", QStringLiteral("Vendas canceladas")},
        {"ESTOQUE", QStringLiteral("Estoque")},
        {"SAT", QStringLiteral("SAT CF-e")},
        {"NFE", QStringLiteral("NF-e de venda")},
        {"NFE_EVENTOS", QStringLiteral("Eventos de NF-e")},
        {"NFE_INUTILIZACOES", QStringLiteral("Inutilizações de NF-e")},
        {"NFE_COMPRA", QStringLiteral("NF-e de compra")},
        {"NFCE", QStringLiteral("NFC-e")},
        {"NFCE_EVENTOS", QStringLiteral("Eventos de NFC-e")},
        {"NFCE_INUTILIZACOES", QStringLiteral("Inutilizações de NFC-e")},
    };
    return t;
}

QString texto(const QDateTime& d) {
    return d.isValid() ? d.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime momento(const QString& s) {
    if (s.isEmpty())
        return {};
    QDateTime d = QDateTime::fromString(s, Qt::ISODate);
    return d.isValid() ? d.toLocalTime() : QDateTime();
}

QString le(const QString& secao, const QString& chave) {
    return THelperSystem::LeString(TPastaEstado::caminhoLeitura(ARQUIVO), secao, chave, QString());
}

void grava(const QString& secao, const QString& chave, const QString& valor) {
    TPastaEstado::garante();
    THelperSystem::GravaString(TPastaEstado::caminho(ARQUIVO), secao, chave, valor);
}

} // namespace

const QList<QString>& familias() {
    static const QList<QString> nomes = [] {
        QList<QString> n;
        for (const auto& f : tabela())
            n << f.nome;
        return n;
    }();
    return nomes;
}

TEstadoSync le() {
    TEstadoSync e;
    e.ultimaExecucaoOk = momento(le(SECAO_EXECUCAO, CHAVE_ULTIMA_OK));
    e.aguardarAte = momento(le(SECAO_EXECUCAO, CHAVE_AGUARDAR));
    for (const auto& f : tabela()) {
        const QDateTime d = momento(le(SECAO_CONFIRMACOES, QString::fromLatin1(f.chave)));
        if (d.isValid())
            e.confirmacoes.insert(f.nome, d);
    }
    return e;
}

void registraExecucaoOk(const QDateTime& AQuando) {
    grava(SECAO_EXECUCAO, CHAVE_ULTIMA_OK, texto(AQuando));
}

void registraConfirmacao(const QString& AFamilia, const QDateTime& AQuando) {
    for (const auto& f : tabela())
        if (f.nome == AFamilia) {
            grava(SECAO_CONFIRMACOES, QString::fromLatin1(f.chave), texto(AQuando));
            return;
        }
}

void registraAguardarAte(const QDateTime& AAte) {
    grava(SECAO_EXECUCAO, CHAVE_AGUARDAR, texto(AAte));
}

QDateTime interpretaRetryAfter(const QString& AValor, const QDateTime& AAgora) {
    const QString v = AValor.trimmed();
    if (v.isEmpty())
        return {};
    const QDateTime limite = AAgora.addSecs(LIMITE_ESPERA_SEGUNDOS);
    bool ok = false;
    const qlonglong segundos = v.toLongLong(&ok);
    if (ok) {
        if (segundos < 0)
            return {};
        return segundos >= LIMITE_ESPERA_SEGUNDOS ? limite : AAgora.addSecs(segundos);
    }
    // HTTP date: the preferred form "Sun, 06 Nov 1994 08:49:37 GMT"; RFC 850 and
    // asctime forms are obsolete and not accepted.
    QDateTime d = QLocale::c().toDateTime(v, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!d.isValid())
        return {};
    d.setTimeSpec(Qt::UTC);
    if (d <= AAgora)
        return AAgora;
    return d > limite ? limite : d.toLocalTime();
}

bool aguardando(const TEstadoSync& AEstado, const QDateTime& AAgora) {
    return AEstado.aguardarAte.isValid() && AAgora < AEstado.aguardarAte;
}

QString mensagemAguardando(const QDateTime& AAte) {
    return QStringLiteral("Servidor pediu para aguardar até %1; sincronização agendada não iniciada ...")
        .arg(formataMomento(AAte));
}

QString formataMomento(const QDateTime& AMomento) {
    if (!AMomento.isValid())
        return QStringLiteral("nunca");
    return AMomento.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace EstadoSync

#include "engine/TRestClient.h"

namespace EstadoSync {

void registraResposta(const TRestResponse& AResposta) {
    if (AResposta.StatusCode != 429 || AResposta.RetryAfter.isEmpty())
        return;
    try {
        const QDateTime ate = interpretaRetryAfter(AResposta.RetryAfter, QDateTime::currentDateTime());
        if (ate.isValid())
            registraAguardarAte(ate);
    } catch (...) {
    }
}

} // namespace EstadoSync

namespace EstadoSync {

QString resumo(const TEstadoSync& AEstado, const QDateTime& AAgora,
               const std::function<QString(const QDateTime&, const QDateTime&)>& AIdade) {
    auto momentoComIdade = [&](const QDateTime& d) {
        if (!d.isValid())
            return formataMomento(d);
        const QString idade = AIdade ? AIdade(d, AAgora) : QString();
        return idade.isEmpty() ? formataMomento(d) : QStringLiteral("%1 (%2)").arg(formataMomento(d), idade);
    };
    QString out = QStringLiteral("\nÚltima sincronização concluída: %1\n")
                      .arg(momentoComIdade(AEstado.ultimaExecucaoOk));
    out += QStringLiteral("Último registro confirmado:\n");
    if (AEstado.confirmacoes.isEmpty())
        out += QStringLiteral("  nenhum\n");
    for (const QString& f : familias())
        if (AEstado.confirmacoes.contains(f))
            out += QStringLiteral("  %1  %2\n")
                       .arg(f.leftJustified(34), momentoComIdade(AEstado.confirmacoes.value(f)));
    if (aguardando(AEstado, AAgora))
        out +=
            QStringLiteral("Servidor pediu para aguardar até %1\n").arg(formataMomento(AEstado.aguardarAte));
    return out;
}

} // namespace EstadoSync
