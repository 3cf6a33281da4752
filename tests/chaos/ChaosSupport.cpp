/*
 * Builds and checks chaos scenarios for the sync executable. Cenario creates a PostgreSQL or
 * Firebird database for one of two products, seeds it, writes the ini the sync reads and starts a
 * receiver process. It then runs the sync in this process or as a child that may crash, be killed
 * or be sent SIGTERM. Afterwards it compares the receiver's SQLite file with what the database
 * marks as sent. Each Familia holds the SQL of one kind of record: eligible, marked and current
 * state, all keyed "family:id". A Caixa thread can change rows during runs, and the keys it
 * creates or moves feed confere, which turns everything into a Contagem.
 */
#include "ChaosSupport.h"
#include "export/TExecucao.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTime>
#include <QUuid>
#include <csignal>
#include <future>
#include <random>
#include <stdexcept>

namespace {
// Appends the first 12 hex digits of a fresh UUID, without braces, so each QSqlDatabase connection
// opened here, on any thread, gets its own name.
QString nomeUnico(const QString& prefixo) {
    return prefixo + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

const QString ESTOQUE = QStringLiteral("estoque");
const QString VENDA = QStringLiteral("venda");

// The families each product sends, in the order of its run, with the step's own conditions.
QList<Familia> familiasKavro(Alcance alcance) {
    // Member order in each Familia initializer: name, the log line the run prints when nothing is
    // pending, the eligible query, the marked query, whether ids are text, then the state query.
    // Estoque scope yields stock only; the other scopes put sales first; Tudo adds the fiscal
    // families. A state such as sit_001 1 with ven_009 30.5 reads "F 30.5", and normaliza later
    // turns it into "F 30.500".
    QList<Familia> f;
    if (alcance != Alcance::Estoque)
        f << Familia{
            VENDA,
            QStringLiteral("Não existem vendas FINALIZADAS ..."),
            QStringLiteral("SELECT ven_001 AS id FROM venda WHERE NOT online AND sit_001 IN (1, 2)"),
            QStringLiteral("SELECT ven_001 AS id FROM venda WHERE online"),
            false,
            QStringLiteral("SELECT ven_001 AS id, CASE WHEN sit_001 = 1 THEN 'F' ELSE 'C' END || ' ' || "
                           "COALESCE(ven_009, 0) AS estado FROM venda WHERE sit_001 IN (1, 2)")};
    // The stock state is mat_016 as text; the till's VendeProduto lowers it, so a changed quantity
    // shows up as a different state.
    f << Familia{ESTOQUE,
                 QStringLiteral("Não existem itens de ESTOQUE pendente ..."),
                 QStringLiteral("SELECT mat_001 AS id FROM materiais WHERE NOT online"),
                 QStringLiteral("SELECT mat_001 AS id FROM materiais WHERE online"),
                 false,
                 QStringLiteral("SELECT mat_001 AS id, COALESCE(mat_016, 0)::text AS estado FROM materiais")};
    // Only Tudo goes on to the fiscal families. The ones declared with four members leave the
    // state query empty, so no state comparison is made for them.
    if (alcance != Alcance::Tudo)
        return f;
    // A SAT CF-e is marked in its sale row, apart from the sale itself.
    f << Familia{
        QStringLiteral("sat"), QStringLiteral("Não existe SAT FISCAL pendente ..."),
        QStringLiteral("SELECT ven_001 AS id FROM venda WHERE tipofiscal = 'SAT' AND sit_001 IN (1, 2) "
                       "AND ven_037 IS NOT NULL AND NOT xml_online"),
        QStringLiteral("SELECT ven_001 AS id FROM venda WHERE xml_online")};
    // NF-e and NFC-e with their events and voidings; events only of documents that exist.
    for (const QString& m : {QStringLiteral("nfe"), QStringLiteral("nfce")}) {
        // Both models share the query shape. NF-e counts only ambiente 0 while NFC-e counts 0 and
        // 1, and the two .arg calls must keep the same condition in the eligible and state
        // queries.
        const bool nfe = m == QLatin1String("nfe");
        const QString rotulo = nfe ? QStringLiteral("NF-e") : QStringLiteral("NFC-e");
        f << Familia{m,
                     nfe ? QStringLiteral("Não existe NF-E pendente ...")
                         : QStringLiteral("Não existe NFC-E pendente ..."),
                     QStringLiteral("SELECT id FROM %1 WHERE NOT online AND situacao IN ('Autorizada', "
                                    "'Cancelada') AND ambiente %2")
                         .arg(m, nfe ? QStringLiteral("= 0") : QStringLiteral("IN (0, 1)")),
                     QStringLiteral("SELECT id FROM %1 WHERE online").arg(m),
                     false,
                     QStringLiteral("SELECT id, CASE WHEN situacao = 'Autorizada' THEN 'VENDA' ELSE "
                                    "'CANCELAMENTO' END AS estado FROM %1 WHERE situacao IN ('Autorizada', "
                                    "'Cancelada') AND ambiente %2")
                         .arg(m, nfe ? QStringLiteral("= 0") : QStringLiteral("IN (0, 1)"))};
        // The JOIN on the parent document keeps events whose note no longer exists out of the
        // eligible set, while the marked query counts every event.
        f << Familia{
            m + QStringLiteral("-evento"),
            QStringLiteral("Não existem eventos para %1 pendente ...").arg(rotulo),
            QStringLiteral("SELECT e.id FROM %1_evento e JOIN %1 n ON e.%2 = n.id WHERE NOT e.online")
                .arg(m, nfe ? QStringLiteral("id_nota") : QStringLiteral("id_nfce")),
            QStringLiteral("SELECT id FROM %1_evento WHERE online").arg(m)};
        f << Familia{m + QStringLiteral("-inutilizacao"),
                     QStringLiteral("Não existe %1 Inutilizada pendente ...").arg(rotulo),
                     QStringLiteral("SELECT id FROM %1_inutilizacao WHERE NOT online").arg(m),
                     QStringLiteral("SELECT id FROM %1_inutilizacao WHERE online").arg(m)};
        // Purchase invoices are appended inside the NF-e iteration so the list follows the run's
        // order. The JOIN on fornecedor leaves out invoices whose supplier is gone, which
        // sqlFiscalKavro creates for every fiftieth row.
        if (nfe) // the run's order: NF-e, its events and voidings, purchases, then NFC-e
            f << Familia{QStringLiteral("nfe-compra"),
                         QStringLiteral("Não existe NF-E de Compra pendente ..."),
                         QStringLiteral("SELECT e.id FROM entrada_nf e JOIN fornecedor f "
                                        "ON e.id_fornecedor = f.id_fornecedor WHERE NOT e.online"),
                         QStringLiteral("SELECT id FROM entrada_nf WHERE online")};
    }
    return f;
}

// The Firebird product's families, in upper-case columns. A sale is eligible only while STATUS is
// 'F', so a sale the till cancels leaves this family's eligible and state sets.
QList<Familia> familiasMirdane(Alcance alcance) {
    QList<Familia> f;
    // The finalized step sends cancelled sales too, but only the cancellations step marks them:
    // here a cancelled sale belongs to the cancellations, and its trips with the finalized batch
    // are not counted (they are the product's design, not a fault).
    if (alcance != Alcance::Estoque)
        f << Familia{
            VENDA,
            QStringLiteral("Não existem vendas FINALIZADAS ..."),
            QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 0 AND STATUS = 'F'"),
            QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 1 AND STATUS = 'F'"),
            false,
            QStringLiteral("SELECT N_VENDA AS ID, 'F ' || COALESCE(VAL_TOTAL, 0) AS ESTADO FROM VENDA "
                           "WHERE STATUS = 'F'")};
    // Cancelled sales form a family of their own only in Tudo scope. Their state is the constant
    // "C", so only presence matters.
    if (alcance == Alcance::Tudo)
        f << Familia{QStringLiteral("venda-cancelada"),
                     QStringLiteral("Não existem vendas CANCELADAS ..."),
                     QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 0 AND STATUS = 'C'"),
                     QStringLiteral("SELECT N_VENDA AS ID FROM VENDA WHERE ONLINE = 1 AND STATUS = 'C'"),
                     false,
                     QStringLiteral("SELECT N_VENDA AS ID, 'C' AS ESTADO FROM VENDA WHERE STATUS = 'C'")};
    // The LEFT JOIN is narrowed by P.TIPO_PROD = 'PRODUTO', so stock rows without a product of
    // that type are neither eligible nor compared.
    f << Familia{
        ESTOQUE,
        QStringLiteral("Não existem itens de ESTOQUE pendente ..."),
        QStringLiteral("SELECT E.ID FROM ESTOQUE E LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
                       "WHERE E.ONLINE = 0 AND P.TIPO_PROD = 'PRODUTO'"),
        QStringLiteral("SELECT ID FROM ESTOQUE WHERE ONLINE = 1"),
        false,
        QStringLiteral("SELECT E.ID, COALESCE(E.QTDE, 0) AS ESTADO FROM ESTOQUE E LEFT JOIN PRODUTO P "
                       "ON E.COD_PROD = P.COD_PROD WHERE P.TIPO_PROD = 'PRODUTO'")};
    if (alcance != Alcance::Tudo)
        return f;
    // SAT CF-e live in NFC_E beside the NFC-e, told apart by DOCUMENTO and taken only in the two
    // STATUS values the NFC-e family also uses.
    f << Familia{QStringLiteral("sat"), QStringLiteral("Não existe SAT FISCAL pendente ..."),
                 QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 0 AND STATUS IN ('6000', '7000') "
                                "AND DOCUMENTO = 'SAT'"),
                 QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 1 AND DOCUMENTO = 'SAT'")};
    // An NF-e is identified by NUMERO_SERIE, e.g. "100001_2", so idTexto is true: its ids must
    // match number_series and be quoted in IN lists.
    f << Familia{
        QStringLiteral("nfe"),
        QStringLiteral("Não existe NF-E pendente ..."),
        QStringLiteral("SELECT NUMERO || '_' || SERIE AS ID FROM NFE WHERE ONLINE = 0 "
                       "AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0"),
        QStringLiteral("SELECT NUMERO || '_' || SERIE AS ID FROM NFE WHERE ONLINE = 1"),
        true,
        QStringLiteral("SELECT NUMERO || '_' || SERIE AS ID, CASE WHEN SITUACAO = 'Enviada' THEN 'VENDA' "
                       "ELSE 'CANCELAMENTO' END AS ESTADO FROM NFE WHERE SITUACAO IN ('Enviada', "
                       "'Cancelada') AND AMBIENTE = 0")};
    f << Familia{QStringLiteral("nfe-compra"), QStringLiteral("Não existe NF-E de Compra pendente ..."),
                 QStringLiteral("SELECT E.ID FROM ENTRADA_NF E JOIN FORNECEDOR F ON E.COD_FORN = F.COD_FORN "
                                "WHERE E.ONLINE = 0"),
                 QStringLiteral("SELECT ID FROM ENTRADA_NF WHERE ONLINE = 1")};
    // The NFC-e state comes from SITUACAO_ENVIO, the column the till's CancelaNFCe changes to
    // 'CANCELADA'.
    f << Familia{QStringLiteral("nfce"),
                 QStringLiteral("Não existe NFC-E pendente ..."),
                 QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 0 AND STATUS IN ('6000', '7000') "
                                "AND DOCUMENTO = 'NFC-E'"),
                 QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 1 AND DOCUMENTO = 'NFC-E'"),
                 false,
                 QStringLiteral("SELECT ID, CASE WHEN SITUACAO_ENVIO = 'ENVIADA' THEN 'VENDA' ELSE "
                                "'CANCELAMENTO' END AS ESTADO FROM NFC_E WHERE STATUS IN ('6000', '7000') "
                                "AND DOCUMENTO = 'NFC-E'")};
    return f;
}

// The family of a record as the receiver filed it: its endpoint, and for fiscal documents its model.
QString familiaRecebida(const QString& endpoint, const QString& modelo) {
    // Example: endpoint "documento-fiscal-evento" with modelo "NFC-e" gives "nfc-e", then "nfce",
    // then "nfce-evento". Endpoints outside the four fiscal ones, such as "venda" or "estoque",
    // are returned as they are.
    const QString m = modelo.toLower().remove(QLatin1Char('-')); // "nfe", "nfce", "sat"
    if (endpoint == QLatin1String("documento-fiscal"))
        return m;
    if (endpoint == QLatin1String("documento-fiscal-entrada"))
        return QStringLiteral("nfe-compra");
    if (endpoint == QLatin1String("documento-fiscal-evento"))
        return m + QStringLiteral("-evento");
    if (endpoint == QLatin1String("documento-fiscal-inutilizacao"))
        return m + QStringLiteral("-inutilizacao");
    return endpoint;
}

// Pending sales beside the sales fixture, s from `primeiro` to `ultimo`: ids 100000 + s, one to three items
// (some withdrawn, which do not travel) and one or two payments each; every seventh KAVRO sale is cancelled,
// which the KAVRO finalized step sends and marks too. MIRDANE sales are all finished: a cancelled one is
// marked only by the cancellations step, which this scenario does not run.
QString sqlVendasKavro(int primeiro, int ultimo) {
    // For each s: sale 100000 + s, items 1000000 + 4s + k for k from 0 to s % 3, and closing
    // 500000 + s with payments for k from 0 to s % 2. Example s = 14: cancelled (sit_001 2, since
    // 14 % 7 = 0) with a justification (14 % 14 = 0), three items 1000056 to 1000058 with the
    // third withdrawn (sit_001 3), and one payment. Statements end in ";\n", which umaTransacao
    // splits on.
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
               "CASE WHEN s % 14 = 0 THEN 1 END, false FROM generate_series(%1, %2) s;\n"
               "INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, "
               "acrescimo, "
               "desconto, gar_001, origem_pedido, sit_001) "
               "SELECT 1000000 + s * 4 + k, 100000 + s, 9001 + (s + k) % 4, 1 + k, 6.50, 6.50 * (1 + k), "
               "NULL, 0.00, 0.00, 1 + s % 4, 'GARCOM', CASE WHEN k = 2 THEN 3 ELSE 4 END "
               "FROM generate_series(%1, %2) s, generate_series(0, s % 3) k;\n"
               "INSERT INTO encerravenda (enc_001, ven_001, dat_001) "
               "SELECT 500000 + s, 100000 + s, timestamp '2024-03-05 11:30:00' + s * interval '13 seconds' "
               "FROM generate_series(%1, %2) s;\n"
               "INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) "
               "SELECT 500000 + s, 1 + (s + k) % 4, 10.00 + k FROM generate_series(%1, %2) s, "
               "generate_series(0, s % 2) k;\n")
        .arg(primeiro)
        .arg(ultimo);
}

