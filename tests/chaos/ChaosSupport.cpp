#include "ChaosSupport.h"
#include "engine/TExecucao.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <stdexcept>

namespace {
QString nomeUnico(const QString& prefixo) {
    return prefixo + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QSet<QString> lista(const QString& texto, const QString& familia) {
    QSet<QString> ids;
    for (const QString& id : texto.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.insert(familia + QLatin1Char(':') + id.trimmed());
    return ids;
}

const QString ESTOQUE = QStringLiteral("estoque");
const QString VENDA = QStringLiteral("venda");
const QString NADA_NO_ESTOQUE = QStringLiteral("Não existem itens de ESTOQUE pendente ...");
const QString NADA_NAS_VENDAS = QStringLiteral("Não existem vendas FINALIZADAS ...");

// Pending sales beside the sales fixture: ids from 100001 up, one to three items (some withdrawn,
// which do not travel) and one or two payments each; every seventh KAVRO sale is cancelled, which
// the KAVRO finalized step sends and marks too. MIRDANE sales are all finished: a cancelled one
// is marked only by the cancellations step, which this scenario does not run.
QString sqlVendasKavro(int n) {
    return QStringLiteral(
               "INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, ven_027, "
               "nro_pessoas, nro_couvert_f, nro_couvert_m, integracao, usu_001_1, usu_001_3, dat_001_3, "
               "id_justificativa, online) "
               "SELECT 100000 + s, CASE WHEN s % 7 = 0 THEN 2 ELSE 1 END, "
               "timestamp '2024-03-05 11:00:00' + s * interval '13 seconds', "
               "CASE WHEN s % 6 = 0 THEN 5.00 ELSE 0.00 END, round(((s % 53) * 0.77)::numeric, 2), "
               "round((30 + (s % 211) * 1.13)::numeric, 2), (ARRAY['MESA', 'BALCAO', 'DELIVERY'])[1 + s % "
               "3], "
               "CASE WHEN s % 5 = 0 THEN 'Mesa ' || (s % 30) || E' \"sem gelo\" \\\\ ok\\r\\nfim' END, "
               "1 + s % 4, s % 2, s % 3, CASE WHEN s % 9 = 0 THEN 'iFood' END, 1 + s % 4, "
               "CASE WHEN s % 7 = 0 THEN 2 END, "
               "CASE WHEN s % 7 = 0 THEN timestamp '2024-03-05 12:00:00' + s * interval '13 seconds' END, "
               "CASE WHEN s % 14 = 0 THEN 1 END, false FROM generate_series(1, %1) s;\n"
               "INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, "
               "acrescimo, "
               "desconto, gar_001, origem_pedido, sit_001) "
               "SELECT 1000000 + s * 4 + k, 100000 + s, 9001 + (s + k) % 4, 1 + k, 6.50, 6.50 * (1 + k), "
               "NULL, 0.00, 0.00, 1 + s % 4, 'GARCOM', CASE WHEN k = 2 THEN 3 ELSE 4 END "
               "FROM generate_series(1, %1) s, generate_series(0, s % 3) k;\n"
               "INSERT INTO encerravenda (enc_001, ven_001, dat_001) "
               "SELECT 500000 + s, 100000 + s, timestamp '2024-03-05 11:30:00' + s * interval '13 seconds' "
               "FROM generate_series(1, %1) s;\n"
               "INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) "
               "SELECT 500000 + s, 1 + (s + k) % 4, 10.00 + k FROM generate_series(1, %1) s, "
               "generate_series(0, s % 2) k;\n")
        .arg(n);
}

QString sqlVendasMirdane(int n) {
    return QStringLiteral(
               "SET TERM ^ ;\n"
               "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE k INTEGER; BEGIN WHILE (i <= %1) DO BEGIN "
               "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, DESCONTO, ACRESCIMO, "
               "VAL_TOTAL, OBSERVACAO, COD_FUNC, COD_ADMIN, DATA_CANCELAMENTO, HORA_CANCELAMENTO, ONLINE) "
               "VALUES (100000 + :i, 'F', CASE MOD(:i, 4) WHEN 0 THEN 'PDV' WHEN 1 THEN 'PEDIDO' "
               "WHEN 2 THEN 'DELIVERY' ELSE 'BALCAO' END, DATE '2024-03-05', TIME '08:00:00' + MOD(:i, "
               "36000), "
               "0.00, 0.00, 30 + MOD(:i, 211), CASE WHEN MOD(:i, 5) = 0 THEN 'Obs \"' || :i || '\" \\ fim' "
               "END, "
               "1 + MOD(:i, 3), NULL, NULL, NULL, 0); "
               "k = 0; WHILE (k <= MOD(:i, 3)) DO BEGIN "
               "INSERT INTO ITEM_VENDA (ID_ITEM, N_VENDA, COD_PROD, EAN13, QTDE, VAL_PROD, TOTAL_PROD, "
               "ACRESCIMO, "
               "DESCONTO, UND, STATUS) VALUES (1000000 + :i * 4 + :k, 100000 + :i, 9001 + MOD(:i + :k, 3), "
               "NULL, "
               "1 + :k, 15.91, 15.91 * (1 + :k), 0.00, 0.00, 'UN', CASE WHEN :k = 2 THEN 'X' ELSE 'F' END); "
               "k = k + 1; END "
               "k = 0; WHILE (k <= MOD(:i, 2)) DO BEGIN "
               "INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS) VALUES "
               "(2000000 + :i * 2 + :k, 100000 + :i, CASE MOD(:i + :k, 4) WHEN 0 THEN 1 WHEN 1 THEN 3 "
               "WHEN 2 THEN 4 ELSE 17 END, 10.00 + :k, 'F'); "
               "k = k + 1; END "
               "i = i + 1; END END^\n"
               "SET TERM ; ^\n")
        .arg(n);
}

// Counts of the receiver's SQLite file, read beside the running receiver (the file is in WAL mode).
struct NoReceiver {
    QMap<QString, int> recebidos;
    int requisicoes = 0;
};

NoReceiver leReceiver(const QString& arquivo) {
    NoReceiver r;
    const QString conexao = nomeUnico(QStringLiteral("receiver_"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexao);
        db.setDatabaseName(arquivo);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            throw std::runtime_error("receiver database: " + db.lastError().text().toStdString());
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT endpoint, record_id, count(*) FROM records "
                                   "WHERE endpoint IN ('venda', 'estoque') GROUP BY 1, 2")))
            throw std::runtime_error("receiver records: " + q.lastError().text().toStdString());
        while (q.next())
            r.recebidos.insert(q.value(0).toString() + QLatin1Char(':') + q.value(1).toString(),
                               q.value(2).toInt());
        if (!q.exec(QStringLiteral("SELECT count(*) FROM requests")) || !q.next())
            throw std::runtime_error("receiver requests: " + q.lastError().text().toStdString());
        r.requisicoes = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(conexao);
    return r;
}
} // namespace

