/*
 * Runs the diagnostic's checks one after another and writes each finding as a line through the
 * callback given to the constructor. They cover the settings folder and files, the product and
 * access layer, the database connection and user, and each family's batch, pending count and
 * index. Then come the cloud's name resolution, TCP, TLS, HTTP answer and clock, and, unless
 * fSomenteConexao is set, the sales comparison, last run and monitor lock. Checks share one
 * TEstado, so later ones use what earlier ones left. To name a database failure's cause or read a
 * plan, separate libpq and Firebird client connections are opened.
 */
#include "app/TDiagnostico.h"
#include "app/TConferencia.h"
#include "db/TConexaoBase.h"
#include "db/TDialetoSQL.h"
#include "engine/TComandosPasso.h"
#include "export/Produtos.h"
#include "app/TStatusPendencias.h"
#include "app/TTravaMonitor.h"
#include "db/TBanco.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "engine/TAlertaSync.h"
#include "engine/TCausaTls.h"
#include "engine/TEstadoSync.h"
#include "export/TFactoryExportacao.h"
#include "engine/Urls.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/TArquivoRegular.h"
#include "util/THelperSystem.h"
#include "util/TextoLog.h"
#include "util/TcpProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <ibase.h>
#include <libpq-fe.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <memory>

using TNivel = TLinhaDiagnostico::TNivel;

namespace {

// The database the settings name; with no driver named, the one the product's
// installations use.
TBanco tipoBanco(const TDescritorProduto& produto, const QString& driver) {
    return driver.trimmed().isEmpty() ? produto.banco : TConexaoBase::BancoDoDriver(driver);
}

// A database message on one line: the layers join their parts with line breaks.
QString umaLinha(QString texto) {
    // CR LF is replaced first so that a Windows break becomes one space, not two; simplified then
    // collapses runs of spaces and trims the ends.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
    texto.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return texto.simplified();
}

// Named with the key value that selects each layer, so teZEOS shows as "SOCI (ENGINE_CONEXAO 1)";
// any other value is shown by its number.
QString nomeCamada(TTipoEngineConexao camada) {
    switch (camada) {
    case teFiredac:
        return QStringLiteral("Qt SQL (ENGINE_CONEXAO 0)");
    case teZEOS:
        return QStringLiteral("SOCI (ENGINE_CONEXAO 1)");
    default:
        return QStringLiteral("ENGINE_CONEXAO %1").arg(int(camada));
    }
}

// A database failure with the server's own code (SQLSTATE, Firebird's error
// number): the code tells the cause whatever language the message comes in.
class ErroBanco : public Exception {
  public:
    // The code is empty where the failure carries none, and causaDoCodigo then finds no cause.
    ErroBanco(const QString& mensagem, QString codigo) : Exception(mensagem), fCodigo(std::move(codigo)) {}
    const QString& codigo() const { return fCodigo; }

