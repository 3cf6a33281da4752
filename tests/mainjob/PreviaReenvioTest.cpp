// norvalis --previa and norvalis --reenviar as support uses them: the real
// executable on a shop's settings folder, real databases (PostgreSQL for KAVRO,
// an embedded Firebird file for MIRDANE) and the stand-in cloud receiver, which
// keeps every document it received, decoded.
#include "MainJobSupport.h"

#include <QFile>

using namespace mainjob;

namespace {

class PreviaReenvio : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

struct Execucao {
    int codigo = -1;
    QByteArray saida;
    QString erros;
};

Execucao executa(const QString& pasta, const QStringList& argumentos, int ms = 240000) {
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE), QStringList{"--config-dir", pasta} + argumentos);
    Execucao e;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        e.codigo = p.exitCode();
    }
    e.saida = p.readAllStandardOutput();
    e.erros = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// The documents the receiver was sent, in the order they arrived.
QStringList documentosRecebidos() {
    QStringList out;
    for (const QJsonValue& r : receiver().requests())
        if (r.toObject().value("method").toString() == "POST")
            out << r.toObject().value("document").toString();
    return out;
}

const char* const FAMILIAS[] = {"vendas", "canceladas", "estoque", "sat", "nfe", "nfe-compra", "nfce"};

// --- --previa --------------------------------------------------------------------

struct CasoPrevia {
    const char* nome;
    TTipoSoftware produto;
    const char* lote;     // QTDE_LOTE: a batch smaller than what is pending
    const char* encoding; // ENCODING: the preview is the document before Base64
    TTipoEngineConexao camada = teFiredac;
};

void PrintTo(const CasoPrevia& c, std::ostream* os) {
    *os << c.nome;
}

class PreviaDoProduto : public PreviaReenvio, public ::testing::WithParamInterface<CasoPrevia> {};