// One statement, as a connection of its own runs it; sqlVendasMirdane is the same for isql-fb.
QString blocoVendasMirdane(int primeiro, int ultimo) {
    // A single EXECUTE BLOCK, so it runs through one QSqlQuery::exec without a terminator change.
    // Each sale gets items 1 to 3 (the k = 2 item has STATUS 'X') and payments 2000000 + 2i + k,
    // all under sale 100000 + i.
    return QStringLiteral(
               "EXECUTE BLOCK AS DECLARE i INTEGER = %1; DECLARE k INTEGER; BEGIN WHILE (i <= %2) DO BEGIN "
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
               "i = i + 1; END END")
        .arg(primeiro)
        .arg(ultimo);
}

QString sqlVendasMirdane(int primeiro, int ultimo) {
    // Wraps the block in SET TERM so the isql-fb script does not end the statement at the block's
    // inner semicolons.
    return QStringLiteral("SET TERM ^ ;\n") + blocoVendasMirdane(primeiro, ultimo) +
           QStringLiteral("^\nSET TERM ; ^\n");
}

// Every fiscal family of KAVRO, n rows each, ids from 100001 up (SAT sales from 300001, already
// sent as sales): every fifth SAT sale cancelled with its cancellation CF-e, every fifteenth of
// those without a cancellation date; NF-e and NFC-e authorised or cancelled, NFC-e of both
// environments, each with one event of its own; voidings; purchase invoices, every fiftieth of a
// supplier that is gone (never sent). XML kept small.
QString sqlFiscalKavro(int n) {
    // Rows for s from 1 to n in each fiscal table. SAT sales are 300000 + s, stored already online
    // as sales but with xml_online false. Example s = 15: cancelled (15 % 5 = 0) but with no
    // cancellation date (15 % 15 = 0), while s = 5 gets one. NF-e is cancelled when s % 6 = 0 and
    // NFC-e when s % 8 = 0, with NFC-e ambiente alternating by s % 2. Purchase id_fornecedor is 99
    // when s % 50 = 0, otherwise 1 or 2.
    return QStringLiteral(
               "INSERT INTO venda (ven_001, sit_001, ven_004, ven_009, ven_024, online, tipofiscal, "
               "cupom_sat, "
               "ven_038, ven_034, ven_037, dat_001_2, xml, xml_cancelamento, xml_online) "
               "SELECT 300000 + s, CASE WHEN s % 5 = 0 THEN 2 ELSE 1 END, "
               "timestamp '2024-03-07 08:00:00' + s * interval '17 seconds', round((5 + (s % 97) * "
               "0.9)::numeric, "
               "2), 'BALCAO', true, 'SAT', lpad((100000 + s)::text, 6, '0'), "
               "'3524031234567800019059900004019' || lpad((100000 + s)::text, 6, '0') || '1234567', "
               "CASE WHEN s % 5 = 0 THEN '3524031234567800019059900004019' || lpad((500000 + s)::text, 6, "
               "'0') "
               "|| '7654321' END, timestamp '2024-03-07 08:00:30' + s * interval '17 seconds', "
               "CASE WHEN s % 5 = 0 AND s % 15 <> 0 THEN timestamp '2024-03-07 09:00:00' + s * interval '17 "
               "seconds' END, '<CFe n=\"' || s || E'\">\\r\\n<vCFe>1.00</vCFe></CFe>', "
               "CASE WHEN s % 5 = 0 THEN '<CFeCanc n=\"' || s || '\"/>' END, false FROM generate_series(1, "
               "%1) s;\n"
               "INSERT INTO nfe (id, numero, serie, chave_acesso, xml, situacao, dthr_emissao, vl_total_nf, "
               "ambiente, online) SELECT 100000 + s, 100000 + s, 1, '352403123456780001905500100' || "
               "lpad(s::text, 9, '0') || '10000000', '<nfeProc n=\"' || s || E'\">\\r\\n</nfeProc>', "
               "CASE WHEN s % 6 = 0 THEN 'Cancelada' ELSE 'Autorizada' END, timestamp '2024-03-07 10:00:00' "
               "+ s * "
               "interval '31 seconds', round((100 + (s % 89) * 3.1)::numeric, 2), 0, false "
               "FROM generate_series(1, %1) s;\n"
               "INSERT INTO nfce (id, numero, serie, chave_acesso, xml, situacao, dhrecbto, vl_total_nfce, "
               "ambiente, online) SELECT 100000 + s, 100000 + s, 1, '352403123456780001906500100' || "
               "lpad(s::text, 9, '0') || '10000000', '<nfeProc n=\"' || s || '\"/>', "
               "CASE WHEN s % 8 = 0 THEN 'Cancelada' ELSE 'Autorizada' END, '2024-03-07T11:00:00-03:00', "
               "round((10 + (s % 71) * 1.7)::numeric, 2), s % 2, false FROM generate_series(1, %1) s;\n"
               "INSERT INTO nfe_evento (id, id_nota, sequencia, tipo, descricao, protocolo, dthrrecbto, "
               "cstat, "
               "xmotivo, observacao, xml, online) SELECT 100000 + s, 100000 + s, 1, CASE WHEN s % 2 = 0 THEN "
               "'110111' ELSE '110110' END, 'Evento ' || s, '135240' || lpad(s::text, 9, '0'), "
               "timestamp '2024-03-07 12:00:00' + s * interval '7 seconds', 135, E'Evento "
               "registrado\\r\\nok', "
               "CASE WHEN s % 3 = 0 THEN 'Justificativa ' || s END, '<procEventoNFe n=\"' || s || '\"/>', "
               "false "
               "FROM generate_series(1, %1) s;\n"
               "INSERT INTO nfce_evento (id, id_nfce, sequencia, tipo, descricao, protocolo, dthrrecbto, "
               "cstat, "
               "xmotivo, observacao, xml, online) SELECT 100000 + s, 100000 + s, 1, '110111', "
               "'Cancelamento', "
               "'135241' || lpad(s::text, 9, '0'), timestamp '2024-03-07 13:00:00' + s * interval '7 "
               "seconds', "
               "135, 'Evento registrado', NULL, '<procEventoNFe n=\"' || s || '\"/>', false "
               "FROM generate_series(1, %1) s;\n"
               "INSERT INTO nfe_inutilizacao (id, ano, num_inicial, num_final, serie, protocolo, dthrrecbto, "
               "justificativa, xml, online) SELECT 100000 + s, 24, 500000 + 3 * s, 500000 + 3 * s + 2, 1, "
               "'135242' || lpad(s::text, 9, '0'), timestamp '2024-03-07 14:00:00' + s * interval '7 "
               "seconds', "
               "E'Falha\\r\\n' || s, '<procInutNFe n=\"' || s || '\"/>', false FROM generate_series(1, %1) "
               "s;\n"
               "INSERT INTO nfce_inutilizacao (id, ano, num_inicial, num_final, serie, protocolo, "
               "dthrrecbto, "
               "justificativa, xml, online) SELECT 100000 + s, 24, 600000 + 2 * s, 600000 + 2 * s + 1, 2, "
               "'135243' || lpad(s::text, 9, '0'), NULL, NULL, NULL, false FROM generate_series(1, %1) s;\n"
               "INSERT INTO entrada_nf (id, numero, serie, chave, xml, data_emissao, valor_total, "
               "id_fornecedor, "
               "online) SELECT 100000 + s, 10000 + s, 1, '352402456789010001235500100' || lpad(s::text, 9, "
               "'0') "
               "|| '10000000', '<nfeProc n=\"' || s || '\"/>', timestamp '2024-03-01 08:00:00' + s * "
               "interval "
               "'1 minute', round((50 + (s % 300) * 2.3)::numeric, 2), CASE WHEN s % 50 = 0 THEN 99 ELSE 1 + "
               "s "
               "% 2 END, false FROM generate_series(1, %1) s;\n")
        .arg(n);
}