  private:
    QString fCodigo;
};

// fb_interpret advances vetor through the status vector, one message per call, and the parts are
// joined with single spaces into one text.
ErroBanco falhaFirebird(const ISC_STATUS* status) {
    char texto[512];
    const ISC_STATUS* vetor = status;
    QString out;
    while (fb_interpret(texto, sizeof texto, &vetor))
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(texto);
    // status[1] is the first error's number; the vector names the cause's details after it.
    return ErroBanco(out, QString::number(status[1]));
}

// An attachment of the diagnostic's own to the Firebird database the settings name.
isc_db_handle anexaFirebird(const TParametrosConexao& p) {
    ISC_STATUS_ARRAY status{};
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    // Each string parameter is its item byte, one length byte, then the bytes; values are cut to
    // 255 bytes because a single byte holds the length.
    const auto texto = [&dpb](char item, const QByteArray& valor) {
        dpb.append(item);
        dpb.append(char(qMin<qsizetype>(valor.size(), 255)));
        dpb.append(valor.left(255));
    };
    // A flag with an empty value, telling the server that the database path below is UTF-8.
    dpb.append(char(isc_dpb_utf8_filename));
    dpb.append(char(0));
    texto(isc_dpb_lc_ctype, QByteArrayLiteral("UTF8"));
    // An empty user or password is left out of the block, not sent empty.
    if (!p.User.isEmpty())
        texto(isc_dpb_user_name, p.User.toUtf8());
    if (!p.Password.isEmpty())
        texto(isc_dpb_password, p.Password.toUtf8());
    QString alvo = p.DataBase;
    // A remote target is written as server/port:database, e.g. db1/3050:/data/x.fdb, or
    // server:database with no port; with no server the path alone is given.
    if (!p.Server.isEmpty())
        alvo = p.Server + (p.Porta.isEmpty() ? QString() : QLatin1Char('/') + p.Porta) + QLatin1Char(':') +
               p.DataBase;
    const QByteArray caminho = alvo.toUtf8();
    isc_db_handle db = 0;
    // The block's length goes as a short; a failed attachment becomes an ErroBanco carrying the
    // first error's number.
    if (isc_attach_database(status, 0, caminho.constData(), &db, short(dpb.size()), dpb.constData()))
        throw falhaFirebird(status);
    return db;
}

// The plan the Firebird server chooses for a statement, asked on an attachment of
// its own: prepared, never executed.
QString planoFirebird(const TParametrosConexao& p, const QString& sql) {
    ISC_STATUS_ARRAY status{};
    const auto falha = [&status]() { return falhaFirebird(status); };
    isc_db_handle db = anexaFirebird(p);
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    QString plano;
    try {
        // A read-only, read-committed transaction: preparing needs one, and nothing is written in
        // it.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                   isc_tpb_rec_version};
        if (isc_start_transaction(status, &tr, 1, &db, short(sizeof tpb), tpb))
            throw falha();
        if (isc_dsql_allocate_statement(status, &db, &stmt))
            throw falha();
        const QByteArray texto = sql.toUtf8();
        // Prepared in dialect 3 with no output descriptor; the statement is never executed.
        if (isc_dsql_prepare(status, &tr, &stmt, 0, texto.constData(), SQL_DIALECT_V6, nullptr))
            throw falha();
        const char item[] = {isc_info_sql_get_plan};
        // The plan is read into 16 KB; a longer one is cut at the buffer's end by the qMin below.
        QByteArray buffer(16384, '\0');
        if (isc_dsql_sql_info(status, &stmt, short(sizeof item), item, short(buffer.size()), buffer.data()))
            throw falha();
        // The reply is the item byte, a two-byte little-endian length, then the text; bytes
        // item,10,0 give a 10-byte plan. Any other first byte leaves the plan empty.
        if (buffer.at(0) == isc_info_sql_get_plan) {
            const int tamanho = int(isc_vax_integer(buffer.constData() + 1, 2));
            plano =
                QString::fromUtf8(buffer.constData() + 3, qMin(tamanho, int(buffer.size()) - 3)).trimmed();
        }
    } catch (...) {
        ISC_STATUS_ARRAY ignora{};
        if (stmt)
            isc_dsql_free_statement(ignora, &stmt, DSQL_drop);
        if (tr)
            isc_rollback_transaction(ignora, &tr);
        isc_detach_database(ignora, &db);
        throw;
    }
    // Always rolled back, since the transaction served only the prepare.
    ISC_STATUS_ARRAY ignora{};
    isc_dsql_free_statement(ignora, &stmt, DSQL_drop);
    isc_rollback_transaction(ignora, &tr);
    isc_detach_database(ignora, &db);
    return plano;
}

using TConexaoPg = std::unique_ptr<PGconn, void (*)(PGconn*)>;

// SQLSTATE out of a message libpq wrote in its verbose form
// ("connection to server at ... failed: FATAL:  28P01: password authentication failed ...").
QString sqlstateDe(const QString& mensagem) {
    // Matches a severity word followed by the five-character code, so "FATAL:  28P01: password
    // ..." gives 28P01; a message with no such part gives an empty code.
    static const QRegularExpression re(QStringLiteral("\\b[A-Z]+:\\s+([0-9A-Z]{5}):\\s"));
    return re.match(mensagem).captured(1);
}

// A libpq connection of the diagnostic's own. A refused login carries its SQLSTATE
// only in libpq's verbose messages, which can be asked for only while connecting.
TConexaoPg conectaPostgreSQL(const TParametrosConexao& p) {
    // The byte arrays are kept as locals so that the pointers in valores stay valid through the
    // connect call.
    const QByteArray host = p.Server.toUtf8(), porta = p.Porta.toUtf8(), banco = p.DataBase.toUtf8(),
                     usuario = p.User.toUtf8(), senha = p.Password.toUtf8();
    const char* chaves[] = {
        "host", "port", "dbname", "user", "password", "connect_timeout", "application_name", nullptr};
    const char* valores[] = {host.constData(),       porta.constData(),
                             banco.constData(),      usuario.constData(),
                             senha.constData(),      "15",
                             "norvalis-diagnostico", nullptr};
    // Started non-blocking so that verbose errors can be switched on before the login's error is
    // produced; PQfinish runs when conexao leaves scope, on every path.
    TConexaoPg conexao(PQconnectStartParams(chaves, valores, 0), PQfinish);
    if (!conexao)
        throw ErroBanco(QStringLiteral("libpq não iniciou"), QString());
    PQsetErrorVerbosity(conexao.get(), PQERRORS_VERBOSE);
    // A connection that failed at once skips the loop; otherwise polling starts in the writing
    // direction, as libpq expects after PQconnectStartParams.
    PostgresPollingStatusType estado =
        PQstatus(conexao.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    QElapsedTimer tempo;
    tempo.start();
    // Waits on the socket in the direction libpq asks, in 500 ms slices, for up to 15 s overall.
    // PQconnectPoll runs when the socket is ready, on a poll error or with no socket, never on a
    // plain timeout.
    while (estado != PGRES_POLLING_OK && estado != PGRES_POLLING_FAILED && tempo.elapsed() < 15000) {
        pollfd espera{PQsocket(conexao.get()), short(estado == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (espera.fd < 0 || ::poll(&espera, 1, 500) != 0)
            estado = PQconnectPoll(conexao.get());
    }
    // An empty message, as when the 15 s ran out, is reported as "tempo esgotado" with no code.
    if (PQstatus(conexao.get()) != CONNECTION_OK) {
        const QString mensagem = QString::fromUtf8(PQerrorMessage(conexao.get())).trimmed();
        throw ErroBanco(mensagem.isEmpty() ? QStringLiteral("tempo esgotado") : mensagem,
                        sqlstateDe(mensagem));
    }
    return conexao;
}

// The plan PostgreSQL chooses for a statement. EXPLAIN cannot be prepared, and
// the access layers prepare every statement: it goes as a simple query over a
// libpq connection of its own, in a read-only transaction that is rolled back.
QString planoPostgreSQL(const TParametrosConexao& p, const QString& sql) {
    TConexaoPg conexao = conectaPostgreSQL(p);
    // Runs one command; any status other than rows or command-ok raises ErroBanco with the
    // result's SQLSTATE, and the result is freed on every path.
    const auto executa = [&conexao](const QByteArray& comando) {
        std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(conexao.get(), comando.constData()), PQclear);
        const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            throw ErroBanco(QString::fromUtf8(PQerrorMessage(conexao.get())).trimmed(),
                            r ? QString::fromLatin1(PQresultErrorField(r.get(), PG_DIAG_SQLSTATE))
                              : QString());
        QString out;
        // EXPLAIN returns one plan line per row, in the first column; they are joined with line
        // breaks.
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out += QString::fromUtf8(PQgetvalue(r.get(), i, 0)) + QLatin1Char('\n');
        return out;
    };
    // If EXPLAIN raises, ROLLBACK is not sent; closing the connection when conexao leaves scope
    // ends the transaction on the server.
    executa("BEGIN TRANSACTION READ ONLY");
    const QString plano = executa("EXPLAIN " + sql.toUtf8());
    executa("ROLLBACK");
    return plano;
}

// A failure of the database in words: its cause and what to do about it; an empty
// cause when the code is not one the diagnostic tells apart.
struct TCausaBanco {
    QString causa;
    QString acao;
};

// The names of the connection's keys in the product's settings file.
struct TChavesConexao {
    QString arquivo, servidor, porta, banco, usuario, senha;
};

// Key names as section/key, used only in the messages; every product other than tsKAVRO has the
// HOSTNAME set of names.
TChavesConexao chavesConexao(TTipoSoftware tipo) {
    const QString arquivo = TFactoryConexao::ArquivoConfiguracao(tipo);
    if (tipo == tsKAVRO)
        return {arquivo,
                QStringLiteral("CONEXAO/SERVIDOR"),
                QStringLiteral("CONEXAO/PORTA"),
                QStringLiteral("CONEXAO/BANCO"),
                QStringLiteral("CONEXAO/USUARIO"),
                QStringLiteral("CONEXAO/SENHA")};
    return {arquivo,
            QStringLiteral("CONEXAO/HOSTNAME"),
            QStringLiteral("CONEXAO/Porta"),
            QStringLiteral("CONEXAO/DATABASE"),
            QStringLiteral("CONEXAO/USER_NAME"),
            QStringLiteral("CONEXAO/PASSWORD")};
}

// The cause told by the server's code (SQLSTATE for PostgreSQL, the error number for
// Firebird), whatever language its message is in.
TCausaBanco causaDoCodigo(TBanco banco, const QString& codigo, const TParametrosConexao& p,
                          const TChavesConexao& k) {
    // Only a connection kept in Config.ini gets the note that its password is stored scrambled.
    const QString senhaCifrada = k.arquivo == THelperSystem::NOME_INI
                                     ? QStringLiteral(" (cifrada com norvalis-cmd --scramble)")
                                     : QString();
    // Shared by PostgreSQL's 28P01 and Firebird's isc_login, as semPermissao is by 42501 and
    // isc_no_priv, so both engines give the same advice for the same cause.
    const auto senhaRecusada = [&]() {
        return TCausaBanco{
            QStringLiteral("o servidor recusou o usuário %1 ou a senha (código %2)").arg(p.User, codigo),
            QStringLiteral("confira %1 e %2%3 em %4.").arg(k.usuario, k.senha, senhaCifrada, k.arquivo)};
    };
    const auto semPermissao = [&]() {
        return TCausaBanco{
            QStringLiteral("o usuário %1 não tem permissão de leitura (código %2)").arg(p.User, codigo),
            QStringLiteral(
                "peça ao responsável pelo banco permissão de leitura (GRANT SELECT) nas tabelas "
                "e de alteração das marcas de envio para o usuário %1, ou use outro usuário em %2.")
                .arg(p.User, k.usuario)};
    };
    // SQLSTATEs told apart: 28P01 refused password, 28000 login not allowed from this host, 3D000
    // missing database, 42501 missing privilege; any other code gives an empty cause.
    if (banco == bdPostgreSQL) {
        if (codigo == QLatin1String("28P01"))
            return senhaRecusada();
        if (codigo == QLatin1String("28000"))
            return {
                QStringLiteral("o servidor não aceita o usuário %1 desta máquina (código 28000)").arg(p.User),
                QStringLiteral("peça ao responsável pelo banco que libere o acesso deste usuário e desta "
                               "máquina (pg_hba.conf), ou confira %1 em %2.")
                    .arg(k.usuario, k.arquivo)};
        if (codigo == QLatin1String("3D000"))
            return {QStringLiteral("o banco %1 não existe no servidor (código 3D000)").arg(p.DataBase),
                    QStringLiteral("confira o nome do banco em %1 (%2).").arg(k.banco, k.arquivo)};
        if (codigo == QLatin1String("42501"))
            return semPermissao();
        return {};
    }
    if (banco == bdFirebird) {
        // Firebird's code arrives as the decimal text of the error number; text that is not a
        // number gives 0, which matches none of the constants.
        const qint64 numero = codigo.toLongLong();
        if (numero == isc_login)
            return senhaRecusada();
        if (numero == isc_io_error)
            return {QStringLiteral("o arquivo do banco %1 não existe ou não pode ser aberto (código %2)")
                        .arg(p.DataBase, codigo),
                    QStringLiteral("confira o caminho em %1 (%2) e se o usuário do serviço do Firebird pode "
                                   "ler e gravar o arquivo.")
                        .arg(k.banco, k.arquivo)};
        if (numero == isc_network_error)
            return {QStringLiteral("o servidor %1 não respondeu (código %2)").arg(p.Server, codigo),
                    QStringLiteral("confira %1 e %2 em %3 e se o serviço do Firebird está no ar.")
                        .arg(k.servidor, k.porta, k.arquivo)};
        if (numero == isc_no_priv)
            return semPermissao();
        return {};
    }
    return {};
}

// Why the connection that the run opens fails: refused on its port, or the code the
// server gave. Empty when the diagnostic's own connection goes through.
TCausaBanco causaDaConexao(TBanco banco, const TParametrosConexao& p, const TChavesConexao& k) {
    // A server starting with '/' is a local socket path, so only a network server gets the port
    // probe.
    const bool rede = !p.Server.isEmpty() && !p.Server.startsWith(QLatin1Char('/'));
    if (rede && banco != bdOutro) {
        // A port of 0 or one that does not parse falls back to the engine's default, 5432 for
        // PostgreSQL and 3050 for Firebird.
        const int porta = p.Porta.toInt() > 0 ? p.Porta.toInt() : (banco == bdPostgreSQL ? 5432 : 3050);
        QString erro;
        // A 5 s TCP probe comes first, so a port that does not accept connections is reported
        // without trying to log in.
        if (!TcpProbe::connectTo(p.Server, porta, 5000, &erro))
            return {QStringLiteral("o servidor %1 não aceita conexões na porta %2 (conexão recusada)")
                        .arg(p.Server)
                        .arg(porta),
                    QStringLiteral("confira %1 e %2 em %3 e se o servidor do banco está no ar.")
                        .arg(k.servidor, k.porta, k.arquivo)};
    }
    // The diagnostic's own login repeats the failure and yields the server's code; a Firebird
    // attachment that succeeds is detached at once.
    try {
        if (banco == bdPostgreSQL) {
            conectaPostgreSQL(p);
        } else if (banco == bdFirebird) {
            isc_db_handle db = anexaFirebird(p);
            ISC_STATUS_ARRAY ignora{};
            isc_detach_database(ignora, &db);
        }
    } catch (const ErroBanco& e) {
        return causaDoCodigo(banco, e.codigo(), p, k);
    } catch (const std::exception&) {
    }
    return {};
}

// Why a statement of a family fails, asked again on the diagnostic's own connection.
TCausaBanco causaDaConsulta(TBanco banco, const TParametrosConexao& p, const TChavesConexao& k,
                            const QString& sql) {
    // Preparing the statement on a separate connection is enough to get the server's refusal code;
    // the plan itself is dropped.
    try {
        if (banco == bdPostgreSQL)
            planoPostgreSQL(p, sql);
        else if (banco == bdFirebird)
            planoFirebird(p, sql);
    } catch (const ErroBanco& e) {
        return causaDoCodigo(banco, e.codigo(), p, k);
    } catch (const std::exception&) {
    }
    return {};
}

// Identifiers read back from the server's own plan, quoted for the row count.
QString identificador(const QString& nome) {
    // Inner quotes are doubled, so a"b becomes "a""b".
    QString n = nome;
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// Rows of the flag table, on the run's connection. The name is folded to the case each engine
// keeps unquoted names in: lower for PostgreSQL, upper otherwise.
qint64 contaLinhas(const iConexaoPtr& conexao, TBanco banco, const QString& tabela) {
    iDatasetPtr ds = TFactoryDataset::New(conexao);
    if (banco == bdPostgreSQL) {
        // The planner's own estimate; a table never analysed has none and is counted.
        TParams params;
        params.AddString(QStringLiteral("TABELA"), tabela.toLower());
        // The estimate is looked up by lowercase name among plain tables (relkind 'r') visible on
        // the search path, so a table of the same name in another schema is not taken.
        TDataSet& d = ds->Open(QStringLiteral("SELECT CAST(c.reltuples AS BIGINT) AS QTDE FROM pg_class c "
                                              "WHERE c.relname = :TABELA AND c.relkind = 'r' "
                                              "AND pg_table_is_visible(c.oid)"),
                               params)
                          .Dataset();
        if (d.RecordCount() > 0) {
            d.First();
            const qint64 estimado = d.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
            // A negative estimate means none is known, and the rows are then counted; no matching
            // row in pg_class also falls through to the count.
            if (estimado >= 0)
                return estimado;
        }
        TDataSet& c =
            ds->Open(QStringLiteral("SELECT COUNT(*) AS QTDE FROM %1").arg(identificador(tabela.toLower())))
                .Dataset();
        c.First();
        return c.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
    }
    TDataSet& c =
        ds->Open(QStringLiteral("SELECT COUNT(*) AS QTDE FROM %1").arg(identificador(tabela.toUpper())))
            .Dataset();
    c.First();
    return c.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
}

// Whether the plan reads the family's flag table whole.
bool varreTabela(TBanco banco, const QString& plano, const QString& tabela, const QString& apelido) {
    // PostgreSQL names a full read "Seq Scan on <table>"; the name must end there, so a longer
    // table name starting the same way does not match.
    if (banco == bdPostgreSQL) {
        const QRegularExpression re(
            QStringLiteral("Seq Scan on %1(\\s|$)").arg(QRegularExpression::escape(tabela)),
            QRegularExpression::CaseInsensitiveOption);
        return re.match(plano).hasMatch();
    }
    // Firebird writes NATURAL after the table or its alias for a full read, as in PLAN (V
    // NATURAL); the name must open the plan or follow a space, '(' or ','.
    for (const QString& nome : {tabela, apelido}) {
        if (nome.isEmpty())
            continue;
        const QRegularExpression re(
            QStringLiteral("(^|[\\s(,])%1 NATURAL").arg(QRegularExpression::escape(nome)),
            QRegularExpression::CaseInsensitiveOption);
        if (re.match(plano).hasMatch())
            return true;
    }
    return false;
}

// Curl's answer to one request of the cloud checks.
struct TRespostaNuvem {
    CURLcode codigo = CURLE_OK;
    long verificacao = 0; // OpenSSL's verify result, when the handshake failed on the certificate
    QString erro;
    long status = 0;
    QString data; // the Date header
    QByteArray corpo;
};

// Appends whole chunks only while under 64 KB, so the body may pass that by one chunk. Every chunk
// is still acknowledged in full, since returning less makes libcurl abort the transfer.
size_t guardaCorpo(char* dados, size_t tamanho, size_t n, void* destino) {
    auto* r = static_cast<TRespostaNuvem*>(destino);
    if (r->corpo.size() < 65536)
        r->corpo.append(dados, qsizetype(tamanho * n));
    return tamanho * n;
}

// Called once per header line; only Date is kept, the prefix matched in any case, so "Date: Sun,
// 06 Nov 1994 08:49:37 GMT" stores the text after the colon.
size_t guardaCabecalho(char* dados, size_t tamanho, size_t n, void* destino) {
    auto* r = static_cast<TRespostaNuvem*>(destino);
    const QByteArray linha = QByteArray(dados, qsizetype(tamanho * n)).trimmed();
    if (linha.toLower().startsWith("date:"))
        r->data = QString::fromLatin1(linha.mid(5).trimmed());
    return tamanho * n;
}

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (the form servers send), or RFC 2822 with an offset.
QDateTime dataHttp(const QString& texto) {
    QString t = texto.trimmed();
    // The GMT form is parsed with the C locale so that English day and month names are read
    // whatever the machine's language, and the result is marked UTC.
    if (t.endsWith(QLatin1String(" GMT"))) {
        t.chop(4);
        QDateTime d = QLocale::c().toDateTime(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        if (d.isValid())
            return QDateTime(d.date(), d.time(), Qt::UTC);
    }
    // Anything else, or a GMT form that does not parse, goes to the RFC 2822 reader; an invalid
    // result means no date.
    return QDateTime::fromString(texto.trimmed(), Qt::RFC2822Date);
}

// connectOnly: resolve, connect and, for https, the TLS handshake with verification, nothing sent.
TRespostaNuvem pedeNuvem(const QString& url, bool connectOnly) {
    TRespostaNuvem r;
    CURL* curl = curl_easy_init();
    // A handle that cannot be created comes back as CURLE_FAILED_INIT, which the callers treat
    // like any transport failure.
    if (!curl) {
        r.codigo = CURLE_FAILED_INIT;
        r.erro = QStringLiteral("libcurl não iniciou");
        return r;
    }
    char erro[CURL_ERROR_SIZE] = {0};
    const QByteArray endereco = url.toUtf8();
    const QByteArray agente =
        QStringLiteral("Norvalis/%1").arg(THelperSystem::doGetVersaoPrograma()).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, endereco.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro);
    // No signals, so a name-resolution timeout does not rely on SIGALRM in a threaded process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    // Peer and host name are both verified; on failure the CURLcode and the verify result tell
    // TCausaTls the cause.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca = QFile::encodeName(Deployment::certificadosCA());
    if (!ca.isEmpty()) {
        // As the runs do: the extra CA file joins the system store.
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agente.constData());
    // Connect-only stops after the connection, and the handshake for https: no request is sent and
    // nothing is read.
    if (connectOnly) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, guardaCorpo);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, guardaCabecalho);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
    }
    r.codigo = curl_easy_perform(curl);
    // The error buffer's text is preferred over libcurl's generic string, and the certificate
    // verify result is kept for the TLS classification.
    if (r.codigo != CURLE_OK) {
        r.erro = erro[0] ? QString::fromUtf8(erro) : QString::fromUtf8(curl_easy_strerror(r.codigo));
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &r.verificacao);
    } else if (!connectOnly)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

// "Jan  1 00:00:00 2020 GMT", as libcurl writes a certificate's dates.
QDateTime dataCertificado(const QString& texto) {
    // simplified collapses the double space of a single-digit day, so "Jan  1 00:00:00 2020 GMT"
    // becomes "Jan 1 ...", which "MMM d" reads.
    QString t = texto.simplified();
    if (!t.endsWith(QLatin1String(" GMT")))
        return {};
    t.chop(4);
    const QDateTime d = QLocale::c().toDateTime(t, QStringLiteral("MMM d HH:mm:ss yyyy"));
    return d.isValid() ? QDateTime(d.date(), d.time(), Qt::UTC) : QDateTime();
}

// What tells a wrong clock from a certificate out of its validity: the service's
// Date header and the certificate's dates, read on a connection that does not
// verify the peer. It carries no credential, no path and no body (a HEAD of "/"),
// so nothing of the shop reaches a peer that was not verified.
TCausaTls::TEvidencia evidenciaTls(const QUrl& url) {
    TCausaTls::TEvidencia e;
    e.host = url.host();
    CURL* curl = curl_easy_init();
    // With no libcurl handle only the host and local time are returned, and both certificate dates
    // stay invalid.
    if (!curl) {
        e.agora = QDateTime::currentDateTime();
        return e;
    }
    // Only scheme, host and port are kept, so the configured path, query and any user or password
    // in the address are not sent.
    QUrl raiz;
    raiz.setScheme(url.scheme());
    raiz.setHost(url.host());
    raiz.setPort(url.port());
    raiz.setPath(QStringLiteral("/"));
    const QByteArray endereco = raiz.toEncoded();
    TRespostaNuvem r;
    curl_easy_setopt(curl, CURLOPT_URL, endereco.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    // Verification is off so that an expired or not-yet-valid certificate still yields its dates;
    // CERTINFO asks libcurl for them and NOBODY makes the request a HEAD.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, guardaCabecalho);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
    // The outcome is not checked: whatever arrived, a Date header or certificate dates, is read
    // below, and anything missing stays invalid.
    curl_easy_perform(curl);
    // The local time is taken right after the request so that it compares with the service's Date.
    e.agora = QDateTime::currentDateTime();
    e.dataServico = dataHttp(r.data);
    curl_certinfo* certificados = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &certificados) == CURLE_OK && certificados &&
        certificados->num_of_certs > 0) {
        // The first is the service's own.
        for (curl_slist* item = certificados->certinfo[0]; item; item = item->next) {
            const QString linha = QString::fromLatin1(item->data);
            // Lines are "Name:value"; the prefix, 11 or 12 characters, is cut before the date is
            // parsed.
            if (linha.startsWith(QLatin1String("Start date:")))
                e.inicio = dataCertificado(linha.mid(11));
            else if (linha.startsWith(QLatin1String("Expire date:")))
                e.fim = dataCertificado(linha.mid(12));
        }
    }
    curl_easy_cleanup(curl);
    return e;
}

} // namespace