const char* nomeProduto(Produto p) {
    return p == Produto::KAVRO ? "Kavro" : "Mirdane";
}

Cenario::Cenario(Produto produto, testsupport::PrivateServers* servers, int linhasExtras,
                 const QStringList& sementesExtras, bool comVendas)
    : fProduto(produto), fVendas(comVendas), fServers(servers),
      fConfig(std::make_unique<testsupport::TempConfigDir>()),
      fReceiver(std::make_unique<ReceiverProcess>()) {
    using namespace testsupport;
    for (const char* key :
         {"SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        set(QString::fromLatin1(key), QStringLiteral("0"));
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), comVendas ? QStringLiteral("1") : QStringLiteral("0"));
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("10"));
    setNuvem(QStringLiteral("TIMEOUT_CONEXAO"), QStringLiteral("3"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2"));
    QStringList seeds =
        QStringList{QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")} + sementesExtras;
    if (comVendas && !seeds.contains(QStringLiteral("seed_sales.sql")))
        seeds << QStringLiteral("seed_sales.sql");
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
        if (comVendas && linhasExtras > 0)
            exec(sqlVendasKavro(linhasExtras));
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
        if (comVendas) {
            // The finalized step sends cancelled sales too but never marks them; left pending they
            // would travel with every run, by design, and no run would ever find nothing pending.
            exec(QStringLiteral("UPDATE VENDA SET ONLINE = 1 WHERE STATUS = 'C' AND ONLINE = 0;"));
            if (linhasExtras > 0)
                exec(sqlVendasMirdane(linhasExtras));
        }
    }
    fElegiveisInicio = pendentesElegiveis();
    fMarcadosInicio = marcados();
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    apontaReceiver();
}

void Cenario::set(const QString& key, const QString& value) {
    fConfig->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), key, value);
}

