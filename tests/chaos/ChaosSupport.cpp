#include "ChaosSupport.h"
#include "engine/TExecucao.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <stdexcept>

namespace {
QString nomeUnico(const QString& prefixo) {
    return prefixo + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QSet<QString> lista(const QString& texto) {
    QSet<QString> ids;
    for (const QString& id : texto.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.insert(id.trimmed());
    return ids;
}

const QString NADA_PENDENTE = QStringLiteral("Não existem itens de ESTOQUE pendente ...");
} // namespace

const char* nomeProduto(Produto p) {
    return p == Produto::KAVRO ? "Kavro" : "Mirdane";
}

Cenario::Cenario(Produto produto, testsupport::PrivateServers* servers, int linhasExtras,
                 const QStringList& sementesExtras)
    : fProduto(produto), fServers(servers), fConfig(std::make_unique<testsupport::TempConfigDir>()),
      fReceiver(std::make_unique<ReceiverProcess>()) {
    using namespace testsupport;
    for (const char* key : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT",
                            "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        set(QString::fromLatin1(key), QStringLiteral("0"));
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("10"));
    setNuvem(QStringLiteral("TIMEOUT_CONEXAO"), QStringLiteral("3"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2"));
    const QStringList seeds =
        QStringList{QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")} + sementesExtras;
    if (produto == Produto::KAVRO) {
        const QString nome = nomeUnico(QStringLiteral("chaos_"));
        dbName = servers ? createKavroDatabase(servers->pg(), nome, seeds) : createKavroDatabase(nome, seeds);
        fConfig->writeKavroConnection(dbName, servers ? servers->pg() : postgres());
        set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("0"));
        if (linhasExtras > 0)
            exec(QStringLiteral(
                     "INSERT INTO materiais (mat_001, mat_003, mat_004, cat_001, uni_001, mat_008, mat_012, "
                     "mat_014, mat_016, sit_001, online) SELECT g, 'Produto ' || g, (100000 + g)::text, 1, "
                     "1, 2.50, 1.25, 0, g, 4, false FROM generate_series(1000, %1) g")
                     .arg(999 + linhasExtras));
    } else {
        const QString arquivo = nomeUnico(QStringLiteral("chaos_")) + QStringLiteral(".fdb");
        fbPath = servers ? createFirebirdDatabase(servers->fb(), arquivo, tsMIRDANE, seeds)
                         : createFirebirdDatabase(arquivo, tsMIRDANE, seeds);
        fConfig->writeFirebirdConnection(fbPath, false, servers ? servers->fb() : firebird());
        set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("1"));
        if (linhasExtras > 0)
            exec(QStringLiteral(
                     "SET TERM ^ ;\n"
                     "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                     "INSERT INTO PRODUTO (COD_PROD, DESC_PROD, COD_GRUPO, ESTOQUE_MINIMO, ATIVO, TIPO_PROD) "
                     "VALUES (1000 + :i, 'Produto ' || (1000 + :i), 1, 0, 1, 'PRODUTO'); "
                     "INSERT INTO ESTOQUE (ID, COD_PROD, UND_VENDA, QTDE, VAL_CUSTO, VAL_VENDA, "
                     "VALOR_ATACADO, "
                     "ONLINE) VALUES (10000 + :i, 1000 + :i, 'UN', :i, 1.25, 2.50, 0, 0); i = i + 1; END "
                     "END^\n"
                     "SET TERM ; ^\n")
                     .arg(linhasExtras));
    }
    fElegiveisInicio = pendentesElegiveis();
    fMarcadosInicio = marcados();
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    setNuvem(QStringLiteral("URL_BASE"), fReceiver->baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(fReceiver->port()));
}

void Cenario::set(const QString& key, const QString& value) {
    fConfig->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), key, value);
}

void Cenario::setNuvem(const QString& key, const QString& value) {
    fConfig->writeIni(QString(), QStringLiteral("NUVEM"), key, value);
}

void Cenario::reiniciaReceiver() {
    for (const QJsonValue& r : fReceiver->records(QStringLiteral("estoque")))
        ++fRecebidosAntes[r[QStringLiteral("id")].toString()];
    fReceiver = std::make_unique<ReceiverProcess>();
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    setNuvem(QStringLiteral("URL_BASE"), fReceiver->baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(fReceiver->port()));
}

bool Cenario::rodaAqui(const std::function<void(const QString&)>& aoLogar) {
    log.clear();
    return executaSincronizacao([&](const QString& linha) {
        log << linha;
        if (aoLogar)
            aoLogar(linha);
    });
}

Cenario::Saida Cenario::rodaExecutavel(const QString& crashAt) {
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--sync-once")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!crashAt.isEmpty())
        env.insert(QStringLiteral("NORVALIS_CRASH_AT"), crashAt);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {false, -2, QStringLiteral("did not end within 120 s")};
    }
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), QString::fromUtf8(p.readAll())};
}