// The level has a fixed width ("OK   " padded to five) so the lines align. Finding and action are
// each flattened to one line, giving e.g. "FALHA Nuvem: ... Ação: ...".
QString TLinhaDiagnostico::texto() const {
    QString nivelTexto;
    switch (nivel) {
    case TNivel::OK:
        nivelTexto = QStringLiteral("OK   ");
        break;
    case TNivel::AVISO:
        nivelTexto = QStringLiteral("AVISO");
        break;
    case TNivel::FALHA:
        nivelTexto = QStringLiteral("FALHA");
        break;
    }
    QString out = nivelTexto + QLatin1Char(' ') + nome + QStringLiteral(": ") + umaLinha(achado);
    if (!acao.isEmpty())
        out += QStringLiteral(" Ação: ") + umaLinha(acao);
    return out;
}

// One entry per pending-count query of the product for this engine. Each step's table name is
// folded as contaLinhas folds it, and the suggested index and batch statement come from the step's
// commands in the same dialect.
QList<TFamiliaDiagnostico> familiasDiagnostico(const TDescritorProduto& AProduto, TBanco ABanco) {
    QList<TFamiliaDiagnostico> out;
    const TDialetoSQL dialeto(ABanco);
    for (const TConsultaPendencia& c : TStatusPendencias::consultas(AProduto, ABanco)) {
        const TPasso& passo = *c.passo;
        const TComandosPasso comandos(passo, dialeto);
        TFamiliaDiagnostico f;
        f.consulta = c;
        f.familia = passo.familia->nome;
        f.chaveSync = passo.chaveSync;
        f.sqlPendentes = c.sql;
        f.tabela = dialeto.postgreSQL() ? passo.tabela.toLower() : passo.tabela.toUpper();
        f.apelido = passo.apelido;
        f.indice = comandos.indiceSugerido();
        f.sqlLote = comandos.lote();
        // What the mapping reads for the batch's records, bound to no record.
        for (const QString& detalhe : passo.sqlDetalhes)
            f.sqlDetalhes << detalhe.arg(QStringLiteral(":VENDA"));
        out << f;
    }
    return out;
}