void Cenario::setNuvem(const QString& key, const QString& value) {
    fConfig->writeIni(QString(), QStringLiteral("NUVEM"), key, value);
}

void Cenario::apontaReceiver() {
    setNuvem(QStringLiteral("URL_BASE"), fReceiver->baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(fReceiver->port()));
}

void Cenario::reiniciaReceiver() {
    const NoReceiver antigo = leReceiver(fReceiver->dbPath());
    for (auto it = antigo.recebidos.cbegin(); it != antigo.recebidos.cend(); ++it)
        fRecebidosAntes[it.key()] += it.value();
    fRequisicoesAntes += antigo.requisicoes;
    fReceiver = std::make_unique<ReceiverProcess>();
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    apontaReceiver();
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
    const int antes = requisicoes();
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    QElapsedTimer t;
    t.start();
    while (requisicoes() == antes && p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QThread::msleep(20);
    p.kill(); // SIGKILL
    p.waitForFinished();
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), QString::fromUtf8(p.readAll())};
}

QSet<QString> Cenario::anotaRodada(const QMap<QString, int>& antes) {
    const QMap<QString, int> depois = recebidos();
    QSet<QString> chegaram;
    for (auto it = depois.cbegin(); it != depois.cend(); ++it)
        if (it.value() > antes.value(it.key()))
            chegaram.insert(it.key());
    QSet<QString> perdidas;
    if (chegaram.isEmpty())
        return perdidas;
    const QSet<QString> marcadosAgora = marcadosDentre(chegaram);
    for (const QString& chave : chegaram)
        if (!marcadosAgora.contains(chave)) {
            ++fPerdas[chave];
            perdidas.insert(chave);
        }
    return perdidas;
}

bool Cenario::drena(int maximo) {
    for (int i = 0; i < maximo; ++i) {
        const QMap<QString, int> antes = recebidos();
        const bool ok = rodaAqui();
        anotaRodada(antes);
        if (ok && nadaPendenteNoLog())
            return true;
    }
    return false;
}