// Every family of MIRDANE beside its finished sales, n rows each: cancelled sales from 300001 (some
// without cancelling user or time); SAT CF-e (ids from 100001) and NFC-e (from 200001) of the
// finished sales, every fifth cancelled; NF-e numbered from 100001 in three series, every sixth
// cancelled; purchase invoices, every fiftieth of a supplier that is gone.
QString sqlFiscalMirdane(int n) {
    // Each iteration inserts a cancelled sale 300000 + i, a SAT row 100000 + i and an NFC-e row
    // 200000 + i. Both point at sale 100000 + i, which exists only because the constructor also
    // runs sqlVendasMirdane over the same range. It also adds an NF-e 100000 + i in series 1 + i %
    // 3 and a purchase invoice.
    return QStringLiteral(
               "SET TERM ^ ;\n"
               "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= %1) DO BEGIN "
               "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, DESCONTO, ACRESCIMO, "
               "VAL_TOTAL, OBSERVACAO, COD_FUNC, COD_ADMIN, DATA_CANCELAMENTO, HORA_CANCELAMENTO, ONLINE) "
               "VALUES (300000 + :i, 'C', 'PDV', DATE '2024-03-07', TIME '08:00:00' + MOD(:i, 30000), 0.00, "
               "0.00, 10 + MOD(:i, 97), NULL, 1, CASE WHEN MOD(:i, 3) = 0 THEN NULL ELSE 1 + MOD(:i, 3) END, "
               "DATE '2024-03-07', CASE WHEN MOD(:i, 11) = 0 THEN NULL ELSE TIME '09:00:00' + MOD(:i, 30000) "
               "END, 0); "
               "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
               "SITUACAO_ENVIO, DTH_EMISSAO, DATA, HORA, ONLINE) VALUES (100000 + :i, 100000 + :i, 1000 + "
               ":i, "
               "900004019, 'CFe3524039876543200011059900004019' || LPAD(CAST(:i AS VARCHAR(10)), 10, '0'), "
               "'<CFe n=\"' || :i || '\"/>', 'SAT', CASE WHEN MOD(:i, 5) = 0 THEN 'C' ELSE 'V' END, "
               "CASE WHEN MOD(:i, 5) = 0 THEN '7000' ELSE '6000' END, NULL, NULL, DATE '2024-03-07', "
               "TIME '08:00:00' + MOD(:i, 30000), 0); "
               "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
               "SITUACAO_ENVIO, DTH_EMISSAO, DATA, HORA, ONLINE) VALUES (200000 + :i, 100000 + :i, 5000 + "
               ":i, 1, "
               "'3524039876543200011065001000' || LPAD(CAST(:i AS VARCHAR(10)), 16, '0'), "
               "'<nfeProc n=\"' || :i || '\"/>' || ASCII_CHAR(13) || ASCII_CHAR(10), 'NFC-E', "
               "CASE WHEN MOD(:i, 5) = 0 THEN 'C' ELSE 'V' END, CASE WHEN MOD(:i, 5) = 0 THEN '7000' ELSE "
               "'6000' END, CASE WHEN MOD(:i, 5) = 0 THEN 'CANCELADA' ELSE 'ENVIADA' END, "
               "'2024-03-07 11:00:00.0000', DATE '2024-03-07', TIME '11:00:00', 0); "
               "INSERT INTO NFE (NUMERO, SERIE, AMBIENTE, CODIGO_NUMERICO, CHAVE_ACESSO, XML, SITUACAO, "
               "DTHR_EMISSAO, VL_TOTAL_NF, ONLINE) VALUES (100000 + :i, 1 + MOD(:i, 3), 0, "
               "LPAD(CAST(:i AS VARCHAR(8)), 8, '0'), '352403987654320001105500' || LPAD(CAST(:i AS "
               "VARCHAR(10)), 20, '0'), '<nfeProc n=\"' || :i || '\"/>', CASE WHEN MOD(:i, 6) = 0 THEN "
               "'Cancelada' ELSE 'Enviada' END, DATEADD(:i SECOND TO TIMESTAMP '2024-03-07 10:00:00'), "
               "100 + MOD(:i, 89), 0); "
               "INSERT INTO ENTRADA_NF (ID, N_NOTA, SERIE_NFE, CHAVE_NFE, XML, DATA_EMISSAO, VALOR_TOTAL, "
               "COD_FORN, ONLINE) VALUES (100000 + :i, 10000 + :i, 1, '352402456789010001235500100' || "
               "LPAD(CAST(:i AS VARCHAR(10)), 17, '0'), '<nfeProc n=\"' || :i || '\"/>', DATE '2024-03-01', "
               "10 + MOD(:i, 300), CASE WHEN MOD(:i, 50) = 0 THEN 99 ELSE 1 + MOD(:i, 2) END, 0); "
               "i = i + 1; END END^\n"
               "SET TERM ; ^\n")
        .arg(n);
}

// Counts of the receiver's SQLite file, read beside the running receiver (the file is in WAL mode).
// A record counts once per request that carried it (a cancelled KAVRO SAT CF-e travels as its sale
// and its cancellation in one request).
struct NoReceiver {
    // Key "family:id", value the number of distinct requests whose records carried it.
    QMap<QString, int> recebidos;
    // Total rows of the receiver's requests table, filled only when no single request is asked
    // for.
    int requisicoes = 0;
    // Filled only when leReceiver is given a request id.
    QSet<QString> familiasDaRequisicao;
};