Cenario::Saida Cenario::rodaExecutavelMataAposEnvio() {
    const int antes = fReceiver->requests().size();
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    QElapsedTimer t;
    t.start();
    while (fReceiver->requests().size() == antes && p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QThread::msleep(20);
    p.kill(); // SIGKILL
    p.waitForFinished();
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), QString::fromUtf8(p.readAll())};
}

bool Cenario::drena(int maximo) {
    for (int i = 0; i < maximo; ++i)
        if (rodaAqui() && log.contains(NADA_PENDENTE))
            return true;
    return false;
}

QString Cenario::sql(const QString& consulta) const {
    using namespace testsupport;
    if (fProduto == Produto::KAVRO)
        return fServers ? scalarPg(fServers->pg(), dbName, consulta) : scalarPg(dbName, consulta);
    return fServers ? scalarFb(fServers->fb(), fbPath, consulta) : scalarFb(fbPath, consulta);
}

void Cenario::exec(const QString& comandos) const {
    using namespace testsupport;
    if (fProduto == Produto::KAVRO)
        fServers ? execPg(fServers->pg(), dbName, comandos) : execPg(dbName, comandos);
    else
        fServers ? execFb(fServers->fb(), fbPath, comandos) : execFb(fbPath, comandos);
}

QSet<QString> Cenario::pendentesElegiveis() const {
    if (fProduto == Produto::KAVRO)
        return lista(
            sql(QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE NOT online")));
    return listaEmPartes(QStringLiteral("SELECT E.ID FROM ESTOQUE E LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
                                        "WHERE E.ONLINE = 0 AND P.TIPO_PROD = 'PRODUTO'"));
}

// isql-fb cuts long texts: Firebird ids are read a thousand at a time.
QSet<QString> Cenario::listaEmPartes(const QString& consulta) const {
    QSet<QString> out;
    for (int inicio = 1;; inicio += 1000) {
        const QSet<QString> parte = lista(sql(QStringLiteral("SELECT CAST(LIST(ID) AS VARCHAR(8000) CHARACTER SET ASCII) "
                                                             "FROM (%1 ORDER BY 1 ROWS %2 TO %3)")
                                                  .arg(consulta)
                                                  .arg(inicio)
                                                  .arg(inicio + 999)));
        if (parte.isEmpty())
            return out;
        out.unite(parte);
    }
}

QSet<QString> Cenario::marcados() const {
    if (fProduto == Produto::KAVRO)
        return lista(
            sql(QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE online")));
    return listaEmPartes(QStringLiteral("SELECT ID FROM ESTOQUE WHERE ONLINE = 1"));
}

QMap<QString, int> Cenario::recebidos() {
    QMap<QString, int> r = fRecebidosAntes;
    for (const QJsonValue& v : fReceiver->records(QStringLiteral("estoque")))
        ++r[v[QStringLiteral("id")].toString()];
    return r;
}

Contagem Cenario::confere() {
    Contagem c;
    const QMap<QString, int> r = recebidos();
    const QSet<QString> pendentes = pendentesElegiveis();
    const QSet<QString> novos = marcados() - fMarcadosInicio;
    c.registros = fElegiveisInicio.size();
    for (const QString& id : fElegiveisInicio)
        if (!r.contains(id) || pendentes.contains(id))
            ++c.perdidos;
    for (const QString& id : novos)
        if (!r.contains(id))
            ++c.marcadosNaoRecebidos;
    for (auto it = r.cbegin(); it != r.cend(); ++it) {
        c.duplicadosTotal += it.value() - 1;
        c.duplicadosMax = qMax(c.duplicadosMax, it.value() - 1);
    }
    return c;
}