bool Cenario::nadaPendenteNoLog() const {
    return log.contains(NADA_NO_ESTOQUE) && (!fVendas || log.contains(NADA_NAS_VENDAS));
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

// What the steps select, as they select it: every KAVRO product not yet sent; MIRDANE stock rows of
// existing products of type PRODUTO; KAVRO sales finished or cancelled, MIRDANE sales finished or
// cancelled (the scenario leaves no cancelled MIRDANE sale pending).
QSet<QString> Cenario::pendentesElegiveis() const {
    QSet<QString> out;
    if (fProduto == Produto::KAVRO) {
        out = lista(
            sql(QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE NOT online")),
            ESTOQUE);
        if (fVendas)
            out.unite(lista(sql(QStringLiteral("SELECT string_agg(ven_001::text, ',') FROM venda "
                                               "WHERE NOT online AND sit_001 IN (1, 2)")),
                            VENDA));
        return out;
    }
    for (const QString& id : listaEmPartes(QStringLiteral("SELECT E.ID FROM ESTOQUE E LEFT JOIN PRODUTO P ON "
                                                          "E.COD_PROD = P.COD_PROD "
                                                          "WHERE E.ONLINE = 0 AND P.TIPO_PROD = 'PRODUTO'")))
        out.insert(ESTOQUE + QLatin1Char(':') + id);
    if (fVendas)
        for (const QString& id : listaEmPartes(
                 QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 0 AND STATUS IN ('F', 'C')")))
            out.insert(VENDA + QLatin1Char(':') + id);
    return out;
}

// isql-fb cuts long texts: Firebird ids are read a thousand at a time. Bare ids.
QSet<QString> Cenario::listaEmPartes(const QString& consulta) const {
    QSet<QString> out;
    for (int inicio = 1;; inicio += 1000) {
        const QString parte = sql(QStringLiteral("SELECT CAST(LIST(ID) AS VARCHAR(8000) CHARACTER SET ASCII) "
                                                 "FROM (%1 ORDER BY 1 ROWS %2 TO %3)")
                                      .arg(consulta)
                                      .arg(inicio)
                                      .arg(inicio + 999));
        const QStringList ids = parte.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (ids.isEmpty())
            return out;
        for (const QString& id : ids)
            out.insert(id.trimmed());
    }
}

QSet<QString> Cenario::marcados() const {
    QSet<QString> out;
    if (fProduto == Produto::KAVRO) {
        out = lista(sql(QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE online")),
                    ESTOQUE);
        if (fVendas)
            out.unite(lista(
                sql(QStringLiteral("SELECT string_agg(ven_001::text, ',') FROM venda WHERE online")), VENDA));
        return out;
    }
    for (const QString& id : listaEmPartes(QStringLiteral("SELECT ID FROM ESTOQUE WHERE ONLINE = 1")))
        out.insert(ESTOQUE + QLatin1Char(':') + id);
    if (fVendas)
        for (const QString& id :
             listaEmPartes(QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 1")))
            out.insert(VENDA + QLatin1Char(':') + id);
    return out;
}

// The marked records among `chaves`, a few hundred ids per query.
QSet<QString> Cenario::marcadosDentre(const QSet<QString>& chaves) const {
    QMap<QString, QStringList> porFamilia;
    for (const QString& chave : chaves) {
        const QString familia = chave.section(QLatin1Char(':'), 0, 0);
        const QString id = chave.section(QLatin1Char(':'), 1);
        bool numero = false;
        id.toLongLong(&numero);
        if (numero) // the receiver files what was sent: always a number here
            porFamilia[familia] << id;
    }
    const bool kavro = fProduto == Produto::KAVRO;
    QSet<QString> out;
    for (auto it = porFamilia.cbegin(); it != porFamilia.cend(); ++it) {
        const bool estoque = it.key() == ESTOQUE;
        QString consulta;
        if (kavro)
            consulta = estoque ? QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais "
                                                "WHERE online AND mat_001 IN (%1)")
                               : QStringLiteral("SELECT string_agg(ven_001::text, ',') FROM venda "
                                                "WHERE online AND ven_001 IN (%1)");
        else
            consulta = estoque
                           ? QStringLiteral("SELECT CAST(LIST(ID) AS VARCHAR(8000) CHARACTER SET ASCII) "
                                            "FROM ESTOQUE WHERE ONLINE = 1 AND ID IN (%1)")
                           : QStringLiteral("SELECT CAST(LIST(N_VENDA) AS VARCHAR(8000) CHARACTER SET ASCII) "
                                            "FROM VENDA WHERE ONLINE = 1 AND N_VENDA IN (%1)");
        for (int i = 0; i < it.value().size(); i += 500)
            out.unite(lista(sql(consulta.arg(it.value().mid(i, 500).join(QLatin1Char(',')))), it.key()));
    }
    return out;
}

QMap<QString, int> Cenario::recebidos() const {
    QMap<QString, int> r = fRecebidosAntes;
    const NoReceiver agora = leReceiver(fReceiver->dbPath());
    for (auto it = agora.recebidos.cbegin(); it != agora.recebidos.cend(); ++it)
        r[it.key()] += it.value();
    return r;
}

int Cenario::requisicoes() const {
    return fRequisicoesAntes + leReceiver(fReceiver->dbPath()).requisicoes;
}

Contagem Cenario::confere() const {
    Contagem c;
    const QMap<QString, int> r = recebidos();
    const QSet<QString> pendentes = pendentesElegiveis();
    const QSet<QString> novos = marcados() - fMarcadosInicio;
    c.registros = fElegiveisInicio.size();
    for (const QString& chave : fElegiveisInicio) {
        (chave.startsWith(VENDA + QLatin1Char(':')) ? c.registrosVendas : c.registrosEstoque) += 1;
        if (!r.contains(chave) || pendentes.contains(chave))
            ++c.perdidos;
    }
    for (const QString& chave : novos)
        if (!r.contains(chave))
            ++c.marcadosNaoRecebidos;
    for (auto it = r.cbegin(); it != r.cend(); ++it) {
        const int extras = it.value() - 1;
        c.duplicadosTotal += extras;
        c.duplicadosMax = qMax(c.duplicadosMax, extras);
        c.duplicadosSemPerda += qMax(0, extras - fPerdas.value(it.key()));
    }
    return c;
}