// canceladasForaDaVenda: a MIRDANE cancelled sale in the finalized batch is not counted (see
// familiasMirdane). requisicao > 0: also the families of that request's records.
NoReceiver leReceiver(const QString& arquivo, bool canceladasForaDaVenda, int requisicao = 0) {
    // The scope block ends the QSqlDatabase and QSqlQuery before removeDatabase, which Qt expects
    // for a connection it removes. The read-only open with a 10 s busy timeout waits out the
    // receiver's own writes.
    NoReceiver r;
    const QString conexao = nomeUnico(QStringLiteral("receiver_"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexao);
        db.setDatabaseName(arquivo);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            throw std::runtime_error("receiver database: " + db.lastError().text().toStdString());
        QSqlQuery q(db);
        // For the Firebird product, records of sale endpoint with status 'C' are left out of every
        // count, as familiasMirdane explains.
        const QString filtro = canceladasForaDaVenda ? QStringLiteral("WHERE NOT (endpoint = 'venda' AND "
                                                                      "json_extract(json, '$.status') = 'C')")
                                                     : QString();
        if (requisicao > 0) {
            // The join word depends on the filter: empty gives "records  WHERE request_id = 7",
            // otherwise "WHERE NOT (...) AND request_id = 7".
            if (!q.exec(QStringLiteral("SELECT DISTINCT endpoint, "
                                       "COALESCE(json_extract(json, '$.modelo_documento'), '') FROM records "
                                       "%1 %2 request_id = %3")
                            .arg(filtro, filtro.isEmpty() ? QStringLiteral("WHERE") : QStringLiteral("AND"))
                            .arg(requisicao)))
                throw std::runtime_error("receiver records: " + q.lastError().text().toStdString());
            while (q.next())
                r.familiasDaRequisicao.insert(familiaRecebida(q.value(0).toString(), q.value(1).toString()));
            // A MIRDANE cancellation is marked only once the request that carried its sale in
            // the same run was acknowledged: a fault on a sales request (whose records the
            // receiver may not even have kept) holds the cancellations back too.
            if (canceladasForaDaVenda) {
                // If that request went to the sale endpoint, both sale families count as its
                // families, even when no record of it was kept.
                if (!q.exec(QStringLiteral("SELECT endpoint FROM requests WHERE id = %1").arg(requisicao)))
                    throw std::runtime_error("receiver requests: " + q.lastError().text().toStdString());
                if (q.next() && q.value(0).toString() == QLatin1String("venda"))
                    r.familiasDaRequisicao << QStringLiteral("venda") << QStringLiteral("venda-cancelada");
            }
        } else {
            // Grouping by endpoint, model and record id with count(DISTINCT request_id) makes a
            // record sent twice within one request count once, while two requests count two.
            if (!q.exec(
                    QStringLiteral("SELECT endpoint, COALESCE(json_extract(json, '$.modelo_documento'), ''), "
                                   "record_id, count(DISTINCT request_id) FROM records %1 GROUP BY 1, 2, 3")
                        .arg(filtro)))
                throw std::runtime_error("receiver records: " + q.lastError().text().toStdString());
            while (q.next())
                r.recebidos[familiaRecebida(q.value(0).toString(), q.value(1).toString()) + QLatin1Char(':') +
                            q.value(2).toString()] += q.value(3).toInt();
            if (!q.exec(QStringLiteral("SELECT count(*) FROM requests")) || !q.next())
                throw std::runtime_error("receiver requests: " + q.lastError().text().toStdString());
            // Any failed exec or read above throws instead of returning partial counts.
            r.requisicoes = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(conexao);
    return r;
}

// A state as text, numbers in one form: "F 30.5" and "F 30.500" are the same state.
QString normaliza(const QString& estado) {
    // Each space-separated token that parses as a number is rewritten with three decimals, and
    // runs of spaces collapse. Examples: "F 30.5" becomes "F 30.500", "12" becomes "12.000", and
    // "CANCELAMENTO" stays as it is.
    QStringList partes = estado.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& parte : partes) {
        bool ok = false;
        const double v = parte.toDouble(&ok);
        if (ok)
            parte = QString::number(v, 'f', 3);
    }
    return partes.join(QLatin1Char(' '));
}

// What a document says of the fields the till changes, in the form of the families' `estados`.
QString estadoRecebido(const QString& familia, const QString& status, const QString& total,
                       const QString& qtde, const QString& tipo) {
    // The sale state is status and total, e.g. "F" and "30.5" give "F 30.500", matching the
    // family's SQL after normaliza.
    if (familia == QLatin1String("venda"))
        return normaliza(status + QLatin1Char(' ') + total);
    if (familia == QLatin1String("venda-cancelada"))
        return QStringLiteral("C");
    if (familia == QLatin1String("estoque"))
        return normaliza(qtde);
    if (familia == QLatin1String("nfe") || familia == QLatin1String("nfce"))
        return tipo;
    // Families without a state query (events, voidings, SAT, purchases) get an empty state.
    return QString();
}

// Record -> its state in each request that carried it, oldest first (the last record of a request
// stands for it); `so` non-empty: only those records.
QMap<QString, QStringList> leEstados(const QString& arquivo, bool canceladasForaDaVenda,
                                     const QSet<QString>& so) {
    // Result per key: one state per request, in records.id order. When consecutive rows of a key
    // share a request, the later state overwrites the earlier one. Example: rows of request 3 with
    // "F 30.000" then "C 30.000", then request 5 with "C 30.000", give ["C 30.000", "C 30.000"].
    QMap<QString, QStringList> r;
    QMap<QString, qint64> ultimaRequisicao;
    QStringList ids;
    static const QRegularExpression idSimples(QStringLiteral("^[0-9_-]{1,24}$"));
    // Ids go into the SQL as literals, so only those matching the digits, '_' and '-' pattern of
    // up to 24 characters are kept; others are dropped.
    for (const QString& chave : so) {
        const QString id = chave.section(QLatin1Char(':'), 1);
        if (idSimples.match(id).hasMatch())
            ids << QLatin1Char('\'') + id + QLatin1Char('\'');
    }
    // If a filter was asked for but no id survived, the result is empty and no query runs, rather
    // than reading every record.
    if (!so.isEmpty() && ids.isEmpty())
        return r;
    const QString conexao = nomeUnico(QStringLiteral("receiver_"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexao);
        db.setDatabaseName(arquivo);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            throw std::runtime_error("receiver database: " + db.lastError().text().toStdString());
        QStringList condicoes;
        if (canceladasForaDaVenda)
            condicoes << QStringLiteral("NOT (endpoint = 'venda' AND json_extract(json, '$.status') = 'C')");
        if (!ids.isEmpty())
            condicoes << QStringLiteral("record_id IN (%1)").arg(ids.join(QLatin1Char(',')));
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT endpoint, COALESCE(json_extract(json, '$.modelo_documento'), ''), "
                                   "record_id, request_id, json_extract(json, '$.status'), "
                                   "json_extract(json, '$.total'), json_extract(json, '$.qtde_atual'), "
                                   "json_extract(json, '$.tipo_documento') FROM records %1 ORDER BY id")
                        .arg(condicoes.isEmpty()
                                 ? QString()
                                 : QStringLiteral("WHERE ") + condicoes.join(QStringLiteral(" AND ")))))
            throw std::runtime_error("receiver records: " + q.lastError().text().toStdString());
        while (q.next()) {
            const QString familia = familiaRecebida(q.value(0).toString(), q.value(1).toString());
            const QString chave = familia + QLatin1Char(':') + q.value(2).toString();
            // Checked again by family because record_id IN (...) also matches other families
            // sharing the same id.
            if (!so.isEmpty() && !so.contains(chave))
                continue;
            const QString estado = estadoRecebido(familia, q.value(4).toString(), q.value(5).toString(),
                                                  q.value(6).toString(), q.value(7).toString());
            const qint64 requisicao = q.value(3).toLongLong();
            QStringList& lista = r[chave];
            if (!lista.isEmpty() && ultimaRequisicao.value(chave) == requisicao)
                lista.last() = estado;
            else
                lista << estado;
            ultimaRequisicao[chave] = requisicao;
        }
    }
    QSqlDatabase::removeDatabase(conexao);
    return r;
}

// Pairs "id=state" of a list, as the database lists them.
QMap<QString, QString> pares(const QStringList& itens) {
    QMap<QString, QString> r;
    for (const QString& item : itens) {
        // Splits at the first '='. Items without '=' or starting with it are skipped, and the
        // state is normalized: "100001_2=CANCELAMENTO" gives key "100001_2", and "9001=12" gives
        // "12.000".
        const qsizetype igual = item.indexOf(QLatin1Char('='));
        if (igual > 0)
            r.insert(item.left(igual).trimmed(), normaliza(item.mid(igual + 1).trimmed()));
    }
    return r;
}
} // namespace

const char* nomeProduto(Produto p) {
    // Returns the first name only for Produto::KAVRO; every other value gets the second.
    return p == Produto::KAVRO ? "Kavro" : "Mirdane";
}

Cenario::Cenario(Produto produto, testsupport::PrivateServers* servers, int linhasExtras,
                 const QStringList& sementesExtras, Alcance alcance, bool textoLegado)
    : fProduto(produto),
      fFamilias(produto == Produto::KAVRO ? familiasKavro(alcance) : familiasMirdane(alcance)),
      fServers(servers), fConfig(std::make_unique<testsupport::TempConfigDir>()),
      fReceiver(std::make_unique<ReceiverProcess>()) {
    using namespace testsupport;
    // Scope drives the configuration: Estoque disables finalized sales, and only Tudo enables
    // cancelled sales and the four XML steps. Stock is always on, and the batch size is 10.
    const bool comVendas = alcance != Alcance::Estoque;
    const bool tudo = alcance == Alcance::Tudo;
    for (const char* key :
         {"SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        set(QString::fromLatin1(key), tudo ? QStringLiteral("1") : QStringLiteral("0"));
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), comVendas ? QStringLiteral("1") : QStringLiteral("0"));
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("10"));
    // Short cloud timeouts (3 s connect, 2 s read, 4 s total) keep runs against a delaying or
    // failing receiver within seconds.
    setNuvem(QStringLiteral("TIMEOUT_CONEXAO"), QStringLiteral("3"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2"));
    setNuvem(QStringLiteral("TIMEOUT_TOTAL"), QStringLiteral("4"));
    // The base seeds come first, then the extras. The sales and fiscal seeds are added only when
    // the scope needs them and the extras lack them, so none is loaded twice.
    QStringList seeds =
        QStringList{QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")} + sementesExtras;
    if (comVendas && !seeds.contains(QStringLiteral("seed_sales.sql")))
        seeds << QStringLiteral("seed_sales.sql");
    if (tudo && !seeds.contains(QStringLiteral("seed_fiscal.sql")))
        seeds << QStringLiteral("seed_fiscal.sql");
    // PostgreSQL branch: a unique database, on the private servers when given or the shared
    // default. textoLegado uses the legacy creator and also writes CHARSET WIN1252 under CONEXAO.
    if (produto == Produto::KAVRO) {
        const QString nome = nomeUnico(QStringLiteral("chaos_"));
        const PgServer& pg = servers ? servers->pg() : postgres();
        dbName =
            textoLegado ? createLegacyKavroDatabase(pg, nome, seeds) : createKavroDatabase(pg, nome, seeds);
        fConfig->writeKavroConnection(dbName, pg);
        if (textoLegado)
            fConfig->writeIni(QString(), QStringLiteral("CONEXAO"), QStringLiteral("CHARSET"),
                              QStringLiteral("WIN1252"));
        set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("0"));
        // Adds linhasExtras materials with ids 1000 to 999 + n, whose stock quantity mat_016
        // equals the id. For n = 3 that gives 1000, 1001 and 1002.
        if (linhasExtras > 0)
            exec(QStringLiteral(
                     "INSERT INTO materiais (mat_001, mat_003, mat_004, cat_001, uni_001, mat_008, mat_012, "
                     "mat_014, mat_016, sit_001, online) SELECT g, 'Produto ' || g, (100000 + g)::text, 1, "
                     "1, 2.50, 1.25, 0, g, 4, false FROM generate_series(1000, %1) g")
                     .arg(999 + linhasExtras));
        // Sales come before the fiscal rows; the fiscal SQL is built only for Tudo.
        if (comVendas && linhasExtras > 0)
            exec(sqlVendasKavro(1, linhasExtras));
        if (tudo && linhasExtras > 0)
            exec(sqlFiscalKavro(linhasExtras));
    } else {
        // Firebird branch: a uniquely named .fdb on the private server or the default one, written
        // to the config without the flag passed as false.
        const QString arquivo = nomeUnico(QStringLiteral("chaos_")) + QStringLiteral(".fdb");
        fbPath = servers ? createFirebirdDatabase(servers->fb(), arquivo, tsMIRDANE, seeds)
                         : createFirebirdDatabase(arquivo, tsMIRDANE, seeds);
        fConfig->writeFirebirdConnection(fbPath, false, servers ? servers->fb() : firebird());
        set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("1"));
        // Adds n products 1000 + i with stock rows 10000 + i whose QTDE is i, all pending.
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
        if (comVendas && !tudo) {
            // The finalized step sends cancelled sales too but never marks them; left pending without
            // the cancellations step they would travel with every run, by design, and no run would
            // ever find nothing pending.
            exec(QStringLiteral("UPDATE VENDA SET ONLINE = 1 WHERE STATUS = 'C' AND ONLINE = 0;"));
        }
        // sqlFiscalMirdane must follow sqlVendasMirdane, since its SAT and NFC-e rows point at
        // sales 100000 + i.
        if (comVendas && linhasExtras > 0)
            exec(sqlVendasMirdane(1, linhasExtras));
        if (tudo && linhasExtras > 0)
            exec(sqlFiscalMirdane(linhasExtras));
    }
    // Both snapshots are taken before the receiver starts and before any run. confere measures
    // everything against them: what had to travel and which marks are new.
    fElegiveisInicio = pendentesElegiveis();
    fMarcadosInicio = marcados();
    // The receiver starts last, and its URLs are written once it is known to be running.
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    apontaReceiver();
}