// Every family's preview, in run order, is byte for byte the sequence of
// documents that the next run sends; the previews themselves send and mark
// nothing (the run finds every record still pending, and the receiver heard
// nothing before it).
TEST_P(PreviaDoProduto, PrintsExactlyTheDocumentsTheNextRunSendsAndMarksNothing) {
    const CasoPrevia& caso = GetParam();
    Instalacao inst(caso.produto,
                    {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    inst.configura("QTDE_LOTE", QString::fromLatin1(caso.lote));
    inst.configura("ENCODING", QString::fromLatin1(caso.encoding));
    inst.config().writeEngine(caso.camada);
    const auto antes = inst.status();
    ASSERT_EQ(antes.codigo, 0) << s(antes.saida);

    QStringList previstos;
    int familiasComDocumento = 0;
    for (const char* familia : FAMILIAS) {
        SCOPED_TRACE(familia);
        const Execucao e = executa(inst.pasta(), {"--previa", familia});
        if (caso.produto == tsKAVRO && std::string(familia) == "canceladas") {
            // KAVRO's cancellations travel with its sales.
            EXPECT_EQ(e.codigo, 2) << s(e.erros);
            EXPECT_TRUE(e.erros.contains("não envia a família canceladas")) << s(e.erros);
            EXPECT_TRUE(e.saida.isEmpty());
            continue;
        }
        ASSERT_EQ(e.codigo, 0) << s(e.erros);
        const QList<QByteArray> linhas = e.saida.split('\n');
        ASSERT_TRUE(e.saida.isEmpty() || e.saida.endsWith('\n'));
        for (qsizetype i = 0; i + 1 < linhas.size(); ++i)
            previstos << QString::fromUtf8(linhas[i]);
        familiasComDocumento += e.saida.isEmpty() ? 0 : 1;
    }
    EXPECT_GE(familiasComDocumento, 5) << "the seeds leave most families pending";
    EXPECT_TRUE(documentosRecebidos().isEmpty());
    EXPECT_EQ(inst.status().pendentes, antes.pendentes);

    const Execucao run = executa(inst.pasta(), {"--sync-once"});
    ASSERT_EQ(run.codigo, 0) << run.saida.constData();
    const QStringList enviados = documentosRecebidos();
    ASSERT_EQ(enviados.size(), previstos.size());
    for (qsizetype i = 0; i < enviados.size(); ++i)
        EXPECT_EQ(s(previstos[i]), s(enviados[i])) << "document " << i;
}

INSTANTIATE_TEST_SUITE_P(Produtos, PreviaDoProduto,
                         ::testing::Values(CasoPrevia{"KAVRO", tsKAVRO, "2", "0"},
                                           CasoPrevia{"MIRDANE", tsMIRDANE, "3", "1"},
                                           CasoPrevia{"KAVRO_SOCI", tsKAVRO, "2", "1", teZEOS},
                                           CasoPrevia{"MIRDANE_SOCI", tsMIRDANE, "3", "0", teZEOS}),
                         [](const auto& info) { return std::string(info.param.nome); });

// --- --reenviar ------------------------------------------------------------------

struct CasoReenvio {
    const char* nome;
    TTipoSoftware produto;
    const char* idsVendas; // the product's finished sales, in number order
    const char* dataVenda; // sets the day (and time) of sales %1 to %2
    const char* dentro1;   // a moment on the first day of the range
    const char* dentro2;   // the last moment of the last day of the range
    const char* fora;      // the first moment after the range
    const char* antes;     // the last moment before it
};

void PrintTo(const CasoReenvio& c, std::ostream* os) {
    *os << c.nome;
}

class ReenviarVendas : public PreviaReenvio, public ::testing::WithParamInterface<CasoReenvio> {};

QString lista(const QStringList& ids) {
    return ids.join(QLatin1Char(','));
}

// Ids of the sale records the receiver accepted.
QSet<QString> vendasRecebidas() {
    QSet<QString> out;
    for (const QJsonValue& r : receiver().records())
        if (r.toObject().value("endpoint").toString().startsWith("venda"))
            out.insert(r.toObject().value("id").toString());
    return out;
}

// A range of days brings back exactly the sales of those days (both ends
// included, to the last second), nothing before it is confirmed, and the next
// run sends them and only them.
TEST_P(ReenviarVendas, BringsBackExactlyTheSalesOfItsDaysAndTheNextRunSendsThem) {
    const CasoReenvio& caso = GetParam();
    Instalacao inst(caso.produto, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    const auto enviado = inst.status();
    ASSERT_EQ(enviado.codigo, 0) << s(enviado.saida);
    const QString familia =
        caso.produto == tsKAVRO ? "Vendas (finalizadas e canceladas)" : "Vendas finalizadas";
    ASSERT_EQ(enviado.pendentes.value(familia, -1), 0) << s(enviado.saida);

    const QStringList ids = inst.coluna(QString::fromUtf8(caso.idsVendas));
    ASSERT_GE(ids.size(), 4);
    const auto data = [&](const QStringList& quais, const char* quando) {
        inst.sql(QString::fromUtf8(caso.dataVenda).arg(lista(quais), QString::fromUtf8(quando)));
    };
    data(ids, caso.antes);
    data({ids[0]}, caso.dentro1);
    data({ids[1]}, caso.dentro2);
    data({ids[2]}, caso.fora);
    receiver().reset();

    const QStringList periodo = {"--reenviar", "vendas", "--desde", "2031-05-01", "--ate", "2031-05-03"};
    const Execucao simulado = executa(inst.pasta(), periodo);
    ASSERT_EQ(simulado.codigo, 0) << s(simulado.erros);
    const QString textoSimulado = QString::fromUtf8(simulado.saida);
    EXPECT_TRUE(textoSimulado.contains("2 registro(s) voltariam a ficar pendentes")) << s(textoSimulado);
    EXPECT_TRUE(textoSimulado.contains("2031-05-01  1")) << s(textoSimulado);
    EXPECT_TRUE(textoSimulado.contains("2031-05-03  1")) << s(textoSimulado);
    EXPECT_EQ(inst.status().pendentes.value(familia), 0) << "nothing changes without --confirmar";

    const Execucao feito = executa(inst.pasta(), periodo + QStringList{"--confirmar"});
    ASSERT_EQ(feito.codigo, 0) << s(feito.erros);
    EXPECT_TRUE(QString::fromUtf8(feito.saida).contains("2 registro(s) voltaram a ficar pendentes"))
        << feito.saida.constData();
    EXPECT_EQ(inst.status().pendentes.value(familia), 2);
    // The log history of the state folder keeps what support did.
    QFile historico(inst.pasta() + "/logs/norvalis-" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
    ASSERT_TRUE(historico.open(QIODevice::ReadOnly)) << s(historico.fileName());
    EXPECT_TRUE(QString::fromUtf8(historico.readAll())
                    .contains("--reenviar vendas de 2031-05-01 a 2031-05-03: 2 registro(s) voltaram a ficar "
                              "pendentes"));

    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    EXPECT_EQ(vendasRecebidas(), (QSet<QString>{ids[0], ids[1]}));
    EXPECT_EQ(inst.status().pendentes.value(familia), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Produtos, ReenviarVendas,
    ::testing::Values(
        CasoReenvio{"KAVRO", tsKAVRO, "SELECT ven_001 FROM venda WHERE sit_001 IN (1, 2) ORDER BY 1",
                    "UPDATE venda SET ven_004 = '%2' WHERE ven_001 IN (%1)", "2031-05-01 00:00:00",
                    "2031-05-03 23:59:59", "2031-05-04 00:00:00", "2031-04-30 23:59:59"},
        CasoReenvio{"MIRDANE", tsMIRDANE, "SELECT N_VENDA FROM VENDA WHERE STATUS = 'F' ORDER BY 1",
                    "UPDATE VENDA SET DATA_VENDA = '%2' WHERE N_VENDA IN (%1)", "2031-05-01", "2031-05-03",
                    "2031-05-04", "2031-04-30"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Every family of each product, resent from a day before all the seeds: the
// statements run on the real schema, what each reports is what the status then
// counts as pending, and one run clears it again.
struct CasoTodas {
    const char* nome;
    TTipoSoftware produto;
    TTipoEngineConexao camada;
};

void PrintTo(const CasoTodas& c, std::ostream* os) {
    *os << c.nome;
}

class ReenviarTodas : public PreviaReenvio, public ::testing::WithParamInterface<CasoTodas> {};

TEST_P(ReenviarTodas, EachFamilyReportsWhatBecomesPendingAndARunClearsIt) {
    const TTipoSoftware produto = GetParam().produto;
    Instalacao inst(produto, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    inst.config().writeEngine(GetParam().camada);
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    ASSERT_EQ(inst.statusJson().objeto.value("total_pendentes").toInteger(-1), 0);

    static const QRegularExpression total(QStringLiteral(": (\\d+) registro\\(s\\) voltaram"));
    qint64 soma = 0;
    for (const char* familia : FAMILIAS) {
        SCOPED_TRACE(familia);
        QStringList argumentos = {"--reenviar", familia, "--confirmar"};
        if (std::string(familia) != "estoque")
            argumentos << "--desde"
                       << "2000-01-01";
        const Execucao e = executa(inst.pasta(), argumentos);
        if (produto == tsKAVRO && std::string(familia) == "canceladas") {
            EXPECT_EQ(e.codigo, 2) << s(e.erros);
            continue;
        }
        ASSERT_EQ(e.codigo, 0) << s(e.erros);
        const QRegularExpressionMatch m = total.match(QString::fromUtf8(e.saida));
        ASSERT_TRUE(m.hasMatch()) << e.saida.constData();
        soma += m.captured(1).toLongLong();
    }
    EXPECT_GT(soma, 0);
    EXPECT_EQ(inst.statusJson().objeto.value("total_pendentes").toInteger(-1), soma);
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    EXPECT_EQ(inst.statusJson().objeto.value("total_pendentes").toInteger(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Produtos, ReenviarTodas,
                         ::testing::Values(CasoTodas{"KAVRO", tsKAVRO, teFiredac},
                                           CasoTodas{"MIRDANE", tsMIRDANE, teFiredac},
                                           CasoTodas{"KAVRO_SOCI", tsKAVRO, teZEOS},
                                           CasoTodas{"MIRDANE_SOCI", tsMIRDANE, teZEOS}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Stock has no date: every product already sent comes back, and only with no dates given.
TEST_F(PreviaReenvio, ReenviarEstoqueBringsBackEveryProductSent) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    const QStringList produtos = inst.coluna("SELECT mat_001 FROM materiais WHERE online ORDER BY 1");
    ASSERT_FALSE(produtos.isEmpty());
    receiver().reset();

    const Execucao feito = executa(inst.pasta(), {"--reenviar", "estoque", "--confirmar"});
    ASSERT_EQ(feito.codigo, 0) << s(feito.erros);
    EXPECT_TRUE(
        QString::fromUtf8(feito.saida)
            .contains(QStringLiteral("%1 registro(s) voltaram a ficar pendentes").arg(produtos.size())))
        << feito.saida.constData();
    EXPECT_EQ(inst.status().pendentes.value("Estoque"), produtos.size());
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    QSet<QString> recebidos;
    for (const QJsonValue& r : receiver().records("estoque"))
        recebidos.insert(r.toObject().value("id").toString());
    EXPECT_EQ(recebidos, QSet<QString>(produtos.begin(), produtos.end()));
}

// What does not apply is refused with exit 2 and a message saying why, and
// changes nothing.
struct CasoRecusa {
    const char* nome;
    std::vector<const char*> argumentos;
    const char* mensagem;
};

void PrintTo(const CasoRecusa& c, std::ostream* os) {
    *os << c.nome;
}

class Recusa : public PreviaReenvio, public ::testing::WithParamInterface<CasoRecusa> {};

TEST_P(Recusa, ExitsTwoWithItsMessageAndChangesNothing) {
    const CasoRecusa& caso = GetParam();
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    inst.sql("UPDATE materiais SET online = true");
    QStringList argumentos;
    for (const char* a : caso.argumentos)
        argumentos << QString::fromUtf8(a);
    const Execucao e = executa(inst.pasta(), argumentos);
    EXPECT_EQ(e.codigo, 2) << s(e.erros);
    EXPECT_TRUE(e.erros.contains(QString::fromUtf8(caso.mensagem))) << s(e.erros);
    EXPECT_TRUE(inst.coluna("SELECT mat_001 FROM materiais WHERE NOT online").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Recusa,
    ::testing::Values(
        CasoRecusa{"stock_has_no_date",
                   {"--reenviar", "estoque", "--desde", "2031-05-01", "--confirmar"},
                   "A família estoque não tem data"},
        CasoRecusa{"dated_family_needs_desde", {"--reenviar", "vendas", "--confirmar"}, "Informe --desde"},
        CasoRecusa{
            "invalid_date", {"--reenviar", "vendas", "--desde", "2031-13-01"}, "Data inválida: 2031-13-01"},
        CasoRecusa{"range_backwards",
                   {"--reenviar", "vendas", "--desde", "2031-05-03", "--ate", "2031-05-01"},
                   "é anterior a --desde"},
        CasoRecusa{"unknown_family_resend",
                   {"--reenviar", "pedidos", "--confirmar"},
                   "Família desconhecida: pedidos"},
        CasoRecusa{"unknown_family_preview", {"--previa", "pedidos"}, "Família desconhecida: pedidos"},
        CasoRecusa{"family_without_a_step",
                   {"--reenviar", "canceladas", "--desde", "2031-05-01"},
                   "A integração KAVRO não envia a família canceladas"},
        CasoRecusa{
            "confirm_without_resend", {"--previa", "estoque", "--confirmar"}, "só se aplicam a --reenviar"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Marking takes the settings folder like a run: not while a monitor holds it.
TEST_F(PreviaReenvio, ReenviarConfirmarWaitsForNoMonitor) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    inst.configura("INTERVALO", "60");
    Headless monitor(inst.pasta());
    ASSERT_TRUE(monitor.espera("Finalizado")) << s(monitor.texto());
    const Execucao e = executa(inst.pasta(), {"--reenviar", "estoque", "--confirmar"});
    EXPECT_EQ(e.codigo, 1) << s(e.erros);
    EXPECT_TRUE(e.erros.contains(QString::number(monitor.pid()))) << s(e.erros);
    EXPECT_TRUE(inst.coluna("SELECT mat_001 FROM materiais WHERE NOT online").isEmpty());
    EXPECT_TRUE(monitor.rodando());
    // Counting alone is a read and goes on beside the monitor.
    EXPECT_EQ(executa(inst.pasta(), {"--reenviar", "estoque"}).codigo, 0);
}

} // namespace