// Shared by the checks of one executa call: each fills what later ones need, and executa releases
// the connection at the end.
struct TDiagnostico::TEstado {
    const TDescritorProduto* produto = nullptr;
    bool produtoValido = false;
    bool configuracaoLida = false; // Config.ini is there and readable: the cloud's address comes from it
    QString semBanco;              // why the database was not read, when it was not
    TParametrosConexao parametros;
    TBanco banco = bdOutro;
    iConexaoPtr conexao;
    bool nuvemRespondeu = false; // the last-sale address answered 2xx or 404
};

// fEstado is allocated here and deleted by the destructor.
TDiagnostico::TDiagnostico(std::function<void(const TLinhaDiagnostico&)> AEscreve)
    : fEscreve(std::move(AEscreve)), fEstado(new TEstado) {}

TDiagnostico::~TDiagnostico() {
    delete fEstado;
}

// Any FALHA line marks the whole diagnostic as failed; AVISO and OK lines do not.
void TDiagnostico::registra(TNivel ANivel, const QString& ANome, const QString& AAchado,
                            const QString& AAcao) {
    if (ANivel == TNivel::FALHA)
        fFalhou = true;
    // An address with a password in it (NUVEM/URL_BASE) is shown without it, whichever check names it.
    if (fEscreve)
        fEscreve(TLinhaDiagnostico{ANivel, ANome, TextoLog::semCredenciais(AAchado),
                                   TextoLog::semCredenciais(AAcao)});
}

// Returns false once any FALHA was written, whether by a check's own finding or by protege.
bool TDiagnostico::executa() {
    fFalhou = false;
    // Whatever the settings hold, the diagnostic ends with its lines: a check that
    // stops on something unforeseen is one FALHA, and the next checks still run.
    const auto protege = [this](const QString& nome, const std::function<void()>& verificacao) {
        try {
            verificacao();
        } catch (const std::exception& e) {
            registra(TNivel::FALHA, nome, QStringLiteral("a verificação parou: %1").arg(errorText(e)),
                     QStringLiteral("corrija o que a mensagem aponta e rode o diagnóstico de novo."));
        } catch (...) {
            registra(TNivel::FALHA, nome, QStringLiteral("a verificação parou com um erro desconhecido"),
                     QStringLiteral("rode o diagnóstico de novo e avise o suporte se continuar."));
        }
    };
    // Database and families need the product and parameters that verificaConfiguracao fills;
    // without them the database is one AVISO and the families are not listed.
    bool configuracao = false;
    protege(QStringLiteral("Configuração"), [&]() { configuracao = verificaConfiguracao(); });
    if (configuracao) {
        protege(QStringLiteral("Banco de dados"), [&]() { verificaBanco(); });
        protege(QStringLiteral("Famílias"), [&]() { verificaFamilias(); });
    } else {
        // semBanco set here is the reason the family, CNPJ and sales checks give for not running.
        fEstado->semBanco = QStringLiteral("a configuração acima falhou");
        registra(TNivel::AVISO, QStringLiteral("Banco de dados"),
                 QStringLiteral("não verificado: %1").arg(fEstado->semBanco));
    }
    // The cloud is checked in any case; it needs only Config.ini and the state flags.
    protege(QStringLiteral("Nuvem"), [&]() { verificaNuvem(); });
    if (!fSomenteConexao) {
        protege(QStringLiteral("Vendas na nuvem"), [&]() { verificaConferencia(); });
        protege(QStringLiteral("Última sincronização"), [&]() { verificaUltimaExecucao(); });
        protege(QStringLiteral("Monitor"), [&]() { verificaMonitor(); });
    }
    // The connection is released at the end so that it does not outlive the diagnostic.
    fEstado->conexao.reset();
    return !fFalhou;
}