void Cenario::set(const QString& key, const QString& value) {
    // Sync switches go under MONITORAMENTO_BANCO in the scenario's own ini.
    fConfig->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), key, value);
}

void Cenario::setNuvem(const QString& key, const QString& value) {
    fConfig->writeIni(QString(), QStringLiteral("NUVEM"), key, value);
}

// Must be called again each time the receiver is replaced, since a new process may listen on
// another port. The internet check points at the receiver's root.
void Cenario::apontaReceiver() {
    setNuvem(QStringLiteral("URL_BASE"), fReceiver->baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(fReceiver->port()));
}

void Cenario::reiniciaReceiver() {
    // The old receiver's counts, request total, states and watched texts are folded into the
    // *Antes accumulators before it is replaced. recebidos, requisicoes, estadosRecebidos and
    // textoRecebido add them back, so totals span every receiver.
    const NoReceiver antigo = leReceiver(fReceiver->dbPath(), canceladasForaDaVenda());
    for (auto it = antigo.recebidos.cbegin(); it != antigo.recebidos.cend(); ++it)
        fRecebidosAntes[it.key()] += it.value();
    fRequisicoesAntes += antigo.requisicoes;
    const QMap<QString, QStringList> estados = leEstados(fReceiver->dbPath(), canceladasForaDaVenda(), {});
    for (auto it = estados.cbegin(); it != estados.cend(); ++it)
        fEstadosAntes[it.key()] += it.value();
    for (auto it = fVigiados.cbegin(); it != fVigiados.cend(); ++it) {
        // Only non-empty texts are stored, so a text kept from an earlier receiver is not erased
        // when the latest one never saw the record.
        const QString texto = textoRecebido(it.key());
        if (!texto.isEmpty())
            fTextosAntes.insert(it.key(), texto);
    }
    // Replacing the pointer destroys the old ReceiverProcess; the start below throws if the new
    // one cannot run.
    fReceiver = std::make_unique<ReceiverProcess>();
    if (!fReceiver->start())
        throw std::runtime_error(fReceiver->lastError().toStdString());
    apontaReceiver();
}

bool Cenario::rodaAqui(const std::function<void(const QString&)>& aoLogar) {
    // The log holds only this run, which is what nadaPendenteNoLog judges.
    log.clear();
    return executaSincronizacao([&](const QString& linha) {
        log << linha;
        anotaSeparacoes(linha);
        if (aoLogar)
            aoLogar(linha);
    });
}

Cenario::Saida Cenario::rodaExecutavel(const QString& crashAt) {
    // Runs the executable once with the scenario's config dir. A non-empty crashAt is passed in
    // NORVALIS_CRASH_AT, and output is merged into one text.
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--sync-once")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!crashAt.isEmpty())
        env.insert(QStringLiteral("NORVALIS_CRASH_AT"), crashAt);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // After 120 s the child is killed and reported as not crashed with code -2 and a message
    // instead of its output.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {false, -2, QStringLiteral("did not end within 120 s")};
    }
    const QString texto = QString::fromUtf8(p.readAll());
    anotaSeparacoes(texto);
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), texto};
}

