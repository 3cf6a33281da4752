/*
 * Compares the cloud's last-sale answer with the sales the database marks as sent, and phrases any
 * gap as a summary and a resend command. executa picks the product's finalized-sale steps and
 * takes the CNPJ from the settings or the database. It then queries the last-sale address and,
 * only after a 200 or 404, counts the sales sent after the named one on the adapter's connection.
 * desde, comando and resumo read only the result's fields.
 */
#include "app/TConferencia.h"
#include "engine/TExportacaoBase.h"
#include "engine/TFamilias.h"
#include "engine/TRestClient.h"
#include "engine/Urls.h"
#include "export/Produtos.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/TextoLog.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

QString TConferencia::desde() const {
    QString d;
    // Days are compared as text; empty ones are skipped, and when none is left the result is
    // empty.
    for (const Reenvio::TContagem& c : faltando)
        if (!c.dia.isEmpty() && (d.isEmpty() || c.dia < d))
            d = c.dia;
    return d;
}

QString TConferencia::comando() const {
    if (faltando.isEmpty())
        return QString();
    QString pasta = QDir::cleanPath(THelperSystem::settingsDir());
    // Any character outside letters, digits, _ . / - makes the folder single-quoted for a POSIX
    // shell, each inner quote written as '\'' so that /x/it's becomes '/x/it'\''s'.
    if (pasta.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9_./-]"))))
        pasta =
            QLatin1Char('\'') + pasta.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    QString c = QStringLiteral("norvalis-cmd --config-dir %1 --reenviar %2").arg(pasta, familia);
    if (!desde().isEmpty())
        c += QStringLiteral(" --desde ") + desde();
    return c + QStringLiteral(" --confirmar");
}

QString TConferencia::resumo() const {
    const QString referencia = ultima.isEmpty() ? QStringLiteral("sem venda alguma na nuvem")
                                                : QStringLiteral("depois da venda %1").arg(ultima);
    return QStringLiteral("%1 venda(s) marcada(s) como enviada(s) %2%3 não estão na nuvem")
        .arg(total())
        .arg(referencia, desde().isEmpty() ? QString() : QStringLiteral(", desde %1,").arg(desde()));
}

QList<const TPasso*> TConferencia::passosVendas(const TDescritorProduto& aProduto) {
    QList<const TPasso*> passos;
    for (const TPasso* p : aProduto.passosDaChave(ChavesSync::daFamilia(QStringLiteral("vendas"))))
        if (p->url == &URL_VENDA_FINALIZADA)
            passos << p;
    return passos;
}

bool TConferencia::vendasLigadas(const TDescritorProduto& aProduto) {
    for (const TPasso* p : passosVendas(aProduto))
        if (!p->chaveSync.isEmpty() && aProduto.leSync(p->chaveSync))
            return true;
    return false;
}

TConferencia TConferencia::executa() {
    TConferencia r;
    r.familia = QStringLiteral("vendas");
    try {
        const TDescritorProduto& produto = Produtos::exigeConfigurado();
        const QList<const TPasso*> passos = passosVendas(produto);
        if (passos.isEmpty())
            throw Exception(QStringLiteral("A integração %1 não envia vendas.").arg(produto.nome));
        iExportacaoPtr adapter = produto.cria();
        auto* base = dynamic_cast<TExportacaoBase*>(adapter.get());
        if (!base || !base->conexao())
            throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(int(produto.tipo)));
        r.cnpj = Config::texto(Config::Cnpj);
        r.cnpj.remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z]")));
        if (r.cnpj.isEmpty())
            r.cnpj = adapter->doRetornaCNPJ();
        r.endereco = URL_ULTIMA_VENDA(r.cnpj);

        // Set before the query so that a transport exception from Consulta leaves the result
        // marked as a cloud-side failure; it is cleared only once the answer was read.
        r.erroNaNuvem = true;
        const TRestResponse response = TRestClient::Consulta(r.endereco);
        r.status = response.StatusCode;
        // A 200 must name the sale, as a string or a number; a 404 leaves ultima empty, and the
        // count then runs against no sale at all.
        if (r.status == 200) {
            const QJsonDocument doc = QJsonDocument::fromJson(response.Content.toUtf8());
            const QJsonValue venda = doc.object().value(QStringLiteral("venda"));
            if (venda.isString())
                r.ultima = venda.toString().trimmed();
            else if (venda.isDouble())
                r.ultima = QString::number(qint64(venda.toDouble()));
            if (r.ultima.isEmpty())
                throw Exception(QStringLiteral("A nuvem respondeu 200 sem a venda (\"venda\") em %1.")
                                    .arg(TextoLog::semCredenciais(r.endereco)));
        } else if (r.status != 404) {
            throw Exception(QStringLiteral("A nuvem respondeu %1 em %2.")
                                .arg(r.status)
                                .arg(TextoLog::semCredenciais(r.endereco)));
        }
        r.consultou = true;
        r.erroNaNuvem = false;
        // A failure of the count reaches the catch with erroNaNuvem already false, so the daily
        // check records that day as done.
        r.faltando = Reenvio::enviadosApos(passos, r.ultima, base->conexao());
    } catch (const std::exception& e) {
        r.erro = errorText(e);
    }
    return r;
}