bool TDiagnostico::verificaConfiguracao() {
    // Shown with native separators; the raw path is what is tested.
    const QString pasta = QDir::toNativeSeparators(QDir::cleanPath(THelperSystem::settingsDir()));
    const QFileInfo infoPasta(THelperSystem::settingsDir());
    if (!infoPasta.isDir() || !infoPasta.isReadable()) {
        registra(TNivel::FALHA, QStringLiteral("Pasta de configuração"),
                 QStringLiteral("%1 não existe ou não pode ser lida").arg(pasta),
                 QStringLiteral("informe a pasta certa com --config-dir ou NORVALIS_CONFIG_DIR."));
        return false;
    }
    registra(TNivel::OK, QStringLiteral("Pasta de configuração"), pasta);

    // What a settings file that is there cannot be read for (a device, a pipe, too large), in words.
    const auto naoLido = [](const QString& caminho) {
        const TArquivoRegular::TLeitura lido = TArquivoRegular::le(caminho);
        return lido.existe && !lido.problema.isEmpty()
                   ? QStringLiteral("%1 não pode ser lido: %2")
                         .arg(QDir::toNativeSeparators(caminho), lido.problema)
                   : QStringLiteral("%1 não existe ou não pode ser lido")
                         .arg(QDir::toNativeSeparators(caminho));
    };
    // Examples folder of the installation, or the usual documentation path when none is known.
    QString exemplos = THelperSystem::pastaExemplos();
    if (exemplos.isEmpty())
        exemplos = QStringLiteral("/usr/share/doc/norvalis/examples");
    const QString config = THelperSystem::settingsPath(QString());
    const QFileInfo infoConfig(config);
    const TArquivoRegular::TLeitura lidoConfig = TArquivoRegular::le(config);
    // Three causes get three actions: no file means copying the examples; a file that is there but
    // unreadable means replacing it; anything else means running as the service's user.
    if (!infoConfig.isFile() || !infoConfig.isReadable() || !lidoConfig.problema.isEmpty()) {
        QString acao;
        if (!infoConfig.exists())
            acao =
                QStringLiteral("copie os exemplos comentados de %1 (Config.ini e String_Conexao.ini) para %2 "
                               "e ajuste-os, ou crie-os pela tela de configurações.")
                    .arg(exemplos, pasta);
        else if (lidoConfig.existe && !lidoConfig.problema.isEmpty())
            acao =
                QStringLiteral("troque-o por um arquivo comum (há exemplos comentados em %1).").arg(exemplos);
        else
            acao = QStringLiteral("rode o comando como o usuário do serviço (sudo -u norvalis norvalis-cmd "
                                  "--config-dir %1 --diagnostico); não afrouxe as permissões do arquivo, que "
                                  "guarda a senha do banco.")
                       .arg(pasta);
        registra(TNivel::FALHA, QStringLiteral("Config.ini"), naoLido(config), acao);
        return false;
    }
    // From here on the cloud check can read its address, even if a later step of this check fails.
    fEstado->configuracaoLida = true;
    registra(TNivel::OK, QStringLiteral("Config.ini"), QDir::toNativeSeparators(config));

    // Null for a TIPO_SOFTWARE value that names no product.
    fEstado->produto = Produtos::configurado();
    if (!fEstado->produto) {
        registra(TNivel::FALHA, QStringLiteral("Produto"),
                 QStringLiteral("%1 %2 desconhecido")
                     .arg(Config::nome(Config::TipoSoftware))
                     .arg(Config::inteiro(Config::TipoSoftware)),
                 QStringLiteral("use 0 (KAVRO), 1 (MIRDANE) ou 2 (TEZLO) em %1.")
                     .arg(Config::caminho(Config::TipoSoftware)));
        return false;
    }
    // produtoValido lets verificaNuvem read the CNPJ from the database.
    fEstado->produtoValido = true;
    registra(TNivel::OK, QStringLiteral("Produto"), fEstado->produto->nome);

    const QString arquivoConexao = TFactoryConexao::ArquivoConfiguracao(fEstado->produto->tipo);
    // Compared with Config.ini's file name: a product whose connection lives in Config.ini needs
    // no second file.
    if (arquivoConexao != THelperSystem::settingsPath(QString()).section(QLatin1Char('/'), -1)) {
        const QFileInfo info(THelperSystem::settingsPath(arquivoConexao));
        if (!info.isFile() || !info.isReadable() ||
            !TArquivoRegular::le(info.filePath()).problema.isEmpty()) {
            registra(TNivel::FALHA, arquivoConexao, naoLido(info.filePath()),
                     QStringLiteral("crie o arquivo com a seção CONEXAO do banco do %1.")
                         .arg(fEstado->produto->nome));
            return false;
        }
        registra(TNivel::OK, arquivoConexao, QDir::toNativeSeparators(info.filePath()));
    }

    // An ENGINE_CONEXAO value the factory refuses raises here and is one FALHA naming the key.
    TTipoEngineConexao camada = teFiredac;
    try {
        camada = TFactoryConexao::EngineConexao();
    } catch (const std::exception& e) {
        registra(TNivel::FALHA, QStringLiteral("Camada de acesso"), errorText(e),
                 QStringLiteral("use 0 ou 1 em %1, ou apague a chave.")
                     .arg(Config::caminho(Config::EngineConexao)));
        return false;
    }
    const TChavesConexao chaves = chavesConexao(fEstado->produto->tipo);
    try {
        fEstado->parametros = TFactoryConexao::LerConfiguracao(fEstado->produto->tipo, camada);
    } catch (const std::exception& e) {
        // A password stored in plain text: the one setting the reading itself refuses.
        const bool senha = fEstado->produto->tipo == tsKAVRO;
        registra(
            TNivel::FALHA, senha ? QStringLiteral("Senha do banco") : arquivoConexao, errorText(e),
            senha
                ? QStringLiteral("cifre a senha com norvalis-cmd --scramble (echo 'senha' | norvalis-cmd "
                                 "--scramble) e grave o resultado em %1 de %2.")
                      .arg(chaves.senha, chaves.arquivo)
                : QStringLiteral("corrija %1 (há exemplos comentados em %2).").arg(arquivoConexao, exemplos));
        return false;
    }
    // An empty database name stops here, before any connection is tried.
    if (fEstado->parametros.DataBase.trimmed().isEmpty()) {
        registra(
            TNivel::FALHA, QStringLiteral("Configuração do banco"),
            QStringLiteral("%1 não está informado em %2").arg(chaves.banco, chaves.arquivo),
            QStringLiteral("informe o banco (o nome no servidor ou o caminho do arquivo) e o servidor em "
                           "%1; há exemplos comentados em %2.")
                .arg(chaves.arquivo, exemplos));
        return false;
    }
    // The engine follows the driver named in the settings, so a driver of another engine overrides
    // the product's usual one.
    fEstado->banco = tipoBanco(*fEstado->produto, fEstado->parametros.Driver);
    registra(TNivel::OK, QStringLiteral("Camada de acesso"),
             QStringLiteral("%1, driver %2").arg(nomeCamada(camada), fEstado->parametros.Driver));
    return true;
}

void TDiagnostico::verificaBanco() {
    const TParametrosConexao& p = fEstado->parametros;
    // Names the target in every message, e.g. "srv:/data/x.fdb", or only the database when no
    // server is set.
    const QString alvo = (p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':')) + p.DataBase;
    try {
        // The run's own factory opens the connection; only when it fails does the diagnostic probe
        // with a connection of its own for a clearer cause.
        fEstado->conexao = TFactoryConexao::New(fEstado->produto->tipo);
    } catch (const std::exception& e) {
        // Reset so that the family, CNPJ and sales checks see no connection.
        fEstado->conexao.reset();
        fEstado->semBanco = QStringLiteral("o banco de dados não foi lido");
        const TCausaBanco causa = causaDaConexao(fEstado->banco, p, chavesConexao(fEstado->produto->tipo));
        // A cause the probe recognised replaces the access layer's message; otherwise the general
        // advice names the connection file.
        if (!causa.causa.isEmpty()) {
            registra(TNivel::FALHA, QStringLiteral("Banco de dados"),
                     QStringLiteral("%1: %2").arg(alvo, causa.causa), causa.acao);
            return;
        }
        registra(TNivel::FALHA, QStringLiteral("Banco de dados"),
                 QStringLiteral("%1: %2").arg(alvo, errorText(e)),
                 QStringLiteral("confira servidor, porta, banco, usuário e senha em %1 e se o servidor do "
                                "banco está no ar.")
                     .arg(TFactoryConexao::ArquivoConfiguracao(fEstado->produto->tipo)));
        return;
    }
    QString sql;
    // bdOutro has no version query: the connection alone is reported, and the user check is
    // skipped.
    switch (fEstado->banco) {
    case bdPostgreSQL:
        sql = QStringLiteral("SELECT current_setting('server_version') AS VERSAO, "
                             "current_setting('server_encoding') AS CARACTERES");
        break;
    case bdFirebird:
        sql =
            QStringLiteral("SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') AS VERSAO, "
                           "COALESCE(TRIM(RDB$CHARACTER_SET_NAME), 'NONE') AS CARACTERES FROM RDB$DATABASE");
        break;
    case bdOutro:
        registra(TNivel::OK, QStringLiteral("Banco de dados"), QStringLiteral("%1: conectado").arg(alvo));
        return;
    }
    try {
        iDatasetPtr ds = TFactoryDataset::New(fEstado->conexao);
        TDataSet& d = ds->Open(sql).Dataset();
        d.First();
        const QString versao = d.FieldByName(QStringLiteral("VERSAO")).AsString().trimmed();
        const QString caracteres = d.FieldByName(QStringLiteral("CARACTERES")).AsString().trimmed();
        registra(TNivel::OK, QStringLiteral("Banco de dados"),
                 QStringLiteral("%1: %2 %3, caracteres %4")
                     .arg(alvo,
                          fEstado->banco == bdPostgreSQL ? QStringLiteral("PostgreSQL")
                                                         : QStringLiteral("Firebird"),
                          versao, caracteres));
    } catch (const std::exception& e) {
        registra(TNivel::FALHA, QStringLiteral("Banco de dados"),
                 QStringLiteral("%1: conectado, mas a consulta da versão falhou: %2").arg(alvo, errorText(e)),
                 QStringLiteral("confira se o usuário do banco pode ler o catálogo."));
        return;
    }
    // Runs only after the version query worked, on the same connection.
    verificaUsuarioBanco();
}