Cenario::Saida Cenario::rodaExecutavelMataAposEnvio() {
    // Counts requests before starting so the loop can see the first new one arrive.
    const int antes = requisicoes();
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    QElapsedTimer t;
    t.start();
    // Polls the receiver's SQLite file every 20 ms until a request lands, the child ends by
    // itself, or 60 s pass.
    while (requisicoes() == antes && p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QThread::msleep(20);
    // The kill follows immediately, so the child usually dies with its acknowledgement
    // unprocessed. If it had already ended, the kill has no effect and its own exit status is
    // returned.
    p.kill(); // SIGKILL
    p.waitForFinished();
    const QString texto = QString::fromUtf8(p.readAll());
    anotaSeparacoes(texto);
    return {p.exitStatus() == QProcess::CrashExit, p.exitCode(), texto};
}

void Cenario::anotaSeparacoes(const QString& texto) {
    // The cheap contains check skips splitting texts without the marker. Matching lines are
    // appended, trimmed, to fSeparacoes across every run, which is not cleared here.
    static const QString separada = QStringLiteral("; registro mantido pendente ...");
    if (!texto.contains(separada))
        return;
    for (const QString& linha : texto.split(QLatin1Char('\n')))
        if (linha.trimmed().endsWith(separada))
            fSeparacoes << linha.trimmed();
}

QStringList Cenario::consultaReceiver(const QString& consulta) const {
    // Runs any read-only SQL against the current receiver file, joining each row's columns with
    // '|'. Example: the columns "venda", "" and "F" become "venda||F". Failures throw.
    QStringList out;
    const QString conexao = nomeUnico(QStringLiteral("receiver_"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexao);
        db.setDatabaseName(fReceiver->dbPath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            throw std::runtime_error("receiver database: " + db.lastError().text().toStdString());
        QSqlQuery q(db);
        if (!q.exec(consulta))
            throw std::runtime_error("receiver query: " + q.lastError().text().toStdString());
        while (q.next()) {
            QStringList colunas;
            for (int i = 0; i < q.record().count(); ++i)
                colunas << q.value(i).toString();
            out << colunas.join(QLatin1Char('|'));
        }
    }
    QSqlDatabase::removeDatabase(conexao);
    return out;
}

void Cenario::vigiaTexto(const QString& chave, const QString& campo) {
    // Registers the JSON field to read for a key; reiniciaReceiver uses the registrations to save
    // texts before switching receivers.
    fVigiados.insert(chave, campo);
}

QString Cenario::textoRecebido(const QString& chave) const {
    const QString campo = fVigiados.value(chave);
    // Field and id are pasted into the SQL, so both must match simple patterns, otherwise the
    // result is empty.
    static const QRegularExpression simples(QStringLiteral("^[a-z_]{1,40}$"));
    static const QRegularExpression idSimples(QStringLiteral("^[0-9_-]{1,24}$"));
    const QString id = chave.section(QLatin1Char(':'), 1);
    if (!simples.match(campo).hasMatch() || !idSimples.match(id).hasMatch())
        return {};
    // Newest first: the first one of the record's family is its last document.
    const QStringList linhas = consultaReceiver(
        QStringLiteral("SELECT endpoint, COALESCE(json_extract(json, '$.modelo_documento'), ''), "
                       "COALESCE(json_extract(json, '$.%1'), '') FROM records WHERE record_id = '%2' "
                       "ORDER BY id DESC")
            .arg(campo, id));
    // Takes the first row whose family matches the key. section(2) with no end keeps any '|'
    // inside the text itself: "venda||a|b" yields "a|b".
    for (const QString& linha : linhas)
        if (familiaRecebida(linha.section(QLatin1Char('|'), 0, 0), linha.section(QLatin1Char('|'), 1, 1)) ==
            chave.section(QLatin1Char(':'), 0, 0))
            return linha.section(QLatin1Char('|'), 2);
    // With nothing in the current receiver, the text saved from an earlier receiver, or empty, is
    // returned.
    return fTextosAntes.value(chave);
}

QSet<QString> Cenario::anotaRodada(const QMap<QString, int>& antes) {
    // Arrivals are keys whose request count rose since antes. Those the database does not mark are
    // either changed after the run read them or lost.
    const QMap<QString, int> depois = recebidos();
    QSet<QString> chegaram;
    for (auto it = depois.cbegin(); it != depois.cend(); ++it)
        if (it.value() > antes.value(it.key()))
            chegaram.insert(it.key());
    QSet<QString> perdidas;
    if (chegaram.isEmpty())
        return perdidas;
    const QSet<QString> marcadosAgora = marcadosDentre(chegaram);
    QSet<QString> naoMarcados;
    for (const QString& chave : chegaram)
        if (!marcadosAgora.contains(chave))
            naoMarcados.insert(chave);
    if (naoMarcados.isEmpty())
        return perdidas;
    // A record that the database no longer holds as the run sent it changed after it was read: the
    // marking left it pending on purpose. The till only changes fields the families' states carry,
    // and never back, so an unchanged state means it did not change.
    QSet<QString> comparaveis;
    // Only families with a state query can show a change, so only their unmarked keys are
    // compared.
    for (const Familia& f : fFamilias)
        if (!f.estados.isEmpty())
            for (const QString& chave : naoMarcados)
                if (chave.section(QLatin1Char(':'), 0, 0) == f.nome)
                    comparaveis.insert(chave);
    const QMap<QString, QString> banco =
        comparaveis.isEmpty() ? QMap<QString, QString>() : estadosNoBanco(comparaveis);
    const QMap<QString, QStringList> enviados =
        comparaveis.isEmpty() ? QMap<QString, QStringList>() : estadosRecebidos(comparaveis);
    for (const QString& chave : naoMarcados) {
        // The last state sent (empty if none) is compared with the current database state. A key
        // missing from its family's state query gets "(not in its family)", which never equals a
        // sent state. An example is a Firebird sale cancelled by the till, since the sale state
        // query keeps only STATUS 'F'. Such keys count as kept on purpose.
        if (comparaveis.contains(chave) && enviados.value(chave).value(enviados.value(chave).size() - 1) !=
                                               banco.value(chave, QStringLiteral("(not in its family)"))) {
            ++fMantidosPelaVersao;
            continue;
        }
        // Unmarked keys of families without states, or whose state did not change, count as lost.
        // fPerdas later lets confere excuse that many extra trips.
        ++fPerdas[chave];
        perdidas.insert(chave);
    }
    return perdidas;
}

bool Cenario::drena(int maximo) {
    // Each run is bracketed by counts for anotaRodada. The loop ends early only when the run
    // succeeded and its log has every family's nothing-pending line. maximo 0 returns false
    // without a run.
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
    // Every family's message must appear somewhere in the last run's log; one missing message is
    // enough to return false.
    for (const Familia& f : fFamilias)
        if (!log.contains(f.nadaPendente))
            return false;
    return true;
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

// What the enabled steps select, as they select it (the families' own conditions).
QSet<QString> Cenario::pendentesElegiveis() const {
    QSet<QString> out;
    // Unites every family's eligible keys, as the sync's own conditions select them now.
    for (const Familia& f : fFamilias)
        out.unite(ids(f, f.elegiveis));
    return out;
}

// The keys "family:id" of the column ID of `consulta`.
QSet<QString> Cenario::ids(const Familia& f, const QString& consulta) const {
    QSet<QString> out;
    const QString prefixo = f.nome + QLatin1Char(':');
    if (fProduto == Produto::KAVRO) {
        // On PostgreSQL, string_agg returns all ids as one comma string in a single query. A NULL
        // or empty result gives an empty set.
        const QString texto =
            sql(QStringLiteral("SELECT string_agg(id::text, ',') FROM (%1) q").arg(consulta));
        for (const QString& id : texto.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.insert(prefixo + id.trimmed());
        return out;
    }
    // Firebird ids come through listaEmPartes, a page at a time.
    for (const QString& id : listaEmPartes(consulta))
        out.insert(prefixo + id);
    return out;
}

// isql-fb cuts long texts: Firebird ids are read 500 at a time (a MIRDANE NF-e id "100001_2" takes
// nine characters with its comma; 500 of them fit the 8000 of the cast). Bare ids.
QSet<QString> Cenario::listaEmPartes(const QString& consulta, const QString& coluna, int parteMax) const {
    QSet<QString> out;
    // Pages are ROWS a TO b over the query ordered by its first column, and reading stops at the
    // first page shorter than parteMax. Example with 500: 1200 rows read 1-500, 501-1000, then
    // 1001-1500 with 200 rows, and stop. Exactly 1000 rows take a third, empty query.
    for (int inicio = 1;; inicio += parteMax) {
        const QString parte = sql(QStringLiteral("SELECT CAST(LIST(%1) AS VARCHAR(8000) CHARACTER SET ASCII) "
                                                 "FROM (%2 ORDER BY 1 ROWS %3 TO %4)")
                                      .arg(coluna, consulta)
                                      .arg(inicio)
                                      .arg(inicio + parteMax - 1));
        // Ids are trimmed, and the set merges any that repeat.
        const QStringList ids = parte.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& id : ids)
            out.insert(id.trimmed());
        if (ids.size() < parteMax)
            return out;
    }
}

QSet<QString> Cenario::marcados() const {
    QSet<QString> out;
    for (const Familia& f : fFamilias)
        out.unite(ids(f, f.marcados));
    return out;
}

// The marked records among `chaves`, a few hundred ids per query.
QSet<QString> Cenario::marcadosDentre(const QSet<QString>& chaves) const {
    QMap<QString, QStringList> porFamilia;
    for (const QString& chave : chaves)
        porFamilia[chave.section(QLatin1Char(':'), 0, 0)] << chave.section(QLatin1Char(':'), 1);
    QSet<QString> out;
    for (const Familia& f : fFamilias) {
        QStringList valores;
        for (const QString& id : porFamilia.value(f.nome)) {
            // The receiver files what was sent: numbers, or number_series for a MIRDANE NF-e.
            static const QRegularExpression numero(QStringLiteral("^-?[0-9]{1,9}$"));
            static const QRegularExpression numeroSerie(QStringLiteral("^[0-9]{1,9}_[0-9]{1,9}$"));
            // Only ids shaped as the receiver files them are used, up to nine digits or
            // number_series for text ids. Text ids are quoted, e.g. "nfe:100001_2" becomes
            // '100001_2'.
            if (f.idTexto ? numeroSerie.match(id).hasMatch() : numero.match(id).hasMatch())
                valores << (f.idTexto ? QLatin1Char('\'') + id + QLatin1Char('\'') : id);
        }
        // Chunks of 500 ids keep each IN list bounded. The wrapped query filters the family's own
        // marked query, with id or ID depending on the product's column case.
        for (int i = 0; i < valores.size(); i += 500)
            out.unite(
                ids(f, QStringLiteral("SELECT * FROM (%1) m WHERE %2 IN (%3)")
                           .arg(f.marcados,
                                fProduto == Produto::KAVRO ? QStringLiteral("id") : QStringLiteral("ID"),
                                valores.mid(i, 500).join(QLatin1Char(',')))));
    }
    return out;
}

QMap<QString, int> Cenario::recebidos() const {
    // Earlier receivers' counts plus the current one's, so a receiver restart never lowers a
    // count.
    QMap<QString, int> r = fRecebidosAntes;
    const NoReceiver agora = leReceiver(fReceiver->dbPath(), canceladasForaDaVenda());
    for (auto it = agora.recebidos.cbegin(); it != agora.recebidos.cend(); ++it)
        r[it.key()] += it.value();
    return r;
}

QMap<QString, QStringList> Cenario::estadosRecebidos(const QSet<QString>& so) const {
    // States kept from earlier receivers come first and the current ones are appended, which keeps
    // each list oldest first. An empty so takes every key.
    QMap<QString, QStringList> r;
    for (auto it = fEstadosAntes.cbegin(); it != fEstadosAntes.cend(); ++it)
        if (so.isEmpty() || so.contains(it.key()))
            r.insert(it.key(), it.value());
    const QMap<QString, QStringList> agora = leEstados(fReceiver->dbPath(), canceladasForaDaVenda(), so);
    for (auto it = agora.cbegin(); it != agora.cend(); ++it)
        r[it.key()] += it.value();
    return r;
}

QMap<QString, QString> Cenario::estadosNoBanco(const QSet<QString>& so) const {
    QMap<QString, QString> out;
    for (const Familia& f : fFamilias) {
        if (f.estados.isEmpty())
            continue;
        // The ids asked for, as the family's ID column holds them (checked like marcadosDentre's).
        QStringList valores;
        for (const QString& chave : so) {
            if (chave.section(QLatin1Char(':'), 0, 0) != f.nome)
                continue;
            const QString id = chave.section(QLatin1Char(':'), 1);
            static const QRegularExpression numero(QStringLiteral("^-?[0-9]{1,9}$"));
            static const QRegularExpression numeroSerie(QStringLiteral("^[0-9]{1,9}_[0-9]{1,9}$"));
            if (f.idTexto ? numeroSerie.match(id).hasMatch() : numero.match(id).hasMatch())
                valores << (f.idTexto ? QLatin1Char('\'') + id + QLatin1Char('\'') : id);
        }
        // With a filter that leaves this family no valid id, the family is skipped; with no
        // filter, the whole state query runs once.
        if (!so.isEmpty() && valores.isEmpty())
            continue;
        QStringList consultas;
        if (so.isEmpty())
            consultas << f.estados;
        for (int i = 0; i < valores.size(); i += 500)
            consultas << QStringLiteral("SELECT * FROM (%1) e WHERE %2 IN (%3)")
                             .arg(f.estados,
                                  fProduto == Produto::KAVRO ? QStringLiteral("id") : QStringLiteral("ID"),
                                  valores.mid(i, 500).join(QLatin1Char(',')));
        const QString prefixo = f.nome + QLatin1Char(':');
        for (const QString& consulta : consultas) {
            QStringList itens;
            // PostgreSQL aggregates "id=state" pairs into one string. Firebird pages them 300 at a
            // time, because each pair is longer than a bare id.
            if (fProduto == Produto::KAVRO)
                itens = sql(QStringLiteral("SELECT string_agg(id::text || '=' || estado, ',') FROM (%1) q")
                                .arg(consulta))
                            .split(QLatin1Char(','), Qt::SkipEmptyParts);
            else // "100001_2=CANCELAMENTO," is 22 characters: 300 of them fit the 8000 of the cast
                itens = listaEmPartes(consulta, QStringLiteral("ID || '=' || ESTADO"), 300).values();
            // pares normalizes the states so they compare with estadoRecebido's form.
            const QMap<QString, QString> p = pares(itens);
            for (auto it = p.cbegin(); it != p.cend(); ++it)
                out.insert(prefixo + it.key(), it.value());
        }
    }
    return out;
}

int Cenario::requisicoes() const {
    // Requests of earlier receivers plus the current one's, read from its file on every call.
    return fRequisicoesAntes + requisicoesNoReceiver();
}

int Cenario::requisicoesNoReceiver() const {
    return leReceiver(fReceiver->dbPath(), canceladasForaDaVenda()).requisicoes;
}

QSet<QString> Cenario::familiasDaRequisicao(int id) const {
    // Families of one request; for the Firebird product a sales request also counts as carrying
    // cancelled sales.
    return leReceiver(fReceiver->dbPath(), canceladasForaDaVenda(), id).familiasDaRequisicao;
}

bool Cenario::canceladasForaDaVenda() const {
    // Only the Firebird product files cancelled sales apart from the sale endpoint.
    return fProduto == Produto::MIRDANE;
}

Contagem Cenario::confere() const {
    Contagem c;
    const QMap<QString, int> r = recebidos();
    const QSet<QString> pendentes = pendentesElegiveis();
    // New marks are those absent from the starting snapshot.
    const QSet<QString> novos = marcados() - fMarcadosInicio;
    // What had to travel: the records pending at the start and the sales the till rang up, each
    // under the family it travels with now (a MIRDANE sale the till cancelled is a cancellation).
    const QMap<QString, QString> movidos = fCaixa ? fCaixa->movidos() : QMap<QString, QString>();
    QSet<QString> aViajar;
    // Keys to travel are the ones eligible at the start plus the till's new sales, each mapped
    // through movidos. For example, "venda:100007" becomes "venda-cancelada:100007" when the till
    // cancelled that Firebird sale.
    for (const QString& chave : fElegiveisInicio | (fCaixa ? fCaixa->novos() : QSet<QString>()))
        aViajar.insert(movidos.value(chave, chave));
    c.registros = static_cast<int>(aViajar.size());
    for (const QString& chave : aViajar) {
        c.porFamilia[chave.section(QLatin1Char(':'), 0, 0)] += 1;
        // A key is lost when the receiver never got it, or when the database still holds it
        // pending after the runs.
        if (!r.contains(chave) || pendentes.contains(chave))
            ++c.perdidos;
    }
    // Records sent before the start that the till made pending again.
    c.perdidos += static_cast<int>((pendentes - aViajar).size());
    // A key marked during the runs but never received counts apart.
    for (const QString& chave : novos)
        if (!r.contains(chave))
            ++c.marcadosNaoRecebidos;
    // A trip that carried another state than the trip before carried a record changed in between;
    // any other extra trip must have lost an acknowledgement before.
    const QMap<QString, QStringList> estados = estadosRecebidos();
    for (auto it = r.cbegin(); it != r.cend(); ++it) {
        // Example: a record carried three times with trips "F 30.000", "C 30.000", "C 30.000" and
        // no recorded loss has 2 extras and one change. That gives reenviosPorMudanca +1,
        // duplicadosSemPerda +1 and duplicadosMax at least 2.
        const int extras = it.value() - 1;
        const QStringList viagens = estados.value(it.key());
        int mudancas = 0;
        for (qsizetype i = 1; i < viagens.size(); ++i)
            if (viagens[i] != viagens[i - 1])
                ++mudancas;
        c.duplicadosTotal += extras;
        c.duplicadosMax = qMax(c.duplicadosMax, extras);
        c.reenviosPorMudanca += qMin(extras, mudancas);
        // Extras explained neither by a state change nor by a loss anotaRodada recorded are
        // duplicates without cause, never negative.
        c.duplicadosSemPerda += qMax(0, extras - mudancas - fPerdas.value(it.key()));
    }
    // The last document the receiver holds of each record against what the database holds now.
    const QMap<QString, QString> banco = estadosNoBanco();
    // Only keys present in both maps are compared; a record never received is not counted as
    // outdated.
    for (auto it = banco.cbegin(); it != banco.cend(); ++it) {
        const auto recebido = estados.constFind(it.key());
        if (recebido != estados.cend() && !recebido->isEmpty() && recebido->last() != it.value())
            ++c.desatualizados;
    }
    c.mantidosPelaVersao = fMantidosPelaVersao;
    return c;
}

void Cenario::iniciaCaixa(int maximo, int intervaloMs, int limiteS, unsigned semente) {
    using namespace testsupport;
    // Target defaults come from the private servers; without them, only the product's own server
    // is filled from the default.
    Caixa::Alvo alvo{fProduto, fServers ? fServers->pg() : PgServer(), dbName,
                     fServers ? fServers->fb() : FbServer(), fbPath};
    if (!fServers) {
        if (fProduto == Produto::KAVRO)
            alvo.pg = postgres();
        else
            alvo.fb = firebird();
    }
    // Replacing an existing till destroys it, which stops and joins its thread first. The new one
    // starts its thread at once.
    fCaixa = std::make_unique<Caixa>(alvo, maximo, intervaloMs, limiteS, semente);
}

Caixa::Resumo Cenario::paraCaixa() {
    // Without a till the summary is default-constructed. Otherwise the thread and any held row are
    // finished before the summary is read, so the counts are final.
    if (!fCaixa)
        return {};
    fCaixa->para();
    return fCaixa->resumo();
}

void Cenario::seguraLinha(int ms, unsigned sorte) {
    // Creates a till with maximo 0, whose loop makes no change, only so a row can be held.
    if (!fCaixa)
        iniciaCaixa(0, 50, 0, sorte);
    fCaixa->segura(ms, sorte);
}

void Cenario::esperaSegurada() {
    if (fCaixa)
        fCaixa->esperaSegurada();
}

Cenario::Parada Cenario::rodaHeadlessEPara() {
    // The request count before start lets the loop wait for the first request of this headless
    // run.
    const int antes = requisicoes();
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), fConfig->path(), QStringLiteral("--headless")});
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    QElapsedTimer t;
    t.start();
    // waitForFinished(20) serves as both a 20 ms sleep and an exit check. The loop ends at the
    // first new request, at the child's own exit, or after 30 s.
    while (requisicoes() == antes && p.state() != QProcess::NotRunning && t.elapsed() < 30000)
        p.waitForFinished(20);
    Parada r;
    const int noSinal = requisicoes();
    QElapsedTimer s;
    s.start();
    if (p.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    r.terminou = p.waitForFinished(60000);
    r.msAteSair = s.elapsed();
    if (!r.terminou) {
        p.kill();
        p.waitForFinished();
    }
    // Requests that arrived after the signal show whether the child finished work it had already
    // started.
    r.requisicoesDepois = requisicoes() - noSinal;
    // A crash or forced kill reports -1 instead of an exit code.
    r.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.texto = QString::fromUtf8(p.readAll());
    anotaSeparacoes(r.texto);
    return r;
}

namespace {
// The enum's order is the index into both Alteracao tables, so any new value needs a matching
// entry in each table at the same place.
enum class Mudanca { CancelaVenda, VendeProduto, NovaVenda, CancelaNFCe, CancelaNFe };

// One change of the till on a row it picks: the family the row travels with, the query that picks
// it (columns and the rest after FROM; %1 where the pending condition goes) and the statement that
// changes it, with the picked columns as its parameters in order. The statement carries the
// picked row's condition again, so a row changed meanwhile is left alone.
struct Alteracao {
    const char* familia;
    const char* colunas;
    const char* resto;
    const char* pendente;
    const char* comando;
    const char* familiaDepois; // the family it travels with after the change (null: the same)
};

// Indexes the product's table by the enum value. The NovaVenda slot is empty and never reached,
// since umaTransacao handles new sales apart. A Firebird NF-e picks two columns, bound in order to
// the UPDATE's two placeholders.
const Alteracao* alteracao(Produto produto, Mudanca m) {
    static const Alteracao KAVRO[] = {
        {"venda", "ven_001", "FROM venda WHERE sit_001 = 1 AND tipofiscal IS DISTINCT FROM 'SAT'%1",
         " AND NOT online",
         "UPDATE venda SET sit_001 = 2, usu_001_3 = 2, dat_001_3 = now(), online = false WHERE ven_001 = ? "
         "AND sit_001 = 1",
         nullptr},
        {"estoque", "mat_001", "FROM materiais WHERE true%1", " AND NOT online",
         "UPDATE materiais SET mat_016 = COALESCE(mat_016, 0) - 1, online = false WHERE mat_001 = ?",
         nullptr},
        {},
        {"nfce", "id", "FROM nfce WHERE situacao = 'Autorizada' AND ambiente IN (0, 1)%1", " AND NOT online",
         "UPDATE nfce SET situacao = 'Cancelada', online = false WHERE id = ? AND situacao = 'Autorizada'",
         nullptr},
        {"nfe", "id", "FROM nfe WHERE situacao = 'Autorizada' AND ambiente = 0%1", " AND NOT online",
         "UPDATE nfe SET situacao = 'Cancelada', online = false WHERE id = ? AND situacao = 'Autorizada'",
         nullptr},
    };
    static const Alteracao MIRDANE[] = {
        {"venda", "N_VENDA", "FROM VENDA WHERE STATUS = 'F'%1", " AND ONLINE = 0",
         "UPDATE VENDA SET STATUS = 'C', ONLINE = 0, COD_ADMIN = 1, DATA_CANCELAMENTO = CURRENT_DATE, "
         "HORA_CANCELAMENTO = TIME '12:00:00' WHERE N_VENDA = ? AND STATUS = 'F'",
         "venda-cancelada"},
        {"estoque", "E.ID",
         "FROM ESTOQUE E JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD WHERE P.TIPO_PROD = 'PRODUTO'%1",
         " AND E.ONLINE = 0", "UPDATE ESTOQUE SET QTDE = COALESCE(QTDE, 0) - 1, ONLINE = 0 WHERE ID = ?",
         nullptr},
        {},
        {"nfce", "ID",
         "FROM NFC_E WHERE DOCUMENTO = 'NFC-E' AND STATUS IN ('6000', '7000') AND SITUACAO_ENVIO = "
         "'ENVIADA'%1",
         " AND ONLINE = 0",
         "UPDATE NFC_E SET SITUACAO_ENVIO = 'CANCELADA', STATUS = '7000', TIPO = 'C', ONLINE = 0 "
         "WHERE ID = ? AND SITUACAO_ENVIO = 'ENVIADA'",
         nullptr},
        {"nfe", "NUMERO, SERIE", "FROM NFE WHERE SITUACAO = 'Enviada' AND AMBIENTE = 0%1", " AND ONLINE = 0",
         "UPDATE NFE SET SITUACAO = 'Cancelada', ONLINE = 0 WHERE NUMERO = ? AND SERIE = ? "
         "AND SITUACAO = 'Enviada'",
         nullptr},
    };
    // The cast relies on the enum's values running from 0 in table order.
    return &(produto == Produto::KAVRO ? KAVRO : MIRDANE)[static_cast<int>(m)];
}
} // namespace

Caixa::Caixa(const Alvo& alvo, int maximo, int intervaloMs, int limiteS, unsigned semente)
    : fAlvo(alvo), fMaximo(maximo), fIntervaloMs(intervaloMs), fLimiteS(limiteS), fSemente(semente) {
    // The thread starts last, once every member it reads is initialized.
    fThread = std::thread([this] { roda(); });
}

Caixa::~Caixa() {
    // para joins both threads before members go away, so a live thread never touches a destroyed
    // Caixa.
    para();
}

void Caixa::para() {
    {
        // fParar is set under the mutex before the notify, so roda's wait_for predicate cannot
        // miss it and the thread ends within one interval at most. A second call finds nothing to
        // join.
        std::lock_guard<std::mutex> trava(fMutex);
        fParar = true;
    }
    fAcorda.notify_all();
    if (fThread.joinable())
        fThread.join();
    esperaSegurada();
}

void Caixa::segura(int ms, unsigned sorte) {
    // Only one row is held at a time: an earlier hold is finished before a new one starts.
    esperaSegurada();
    std::promise<void> segurando;
    std::future<void> pronto = segurando.get_future();
    // The promise is moved into the thread, and pronto.wait below returns once the row is locked
    // in an open transaction or once no row could be. The caller can therefore start a run knowing
    // the hold is in place.
    fSegurada = std::thread([this, ms, sorte, segurando = std::move(segurando)]() mutable {
        bool avisou = false;
        const auto avisa = [&] {
            if (!avisou)
                segurando.set_value();
            avisou = true;
        };
        const QString nome = nomeUnico(QStringLiteral("segura_"));
        {
            QSqlDatabase db = abre(nome);
            if (db.open()) {
                // The drawn family may have no pending row that far down its batch (late in a
                // schedule some are drained): then the lowest pending row (no skip) of the next family.
                for (unsigned k = 0; k < 4 && !avisou; ++k)
                    umaTransacao(db, k == 0 ? sorte : (sorte + k) % 4u, 0, ms, avisa);
            } else {
                std::lock_guard<std::mutex> trava(fMutex);
                ++fResumo.recusadas;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(nome);
        // The final avisa releases the caller when the open failed or no family had a row; after
        // an earlier call it does nothing.
        avisa();
    });
    pronto.wait();
}

void Caixa::esperaSegurada() {
    if (fSegurada.joinable())
        fSegurada.join();
}

Caixa::Resumo Caixa::resumo() const {
    // The till thread writes fResumo, fNovos and fMovidos under fMutex, so each reader copies them
    // under the same lock.
    std::lock_guard<std::mutex> trava(fMutex);
    return fResumo;
}

QSet<QString> Caixa::novos() const {
    std::lock_guard<std::mutex> trava(fMutex);
    return fNovos;
}

QMap<QString, QString> Caixa::movidos() const {
    std::lock_guard<std::mutex> trava(fMutex);
    return fMovidos;
}

// Builds a named connection without opening it; the caller opens it on its own thread. Firebird
// gets the UTF8 character set.
QSqlDatabase Caixa::abre(const QString& nome) const {
    QSqlDatabase db;
    if (fAlvo.produto == Produto::KAVRO) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), nome);
        db.setHostName(fAlvo.pg.host);
        db.setPort(fAlvo.pg.port);
        db.setUserName(fAlvo.pg.user);
        db.setPassword(fAlvo.pg.password);
        db.setDatabaseName(fAlvo.banco);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
        db.setHostName(fAlvo.fb.host);
        db.setPort(fAlvo.fb.port);
        db.setUserName(fAlvo.fb.user);
        db.setPassword(fAlvo.fb.password);
        db.setDatabaseName(fAlvo.arquivo);
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    }
    return db;
}