void TDiagnostico::verificaUsuarioBanco() {
    // The monitor only reads the till's tables and sets their sent marks; a login that can
    // do anything on the server turns any fault (or a leaked settings file) into a risk to all of it.
    QString sql;
    // Administrator means rolsuper for PostgreSQL; for Firebird, the user SYSDBA or the RDB$ADMIN
    // role.
    if (fEstado->banco == bdPostgreSQL)
        sql = QStringLiteral("SELECT current_user AS USUARIO, CASE WHEN r.rolsuper THEN 1 ELSE 0 END AS "
                             "ADMINISTRADOR FROM pg_roles r WHERE r.rolname = current_user");
    else if (fEstado->banco == bdFirebird)
        sql =
            QStringLiteral("SELECT TRIM(CURRENT_USER) AS USUARIO, CASE WHEN CURRENT_USER = 'SYSDBA' OR "
                           "CURRENT_ROLE = 'RDB$ADMIN' THEN 1 ELSE 0 END AS ADMINISTRADOR FROM RDB$DATABASE");
    else
        return;
    const QString nome = QStringLiteral("Usuário do banco");
    QString usuario;
    bool administrador = false;
    try {
        iDatasetPtr ds = TFactoryDataset::New(fEstado->conexao);
        TDataSet& d = ds->Open(sql).Dataset();
        // No row, e.g. no pg_roles entry for the user, ends the check without a line.
        if (d.RecordCount() == 0)
            return;
        d.First();
        usuario = d.FieldByName(QStringLiteral("USUARIO")).AsString().trimmed();
        administrador = d.FieldByName(QStringLiteral("ADMINISTRADOR")).Value().toInt() == 1;
    } catch (const std::exception& e) {
        registra(TNivel::AVISO, nome, QStringLiteral("não verificado: %1").arg(errorText(e)));
        return;
    }
    if (!administrador) {
        registra(TNivel::OK, nome, QStringLiteral("%1, sem privilégios de administrador").arg(usuario));
        return;
    }
    const TChavesConexao chaves = chavesConexao(fEstado->produto->tipo);
    registra(TNivel::AVISO, nome,
             fEstado->banco == bdPostgreSQL
                 ? QStringLiteral("%1 é superusuário do PostgreSQL: pode tudo em todos os bancos do servidor")
                       .arg(usuario)
                 : QStringLiteral("%1 administra o Firebird (SYSDBA ou RDB$ADMIN): pode tudo no banco")
                       .arg(usuario),
             QStringLiteral(
                 "crie um usuário só para o Norvalis, com leitura das tabelas e alteração das marcas de "
                 "envio (os comandos GRANT estão no README, na seção de permissões do banco), e "
                 "informe-o em %1 e %2 de %3.")
                 .arg(chaves.usuario, chaves.senha, chaves.arquivo));
}

void TDiagnostico::verificaFamilias() {
    // Without a connection, semBanco gives the reason set by the earlier checks.
    if (!fEstado->conexao) {
        registra(TNivel::AVISO, QStringLiteral("Famílias"),
                 QStringLiteral("não verificadas: %1").arg(fEstado->semBanco));
        return;
    }
    const TChavesConexao chaves = chavesConexao(fEstado->produto->tipo);
    // A statement the server refuses for want of a grant is not a missing table.
    const auto causa = [&](const TFamiliaDiagnostico& f) {
        return causaDaConsulta(fEstado->banco, fEstado->parametros, chaves, f.sqlPendentes);
    };
    // One moment for every family, so the ages in one diagnostic are measured from the same time.
    const QDateTime agora = QDateTime::currentDateTime();
    // Every SYNC_ key lives in the monitor's section.
    const QString secaoSync = Config::secao(Config::SyncEstoque);
    // With an unknown engine, the product's own engine picks the families' SQL.
    for (const TFamiliaDiagnostico& f : familiasDiagnostico(
             *fEstado->produto, fEstado->banco == bdOutro ? fEstado->produto->banco : fEstado->banco)) {
        const TConsultaPendencia& consulta = f.consulta;
        // A family switched off, or one the product does not send, gets an OK line and no queries.
        if (!TStatusPendencias::habilitada(consulta)) {
            registra(TNivel::OK, QStringLiteral("Família %1").arg(f.familia),
                     f.chaveSync.isEmpty() ? QStringLiteral("não é enviada por esta integração")
                                           : QStringLiteral("não é enviada (%1 desligado)").arg(f.chaveSync));
            continue;
        }
        // The batch query with no rows asked for: a missing table or column fails here.
        if (!f.sqlLote.isEmpty()) {
            try {
                TParams params;
                // LIMITE 0 asks for no rows and the detail queries bind VENDA to null, so each
                // statement meets the schema without reading records.
                params.AddInteger(QStringLiteral("LIMITE"), 0);
                TFactoryDataset::New(fEstado->conexao)->Open(f.sqlLote, params);
                TParams nenhuma;
                nenhuma.Add(QStringLiteral("VENDA"), QVariant());
                for (const QString& detalhe : f.sqlDetalhes)
                    TFactoryDataset::New(fEstado->conexao)->Open(detalhe, nenhuma);
                registra(TNivel::OK, QStringLiteral("Lote (%1)").arg(f.familia),
                         QStringLiteral("a consulta do lote roda"));
            } catch (const std::exception& e) {
                // A permission or login code from the server replaces the general advice about a
                // missing table or column.
                const TCausaBanco c = causa(f);
                if (!c.causa.isEmpty()) {
                    registra(TNivel::FALHA, QStringLiteral("Lote (%1)").arg(f.familia),
                             QStringLiteral("a consulta do lote falhou: %1").arg(c.causa), c.acao);
                    continue;
                }
                registra(TNivel::FALHA, QStringLiteral("Lote (%1)").arg(f.familia),
                         QStringLiteral("a consulta do lote falhou: %1").arg(errorText(e)),
                         QStringLiteral("o banco não tem a tabela ou a coluna que a família lê: atualize o "
                                        "banco do %1 ou desligue %2 em %3.")
                             .arg(fEstado->produto->nome, f.chaveSync, secaoSync));
                // A failed batch query skips this family's pending count and index check.
                continue;
            }
        }
        try {
            // The same count the pending status runs, on the run's connection.
            const TPendencia p = TStatusPendencias::consultaFamilia(consulta, fEstado->conexao);
            QString achado = QStringLiteral("%1 pendente(s)").arg(p.pendentes);
            // The oldest record is shown only when something is pending and its time is known; its
            // age is added when idade gives text.
            if (p.pendentes > 0 && p.maisAntigo.isValid()) {
                const QString idade = TStatusPendencias::idade(p.maisAntigo, agora);
                achado += QStringLiteral(", mais antigo de %1%2")
                              .arg(EstadoSync::formataMomento(p.maisAntigo),
                                   idade.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(idade));
            }
            registra(TNivel::OK, QStringLiteral("Pendentes (%1)").arg(f.familia), achado);
        } catch (const std::exception& e) {
            const TCausaBanco c = causa(f);
            if (!c.causa.isEmpty()) {
                registra(TNivel::FALHA, QStringLiteral("Pendentes (%1)").arg(f.familia), c.causa, c.acao);
                continue;
            }
            registra(TNivel::FALHA, QStringLiteral("Pendentes (%1)").arg(f.familia), errorText(e),
                     QStringLiteral("o banco não tem a tabela ou a coluna que a família lê: atualize o banco "
                                    "do %1 ou desligue %2 em %3.")
                         .arg(fEstado->produto->nome, f.chaveSync, secaoSync));
            continue;
        }
        // No table to look at, or an engine with no plan reader: the index check is skipped.
        if (f.tabela.isEmpty() || fEstado->banco == bdOutro)
            continue;
        try {
            // Read on separate connections of the diagnostic's own; the statement is only prepared
            // or explained, never run.
            QString plano;
            if (fEstado->banco == bdPostgreSQL) {
                plano = planoPostgreSQL(fEstado->parametros, f.sqlPendentes);
            } else {
                plano = planoFirebird(fEstado->parametros, f.sqlPendentes);
            }
            if (!varreTabela(fEstado->banco, plano, f.tabela, f.apelido)) {
                registra(TNivel::OK, QStringLiteral("Índice (%1)").arg(f.familia),
                         QStringLiteral("a contagem de pendentes não lê a tabela %1 inteira").arg(f.tabela));
                continue;
            }
            const qint64 linhas = contaLinhas(fEstado->conexao, fEstado->banco, f.tabela);
            // A full read of a table of up to LINHAS_VARREDURA rows is OK. Only a larger table is
            // an AVISO, with the plan cut to 200 characters and the suggested index.
            if (linhas <= LINHAS_VARREDURA) {
                registra(TNivel::OK, QStringLiteral("Índice (%1)").arg(f.familia),
                         QStringLiteral("a contagem de pendentes lê a tabela %1 inteira, que é pequena (%2 "
                                        "registros)")
                             .arg(f.tabela)
                             .arg(linhas));
                continue;
            }
            registra(
                TNivel::AVISO, QStringLiteral("Índice (%1)").arg(f.familia),
                QStringLiteral("a consulta de pendentes lê a tabela %1 inteira (%2 registros; plano: %3)")
                    .arg(f.tabela)
                    .arg(linhas)
                    .arg(umaLinha(plano).left(200)),
                QStringLiteral("peça ao responsável pelo banco que crie o índice (o Norvalis nunca o "
                               "cria): %1")
                    .arg(f.indice));
        } catch (const std::exception& e) {
            // A plan that cannot be read is an AVISO, not a FALHA, since the count itself already
            // worked.
            registra(
                TNivel::AVISO, QStringLiteral("Índice (%1)").arg(f.familia),
                QStringLiteral("o plano da consulta de pendentes não pôde ser lido: %1").arg(errorText(e)),
                QStringLiteral("confira se o usuário do banco pode ler o catálogo."));
        }
    }
}