void Caixa::roda() {
    const QString nome = nomeUnico(QStringLiteral("caixa_"));
    {
        QSqlDatabase db = abre(nome);
        // Seeded with fSemente, so the sequence of draws repeats for a seed, though what each draw
        // finds depends on the database.
        std::mt19937 sorte(fSemente);
        QElapsedTimer relogio;
        relogio.start();
        // Stops after fMaximo attempts or fLimiteS seconds, whichever comes first. fMaximo 0 runs
        // nothing.
        for (int feitas = 0; feitas < fMaximo && relogio.elapsed() < fLimiteS * 1000LL; ++feitas) {
            // A server that restarts drops the connection: open it again and go on.
            if (!db.isOpen() && !db.open()) {
                std::lock_guard<std::mutex> trava(fMutex);
                ++fResumo.recusadas;
            } else if (!umaTransacao(db, sorte(), feitas)) {
                db.close();
            }
            std::unique_lock<std::mutex> trava(fMutex);
            // Waits fIntervaloMs between changes, but returns early and leaves the loop once para
            // sets fParar.
            if (fAcorda.wait_for(trava, std::chrono::milliseconds(fIntervaloMs),
                                 [this] { return fParar.load(); }))
                break;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(nome);
}

// One small transaction; false when the database refused it (it is rolled back). With segurarMs, a
// change of a row in flight held open that long before its commit; segurando is called once the row
// is held, or when none could be.
bool Caixa::umaTransacao(QSqlDatabase& db, unsigned sorte, int sequencia, int segurarMs,
                         const std::function<void()>& segurando) {
    // Weights out of ten: cancel sale 2, sell product 3, new sale 1, cancel NFC-e 2, cancel NF-e
    // 2. A held change draws among the four row changes only, never a new sale.
    static const Mudanca SORTEIO[] = {Mudanca::CancelaVenda, Mudanca::CancelaVenda, Mudanca::VendeProduto,
                                      Mudanca::VendeProduto, Mudanca::VendeProduto, Mudanca::NovaVenda,
                                      Mudanca::CancelaNFCe,  Mudanca::CancelaNFCe,  Mudanca::CancelaNFe,
                                      Mudanca::CancelaNFe};
    static const Mudanca SEGURADAS[] = {Mudanca::CancelaVenda, Mudanca::VendeProduto, Mudanca::CancelaNFCe,
                                        Mudanca::CancelaNFe};
    const Mudanca m = segurarMs > 0 ? SEGURADAS[sorte % 4] : SORTEIO[sorte % 10];
    const bool kavro = fAlvo.produto == Produto::KAVRO;
    // A transaction that cannot begin returns false without counting a refusal; roda then closes
    // the connection.
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    // Every failure inside the transaction rolls back, counts one refusal and returns false.
    auto falhou = [&] {
        db.rollback();
        std::lock_guard<std::mutex> trava(fMutex);
        ++fResumo.recusadas;
        return false;
    };
    QString chave, chaveDepois;
    if (m == Mudanca::NovaVenda) {
        // Numbered apart from every fixture: sales 700001 up, their items and payments likewise.
        const int s = 600001 + sequencia;
        if (kavro) {
            // The PostgreSQL batch is run one statement per exec, split at ";\n". The Firebird
            // block is a single statement.
            for (const QString& comando :
                 sqlVendasKavro(s, s).split(QStringLiteral(";\n"), Qt::SkipEmptyParts))
                if (!q.exec(comando))
                    return falhou();
        } else if (!q.exec(blocoVendasMirdane(s, s))) {
            return falhou();
        }
        chave = QStringLiteral("venda:%1").arg(100000 + s);
    } else {
        const Alteracao& a = *alteracao(fAlvo.produto, m);
        // Three times in four one of the five lowest pending rows (a batch has five at least: the
        // one a run is about to send or is sending), otherwise any row.
        const bool emVoo = segurarMs > 0 || (sorte >> 8) % 4 != 0;
        const int salto = emVoo ? static_cast<int>((sorte >> 12) % 5) : 0;
        const QString resto =
            QString::fromLatin1(a.resto).arg(emVoo ? QString::fromLatin1(a.pendente) : QString());
        // In-flight picks order by the first picked column, so the skip counts from the lowest
        // pending row; other picks take a random row.
        const QString ordem = emVoo   ? QStringLiteral("1")
                              : kavro ? QStringLiteral("random()")
                                      : QStringLiteral("RAND()");
        // PostgreSQL uses LIMIT/OFFSET and Firebird FIRST/SKIP. The three-argument .arg fills
        // %1-%3 and the next .arg fills %4.
        const QString escolha = kavro ? QStringLiteral("SELECT %1 %2 ORDER BY %3 LIMIT 1 OFFSET %4")
                                            .arg(QString::fromLatin1(a.colunas), resto, ordem)
                                            .arg(salto)
                                      : QStringLiteral("SELECT FIRST 1 SKIP %4 %1 %2 ORDER BY %3")
                                            .arg(QString::fromLatin1(a.colunas), resto, ordem)
                                            .arg(salto);
        if (!q.exec(escolha))
            return falhou();
        // Finding no row is not a refusal: the transaction is rolled back, counted as without
        // effect, and the connection is kept.
        if (!q.next()) {
            db.rollback();
            std::lock_guard<std::mutex> trava(fMutex);
            ++fResumo.semEfeito;
            return true;
        }
        // The values are kept as QVariant for binding, and their trimmed text forms the key.
        QVariantList valores;
        QStringList partes;
        for (int i = 0; i < q.record().count(); ++i) {
            valores << q.value(i);
            partes << q.value(i).toString().trimmed();
        }
        // finish releases the select's result before the same query object is prepared for the
        // UPDATE.
        q.finish();
        if (!q.prepare(QString::fromLatin1(a.comando)))
            return falhou();
        for (const QVariant& v : valores)
            q.addBindValue(v);
        if (!q.exec())
            return falhou();
        // The UPDATE repeats the picked row's condition. If another writer changed the row after
        // the select, no row matches, and the transaction is rolled back as without effect.
        if (q.numRowsAffected() < 1) {
            db.rollback();
            std::lock_guard<std::mutex> trava(fMutex);
            ++fResumo.semEfeito;
            return true;
        }
        // Parts are joined with '_', so a Firebird NF-e with NUMERO 100001 and SERIE 2 becomes
        // "nfe:100001_2", the receiver's form.
        chave = QString::fromLatin1(a.familia) + QLatin1Char(':') + partes.join(QLatin1Char('_'));
        if (a.familiaDepois)
            chaveDepois =
                QString::fromLatin1(a.familiaDepois) + QLatin1Char(':') + partes.join(QLatin1Char('_'));
        // The caller is released first, then the sleep keeps the updated row locked in the open
        // transaction until the commit below.
        if (segurarMs > 0) {
            if (segurando)
                segurando();
            std::this_thread::sleep_for(std::chrono::milliseconds(segurarMs));
        }
    }
    if (!db.commit())
        return falhou();
    // Counters, new keys and moves are recorded only after a successful commit, so a rolled-back
    // change never enters confere.
    std::lock_guard<std::mutex> trava(fMutex);
    if (segurarMs > 0)
        ++fResumo.seguradas;
    switch (m) {
    case Mudanca::CancelaVenda:
        ++fResumo.vendasCanceladas;
        break;
    case Mudanca::VendeProduto:
        ++fResumo.produtosVendidos;
        break;
    case Mudanca::NovaVenda:
        ++fResumo.vendasNovas;
        fNovos.insert(chave);
        break;
    case Mudanca::CancelaNFCe:
        ++fResumo.nfceCanceladas;
        break;
    case Mudanca::CancelaNFe:
        ++fResumo.nfeCanceladas;
        break;
    }
    // Only a Firebird sale cancellation has familiaDepois; confere then expects the key under
    // venda-cancelada.
    if (!chaveDepois.isEmpty())
        fMovidos.insert(chave, chaveDepois);
    return true;
}