void TDiagnostico::verificaNuvem() {
    if (!fEstado->configuracaoLida) {
        registra(TNivel::AVISO, QStringLiteral("Nuvem"),
                 QStringLiteral("não verificada: o endereço vem de Config.ini, que não foi lido"));
        return;
    }
    const QString base = Deployment::urlBase();
    const QString campoUrl = Config::caminho(Config::UrlBase);
    const QUrl url(base);
    const QString host = url.host();
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!url.isValid() || host.isEmpty() ||
        (!https && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)) {
        registra(TNivel::FALHA, QStringLiteral("Endereço da nuvem"),
                 QStringLiteral("%1 \"%2\" não é um endereço http ou https").arg(campoUrl, base),
                 QStringLiteral("corrija %1 em Config.ini.").arg(campoUrl));
        return;
    }
    // The address's own port, or the scheme's default, 443 or 80.
    const int porta = url.port(https ? 443 : 80);

    // Name resolution.
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    addrinfo* resultado = nullptr;
    // An internationalised host name is resolved in its ACE form; an empty ACE result falls back
    // to the UTF-8 name.
    const QByteArray nome = QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
    const int erro = ::getaddrinfo(nome.constData(), nullptr, &dica, &resultado);
    if (erro != 0) {
        registra(TNivel::FALHA, QStringLiteral("Resolução de nome"),
                 QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(erro))),
                 QStringLiteral("confira o DNS da máquina (/etc/resolv.conf) e o nome em %1.").arg(campoUrl));
        return;
    }
    QStringList enderecos;
    // Each IPv4 or IPv6 address appears once, in the resolver's order.
    for (addrinfo* a = resultado; a; a = a->ai_next) {
        char texto[INET6_ADDRSTRLEN] = {0};
        const void* origem =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (::inet_ntop(a->ai_family, origem, texto, sizeof texto) &&
            !enderecos.contains(QString::fromLatin1(texto)))
            enderecos << QString::fromLatin1(texto);
    }
    ::freeaddrinfo(resultado);
    registra(TNivel::OK, QStringLiteral("Resolução de nome"),
             QStringLiteral("%1 -> %2").arg(host, enderecos.join(QStringLiteral(", "))));

    // TCP.
    QString erroTcp;
    // Each step returns at its first failure, so a later step never reports something an earlier
    // one explains.
    if (!TcpProbe::connectTo(host, porta, 15000, &erroTcp)) {
        registra(
            TNivel::FALHA, QStringLiteral("Conexão TCP"),
            QStringLiteral("%1:%2: %3").arg(host).arg(porta).arg(erroTcp),
            QStringLiteral("o serviço não aceita conexões: confira se ele está no ar, o firewall e o proxy "
                           "da rede da loja."));
        return;
    }
    registra(TNivel::OK, QStringLiteral("Conexão TCP"),
             QStringLiteral("%1:%2 aceita conexões").arg(host).arg(porta));

    // TLS, with verification against the system store and the configured CA file.
    const QString ca = Deployment::certificadosCA();
    const QString origemCa = ca.isEmpty() ? QStringLiteral("certificados do sistema")
                                          : QStringLiteral("certificados do sistema e %1").arg(ca);
    if (https) {
        // Handshake only, on the base address with a trailing '/'; nothing is requested.
        const TRespostaNuvem tls = pedeNuvem(base + QLatin1Char('/'), true);
        if (tls.codigo != CURLE_OK) {
            const TCausaTls::TTipo tipo = TCausaTls::classifica(tls.codigo, tls.verificacao, tls.erro);
            if (tipo != TCausaTls::TTipo::Nenhum) {
                // Only an expired or not-yet-valid certificate needs the dates, which evidenciaTls
                // reads on an unverified connection; other causes get only the time and host.
                const bool datas =
                    tipo == TCausaTls::TTipo::Vencido || tipo == TCausaTls::TTipo::AindaNaoValido;
                TCausaTls::TEvidencia evidencia;
                if (datas) {
                    evidencia = evidenciaTls(url);
                } else {
                    evidencia.agora = QDateTime::currentDateTime();
                    evidencia.host = host;
                }
                const TCausaTls causa = TCausaTls::descreve(tipo, evidencia);
                // A wrong clock is the clock's line; the certificate is not to blame.
                registra(TNivel::FALHA,
                         causa.relogioErrado ? QStringLiteral("Relógio") : QStringLiteral("TLS"),
                         causa.causa + QStringLiteral(" (%1: %2)").arg(origemCa, tls.erro), causa.acao);
                return;
            }
            // A TLS failure the classification does not recognise gets the general advice about
            // clock, name and CA file.
            registra(TNivel::FALHA, QStringLiteral("TLS"),
                     QStringLiteral("o certificado do serviço não foi verificado (%1): %2")
                         .arg(origemCa, tls.erro),
                     QStringLiteral("confira o relógio da máquina, o nome em %1 e o arquivo de "
                                    "autoridades em %2.")
                         .arg(campoUrl, Config::caminho(Config::CertificadosCa)));
            return;
        }
        registra(TNivel::OK, QStringLiteral("TLS"),
                 QStringLiteral("certificado verificado (%1)").arg(origemCa));
    } else {
        // Plain http still goes on to the HTTP and clock checks, after an AVISO about the lack of
        // encryption.
        registra(TNivel::AVISO, QStringLiteral("TLS"),
                 QStringLiteral("o endereço %1 usa http: os dados viajam sem criptografia").arg(base),
                 QStringLiteral("use um endereço https em %1.").arg(campoUrl));
    }

    // An HTTP request to the last-sale address.
    QString cnpj = Config::texto(Config::Cnpj);
    // Punctuation is stripped, so "12.345.678/0001-90" gives "12345678000190".
    cnpj.remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z]")));
    // Why the CNPJ is not known, when it is not: a 404 then says nothing about it.
    QString semCnpj;
    // The CNPJ is read from the database only with a known product and an open connection;
    // otherwise semCnpj records why it was not.
    if (cnpj.isEmpty() && !(fEstado->produtoValido && fEstado->conexao))
        semCnpj =
            fEstado->semBanco.isEmpty() ? QStringLiteral("o banco de dados não foi lido") : fEstado->semBanco;
    if (cnpj.isEmpty() && semCnpj.isEmpty()) {
        try {
            // The adapter reads the CNPJ from the shop's database; a failure becomes the reason
            // instead.
            iExportacaoPtr adapter = fEstado->produto->cria();
            if (adapter)
                cnpj = adapter->doRetornaCNPJ();
        } catch (const std::exception& e) {
            semCnpj = QStringLiteral("o CNPJ não pôde ser lido do banco (%1)").arg(errorText(e));
        }
    }
    // With no CNPJ found, semCnpj always holds a reason, so a 404 below becomes an OK line about
    // the service, not a warning about the CNPJ.
    if (cnpj.isEmpty()) {
        if (semCnpj.isEmpty())
            semCnpj = QStringLiteral("o banco não informa o CNPJ da empresa");
        cnpj = QStringLiteral("00000000000000");
    }
    const QString enderecoVenda = URL_ULTIMA_VENDA(cnpj);
    const TRespostaNuvem http = pedeNuvem(enderecoVenda, false);
    if (http.codigo != CURLE_OK) {
        registra(TNivel::FALHA, QStringLiteral("Serviço na nuvem"),
                 QStringLiteral("GET %1: %2").arg(enderecoVenda, http.erro),
                 QStringLiteral("o serviço não respondeu: confira se ele está no ar e o proxy da rede."));
        return;
    }
    const QString resposta = QStringLiteral("GET %1 respondeu %2").arg(enderecoVenda).arg(http.status);
    // 2xx and 404 both show that the service answers; either lets the sales comparison run.
    fEstado->nuvemRespondeu = (http.status >= 200 && http.status < 300) || http.status == 404;
    // Levels: 2xx OK; 404 OK when the CNPJ is unknown, AVISO otherwise; 401, 403 and 5xx FALHA;
    // anything else, e.g. 301, AVISO.
    if (http.status >= 200 && http.status < 300)
        registra(TNivel::OK, QStringLiteral("Serviço na nuvem"), resposta);
    else if (http.status == 404 && !semCnpj.isEmpty())
        registra(TNivel::OK, QStringLiteral("Serviço na nuvem"),
                 resposta + QStringLiteral(" (o serviço responde); CNPJ não verificado: %1").arg(semCnpj));
    else if (http.status == 404)
        registra(TNivel::AVISO, QStringLiteral("Serviço na nuvem"),
                 resposta + QStringLiteral(": nenhuma venda registrada para o CNPJ %1").arg(cnpj),
                 QStringLiteral("se as sincronizações já enviaram vendas, confira o CNPJ (%1 "
                                "ou o cadastro da empresa no banco).")
                     .arg(Config::caminho(Config::Cnpj)));
    else if (http.status == 401 || http.status == 403 || http.status >= 500)
        registra(TNivel::FALHA, QStringLiteral("Serviço na nuvem"), resposta,
                 http.status >= 500
                     ? QStringLiteral("o serviço está com erro: tente mais tarde e avise o suporte da "
                                      "nuvem se continuar.")
                     : QStringLiteral("o serviço recusou o acesso: confira o CNPJ e o cadastro da loja "
                                      "na nuvem."));
    else
        registra(TNivel::AVISO, QStringLiteral("Serviço na nuvem"), resposta,
                 QStringLiteral("resposta inesperada: confira %1.").arg(campoUrl));

    // The clock against the service's Date header.
    const QDateTime dataServico = dataHttp(http.data);
    // Reached only after a completed request, so this is a response without a Date header, not a
    // failed one.
    if (!dataServico.isValid()) {
        registra(TNivel::AVISO, QStringLiteral("Relógio"),
                 QStringLiteral("o serviço não informou a hora (cabeçalho Date ausente)"),
                 QStringLiteral("confira o relógio da máquina por outro meio (timedatectl)."));
        return;
    }
    // Positive when this machine is ahead: service 12:00:00 and local 12:00:45 UTC give 45 s
    // ahead; more than DIFERENCA_RELOGIO seconds either way is an AVISO.
    const qint64 diferenca = dataServico.secsTo(QDateTime::currentDateTimeUtc());
    const QString achado = diferenca >= 0
                               ? QStringLiteral("%1 s adiantado em relação ao serviço").arg(diferenca)
                               : QStringLiteral("%1 s atrasado em relação ao serviço").arg(-diferenca);
    if (qAbs(diferenca) > DIFERENCA_RELOGIO)
        registra(TNivel::AVISO, QStringLiteral("Relógio"), achado,
                 QStringLiteral("acerte o relógio da máquina (timedatectl set-ntp true)."));
    else
        registra(TNivel::OK, QStringLiteral("Relógio"), achado);
}

// Each unmet condition is its own line: no product, no sale steps, sales switched off, no
// database, or a cloud that did not answer above.
void TDiagnostico::verificaConferencia() {
    const QString nome = QStringLiteral("Vendas na nuvem");
    if (!fEstado->produto) {
        registra(TNivel::AVISO, nome, QStringLiteral("não verificado: a configuração acima falhou"));
        return;
    }
    const QList<const TPasso*> passos = TConferencia::passosVendas(*fEstado->produto);
    if (passos.isEmpty()) {
        registra(TNivel::OK, nome,
                 QStringLiteral("não conferidas: o %1 não envia vendas").arg(fEstado->produto->nome));
        return;
    }
    if (!TConferencia::vendasLigadas(*fEstado->produto)) {
        registra(TNivel::OK, nome,
                 QStringLiteral("não conferidas: o envio de vendas está desligado (%1)")
                     .arg(passos.first()->chaveSync));
        return;
    }
    if (!fEstado->conexao) {
        registra(TNivel::AVISO, nome,
                 QStringLiteral("não verificado: %1")
                     .arg(fEstado->semBanco.isEmpty() ? QStringLiteral("o banco de dados não foi lido")
                                                      : fEstado->semBanco));
        return;
    }
    // nuvemRespondeu is set only by verificaNuvem, so a cloud that failed there is not asked a
    // second time.
    if (!fEstado->nuvemRespondeu) {
        registra(TNivel::AVISO, nome, QStringLiteral("não verificado: a verificação da nuvem acima falhou"));
        return;
    }
    const TConferencia c = TConferencia::executa();
    // Any failure of the comparison is an AVISO pointing at the full comparison command.
    if (!c.erro.isEmpty()) {
        registra(TNivel::AVISO, nome, QStringLiteral("não verificado: %1").arg(c.erro),
                 QStringLiteral("rode norvalis-cmd --conferir para ver a conferência inteira."));
        return;
    }
    if (c.faltando.isEmpty()) {
        registra(TNivel::OK, nome,
                 c.ultima.isEmpty()
                     ? QStringLiteral("a nuvem não tem vendas, e nenhuma está marcada como enviada")
                     : QStringLiteral("nenhuma venda marcada como enviada depois da venda %1, a última que a "
                                      "nuvem recebeu")
                           .arg(c.ultima));
        return;
    }
    // A run that marks sales between the cloud's answer and the count shows here too: a warning.
    registra(
        TNivel::AVISO, nome, c.resumo(),
        QStringLiteral("para enviá-las de novo (a próxima sincronização as envia): %1").arg(c.comando()));
}

void TDiagnostico::verificaUltimaExecucao() {
    TEstadoSync estado;
    // An unreadable state file is an AVISO; no other check depends on it.
    try {
        estado = EstadoSync::le();
    } catch (const std::exception& e) {
        registra(TNivel::AVISO, QStringLiteral("Última sincronização"),
                 QStringLiteral("%1 não pôde ser lido: %2").arg(EstadoSync::ARQUIVO, errorText(e)),
                 QStringLiteral("confira as permissões da pasta de configuração."));
        return;
    }
    const QDateTime agora = QDateTime::currentDateTime();
    if (!estado.ultimaExecucaoOk.isValid()) {
        registra(TNivel::AVISO, QStringLiteral("Última sincronização"),
                 QStringLiteral("nenhuma sincronização concluída nesta pasta"),
                 QStringLiteral("inicie o monitor ou rode norvalis --sync-once e veja o log."));
        return;
    }
    // A last run recorded after now means the clock went back; its age would be negative, so that
    // is reported instead.
    if (EstadoSync::execucaoOkAFrente(estado, agora)) {
        registra(TNivel::AVISO, QStringLiteral("Última sincronização"),
                 QStringLiteral("registrada em %1, à frente do relógio desta máquina (o relógio voltou)")
                     .arg(EstadoSync::formataMomento(estado.ultimaExecucaoOk)),
                 QStringLiteral("acerte o relógio da máquina (timedatectl set-ntp true); os alertas contam a "
                                "partir do início do monitoramento até a próxima sincronização concluída."));
        return;
    }
    const QString idade = TStatusPendencias::idade(estado.ultimaExecucaoOk, agora);
    const QString achado = QStringLiteral("concluída em %1%2")
                               .arg(EstadoSync::formataMomento(estado.ultimaExecucaoOk),
                                    idade.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(idade));
    const int limite = AlertaSync::leLimites().semExecucaoMin;
    // The limit is in minutes: with semExecucaoMin 30, a run 31 min ago is an AVISO and one
    // exactly 30 min ago is OK.
    if (estado.ultimaExecucaoOk.secsTo(agora) > qint64(limite) * 60)
        registra(TNivel::AVISO, QStringLiteral("Última sincronização"), achado,
                 QStringLiteral("mais de %1 min sem uma sincronização concluída: veja o log do monitor "
                                "(journalctl -u norvalis).")
                     .arg(limite));
    else
        registra(TNivel::OK, QStringLiteral("Última sincronização"), achado);
    // Records the last run left pending because their own data could not be read.
    for (const TRegistroSeparado& r : estado.separados)
        registra(
            TNivel::AVISO, QStringLiteral("Registro separado (%1)").arg(r.nome),
            QStringLiteral("%1: %2").arg(r.chave, r.motivo),
            QStringLiteral("corrija o registro no sistema da loja; ele segue na próxima sincronização."));
}

void TDiagnostico::verificaMonitor() {
    qint64 pid = 0;
    QString mensagem;
    // Ocupada means a monitor holds this folder's lock, with its process id when known; Livre
    // means none does; any other result is a lock that could not be checked, shown with verifica's
    // message.
    switch (TTravaMonitor::verifica(&pid, &mensagem)) {
    case TTravaMonitor::TResultado::Ocupada:
        registra(TNivel::OK, QStringLiteral("Monitor"),
                 pid > 0 ? QStringLiteral("em execução nesta pasta (processo %1)").arg(pid)
                         : QStringLiteral("em execução nesta pasta"));
        break;
    case TTravaMonitor::TResultado::Livre:
        registra(TNivel::AVISO, QStringLiteral("Monitor"),
                 QStringLiteral("nenhum monitor em execução nesta pasta"),
                 QStringLiteral("inicie o serviço (systemctl start norvalis) ou o monitoramento na janela."));
        break;
    default:
        // The service works on its folder read-only; loosening a folder that holds a
        // password is never the answer.
        registra(
            TNivel::FALHA, QStringLiteral("Monitor"), mensagem,
            QStringLiteral("rode o comando como o usuário do serviço (sudo -u norvalis norvalis-cmd "
                           "--config-dir %1 --diagnostico); não afrouxe as permissões da pasta, que guarda "
                           "a senha do banco.")
                .arg(QDir::toNativeSeparators(QDir::cleanPath(THelperSystem::settingsDir()))));
        break;
    }
}
