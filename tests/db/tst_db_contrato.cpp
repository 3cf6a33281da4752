// The query contract, written once and run on both access layers against
// PostgreSQL (also a database created SQL_ASCII, whose text both layers read
// as bytes) and a Firebird server.
#include "BancoDeTeste.h"
#include "db/TDatasetHelper.h"
#include "db/TDatasetFDQuery.h"
#include "db/TDatasetZQuery.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"
#include <gtest/gtest.h>

namespace {

class Contrato : public ::testing::TestWithParam<TCaso> {
  protected:
    // The order matters here. The table is created and filled before the connection opens, and the
    // query object is built from that connection, so fQuery and fConexao share one session and its
    // transactions.
    void SetUp() override {
        fBanco = std::make_unique<BancoDeTeste>(GetParam().servidor);
        fBanco->CriarTabelaContrato();
        fConexao = fBanco->Conectar(GetParam().camada);
        fQuery = TFactoryDataset::New(fConexao);
    }

    // Returns the dataset that fQuery itself holds, so each call replaces what an earlier call
    // returned. A reference kept from an earlier call sees the newest result, which is why later
    // tests can check fQuery->Dataset() instead.
    TDataSet& Abrir(const QString& sql, const TParams* params = nullptr) {
        return fQuery->Open(sql, params).Dataset();
    }

    // Counts the query texts prepared on whichever layer the case built. The first cast picks the
    // FireDAC-style dataset; any other object is taken to be the ZEOS one.
    size_t PreparadosConsulta() const {
        if (auto* fd = dynamic_cast<TDatasetFDQuery*>(fQuery.get()))
            return fd->PreparadosConsulta();
        return dynamic_cast<TDatasetZQuery*>(fQuery.get())->PreparadosConsulta();
    }

    std::unique_ptr<BancoDeTeste> fBanco;
    iConexaoPtr fConexao;
    iDatasetPtr fQuery;
};

// Runs f and returns the message of any Exception it throws, or "<no error>" when it returns
// normally. A missing error then shows up as a text mismatch; exceptions of other types are not
// caught.
QString mensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Row 1 holds one value per column type, and both layers must render each one as the same text.
// Decimals keep their column scale ("12.50", "1.500"), dates are day/month/year, booleans read
// "True", and the "fixo" column comes back trimmed.
TEST_P(Contrato, TextoDeCadaTipoIgualNasDuasCamadas) {
    const TDataSet& ds = Abrir(QStringLiteral("SELECT * FROM contrato WHERE id = 1"));
    ASSERT_EQ(ds.RecordCount(), 1);
    struct {
        const char* campo;
        const char* texto;
    } const casos[] = {
        {"valor", "12.50"},
        {"qtde", "1.500"},
        {"inteiro", "7"},
        {"grande", "9000000000"},
        {"fracao", "0.1"},
        {"texto", "Café 'Extra', 500g"},
        {"fixo", "ab"},
        {"memo", "linha 1\nlinha 2"},
        {"dia", "05/03/2024"},
        {"hora", "14:07:09"},
        {"momento", "05/03/2024 14:07:09"},
        {"flag", "True"},
        {"status", "2"},
    };
    // Each failure streams the column name, so a mismatch says which field broke.
    for (const auto& c : casos)
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QString::fromUtf8(c.campo)), QString::fromUtf8(c.texto))
            << c.campo;

    // Fixed-width text keeps its padding until ValueStr trims it.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("fixo")).AsString(), QStringLiteral("ab        "));
    // The typed readers parse the same row. The date-only "dia" reads as midnight, while "momento"
    // keeps its time.
    EXPECT_EQ(TDatasetHelper::ValueInt(ds, QStringLiteral("inteiro")), 7);
    EXPECT_DOUBLE_EQ(TDatasetHelper::ValueFloat(ds, QStringLiteral("valor")), 12.5);
    EXPECT_EQ(TDatasetHelper::ValueDateTime(ds, QStringLiteral("momento")),
              QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(TDatasetHelper::ValueDateTime(ds, QStringLiteral("dia")),
              QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
}

// Row 3 holds the edge values: a negative decimal below one, a zero with scale, a negative
// fraction, an empty memo, a midnight timestamp and false.
TEST_P(Contrato, ValoresDeBorda) {
    const TDataSet& ds = Abrir(QStringLiteral("SELECT * FROM contrato WHERE id = 3"));
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("valor")), QStringLiteral("-0.05"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("qtde")), QStringLiteral("0.000"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("fracao")), QStringLiteral("-2.5"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("texto")), QStringLiteral("espaços"));
    // An empty memo is not null, so the "0" default is ignored and the reader returns an empty
    // string; the null check below confirms this.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("memo"), QStringLiteral("0")), QString());
    // A timestamp at midnight prints its date only, yet a time column at midnight still prints
    // "00:00:00".
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("momento")), QStringLiteral("01/01/2000"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("hora")), QStringLiteral("00:00:00"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("flag")), QStringLiteral("False"));
    EXPECT_EQ(TDatasetHelper::ValueInt(ds, QStringLiteral("inteiro")), -3);
    EXPECT_FALSE(TDatasetHelper::ValueIsNull(ds, QStringLiteral("memo")));
}

// Every listed column of row 2 is null. Each reader must give its zero value: the default text
// passed in, 0, 0.0, and 30/12/1899 at midnight for datetimes.
TEST_P(Contrato, LeitoresDeNulo) {
    const TDataSet& ds = Abrir(QStringLiteral("SELECT * FROM contrato WHERE id = 2"));
    ASSERT_EQ(ds.RecordCount(), 1);
    for (const char* campo : {"valor", "qtde", "inteiro", "grande", "fracao", "texto", "fixo", "memo", "dia",
                              "hora", "momento", "flag"}) {
        const QString nome = QString::fromUtf8(campo);
        EXPECT_TRUE(TDatasetHelper::ValueIsNull(ds, nome)) << campo;
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, nome, QStringLiteral("0")), QStringLiteral("0")) << campo;
        EXPECT_EQ(TDatasetHelper::ValueInt(ds, nome), 0) << campo;
        EXPECT_EQ(TDatasetHelper::ValueFloat(ds, nome), 0.0) << campo;
        EXPECT_EQ(TDatasetHelper::ValueDateTime(ds, nome), QDateTime(QDate(1899, 12, 30), QTime(0, 0)))
            << campo;
    }
    // With no default passed, a null reads as an empty string.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("texto")), QString());
}

// The alias is written in mixed case yet found in upper and lower case. Open leaves the cursor on
// the first row (id 1), so the value read is row 1's 12.50. An unknown name raises an Exception
// with exactly this message.
TEST_P(Contrato, CampoPorNomeSemDiferencaDeCaixa) {
    const TDataSet& ds = Abrir(QStringLiteral("SELECT id, valor AS Total_Venda FROM contrato ORDER BY id"));
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("TOTAL_VENDA")), QStringLiteral("12.50"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("total_venda")), QStringLiteral("12.50"));
    EXPECT_EQ(mensagemDe([&] { TDatasetHelper::ValueIsNull(ds, QStringLiteral("nao_existe")); }),
              QStringLiteral("Field 'nao_existe' not found"));
}

// Walks all three rows with First, Eof and Next. An empty result must report Eof right after
// opening; that is checked through fQuery because Abrir returns that same dataset.
TEST_P(Contrato, PrimeiroProximoEFim) {
    TDataSet& ds = Abrir(QStringLiteral("SELECT id FROM contrato ORDER BY id"));
    QStringList ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids << TDatasetHelper::ValueStr(ds, QStringLiteral("id"));
    EXPECT_EQ(ids, QStringList({"1", "2", "3"}));
    EXPECT_EQ(Abrir(QStringLiteral("SELECT id FROM contrato WHERE id < 0")).RecordCount(), 0);
    EXPECT_TRUE(fQuery->Dataset().Eof());
}

// The markers take the caller's parameters by position: STATUS, listed first,
// goes to :VENDA, the first marker of the text.
TEST_P(Contrato, ParametrosPorPosicao) {
    // The values bind in list order, not by name. So :VENDA gets 2 and :STATUS gets 1, and the
    // update touches id 2 with status 1, which is row 2. The two counts check that row 2, and only
    // row 2, was marked. Verdadeiro() supplies the server's literal for true.
    TParams params;
    params.AddInteger(QStringLiteral("STATUS"), 2).AddInteger(QStringLiteral("VENDA"), 1);
    fQuery->ExecSQL(QStringLiteral("UPDATE contrato SET online = %1 WHERE id = :VENDA AND status = :STATUS")
                        .arg(fBanco->Verdadeiro()),
                    params);
    EXPECT_EQ(fBanco->Scalar(QStringLiteral("SELECT COUNT(*) FROM contrato WHERE online = %1 AND id = 2")
                                 .arg(fBanco->Verdadeiro())),
              QStringLiteral("1"));
    EXPECT_EQ(
        fBanco->Scalar(
            QStringLiteral("SELECT COUNT(*) FROM contrato WHERE online = %1").arg(fBanco->Verdadeiro())),
        QStringLiteral("1"));
}

TEST_P(Contrato, NomeRepetidoRecebeOMesmoValor) {
    TParams params;
    // One parameter serves both spellings, :ID and :id, so the filter becomes id = 3 OR status =
    // 3. Only row 3 comes back, so no row has status 3.
    params.AddInteger(QStringLiteral("ID"), 3);
    const TDataSet& ds =
        Abrir(QStringLiteral("SELECT id FROM contrato WHERE id = :ID OR status = :id ORDER BY id"), &params);
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("id")), QStringLiteral("3"));
}

TEST_P(Contrato, ParametrosDeCadaTipo) {
    TParams params;
    // Each supported kind appears once: an integer, a decimal given as text, a double, a non-ASCII
    // string, a date, a timestamp, a bool, and an empty QVariant, which must store SQL NULL in
    // status.
    params.AddInteger(QStringLiteral("ID"), 10)
        .Add(QStringLiteral("VALOR"), QStringLiteral("1234.56"))
        .Add(QStringLiteral("FRACAO"), 0.25)
        .AddString(QStringLiteral("TEXTO"), QStringLiteral("Pão de queijo ç €"))
        .Add(QStringLiteral("DIA"), QDate(2023, 12, 31))
        .Add(QStringLiteral("MOMENTO"), QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)))
        .Add(QStringLiteral("FLAG"), true)
        .Add(QStringLiteral("STATUS"), QVariant());
    fQuery->ExecSQL(
        QStringLiteral("INSERT INTO contrato (id, valor, fracao, texto, dia, momento, flag, status) "
                       "VALUES (:ID, :VALOR, :FRACAO, :TEXTO, :DIA, :MOMENTO, :FLAG, :STATUS)"),
        params);
    const TDataSet& ds = Abrir(QStringLiteral("SELECT * FROM contrato WHERE id = 10"));
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("valor")), QStringLiteral("1234.56"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("fracao")), QStringLiteral("0.25"));
    // The cedilla, tilde and euro sign must survive the round trip on every server in kCasos, the
    // SQL_ASCII database included.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("texto")), QStringLiteral("Pão de queijo ç €"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("dia")), QStringLiteral("31/12/2023"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("momento")), QStringLiteral("31/12/2023 23:59:58"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("flag")), QStringLiteral("True"));
    EXPECT_TRUE(TDatasetHelper::ValueIsNull(ds, QStringLiteral("status")));
}

TEST_P(Contrato, ExecSQLComConjuntoAbertoNaoOPerturba) {
    TDataSet& ds = Abrir(QStringLiteral("SELECT id, online FROM contrato ORDER BY id"));
    // One Next moves the cursor from id 1 to id 2, and RecNo then reads 1, so RecNo counts from
    // zero.
    ds.Next();
    ASSERT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("id")), QStringLiteral("2"));

    // Marking rows while walking them, as the exports do.
    TParams params;
    params.AddInteger(QStringLiteral("ID"), 2);
    // ExecSQL on the same query object must leave the open dataset's position, count and values
    // untouched. An empty text given to ExecSQL raises nothing here, unlike the empty Open in
    // ErrosEnvolvidos.
    fQuery->ExecSQL(
        QStringLiteral("UPDATE contrato SET online = %1 WHERE id = :ID").arg(fBanco->Verdadeiro()), params);
    fQuery->ExecSQL(QString());

    EXPECT_TRUE(fQuery->Dataset().Active());
    EXPECT_EQ(fQuery->Dataset().RecNo(), 1);
    EXPECT_EQ(fQuery->Dataset().RecordCount(), 3);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("id")), QStringLiteral("2"));
    // Only row 2 was marked by the update.
    EXPECT_EQ(
        fBanco->Scalar(
            QStringLiteral("SELECT COUNT(*) FROM contrato WHERE online = %1").arg(fBanco->Verdadeiro())),
        QStringLiteral("1"));
}

// Each text is prepared once per query object and reused, and a reused
// statement sees what other statements committed in between.
TEST_P(Contrato, ConsultaPreparadaUmaVezEReutilizada) {
    // Firebird is given 0 as the false literal; the PostgreSQL servers are given FALSE.
    const QString pendentes =
        QStringLiteral("SELECT id FROM contrato WHERE online = %1 AND id >= :MINIMO ORDER BY id")
            .arg(fBanco->Firebird() ? QStringLiteral("0") : QStringLiteral("FALSE"));
    const QString marcar =
        QStringLiteral("UPDATE contrato SET online = %1 WHERE id = :ID").arg(fBanco->Verdadeiro());
    TParams minimo;
    minimo.AddInteger(QStringLiteral("MINIMO"), 1);
    // Tracing the loop: pass 1 sees rows 1 to 3 pending, reads 1 first and marks it; pass 2 sees
    // two rows starting at 2; pass 3 sees only 3. The last open then sees none, so each reopen of
    // the prepared text read the marks committed in between.
    for (int id = 1; id <= 3; ++id) {
        TDataSet& ds = Abrir(pendentes, &minimo);
        ASSERT_EQ(ds.RecordCount(), 4 - id);
        EXPECT_EQ(TDatasetHelper::ValueInt(ds, QStringLiteral("id")), id);
        TParams marca;
        marca.AddInteger(QStringLiteral("ID"), id);
        fQuery->ExecSQL(marcar, marca);
    }
    EXPECT_EQ(Abrir(pendentes, &minimo).RecordCount(), 0);
    // Only the SELECT text counts as a prepared query here; the UPDATE run through ExecSQL does
    // not raise the count.
    EXPECT_EQ(PreparadosConsulta(), 1u);
}

// The second Open replaces the first one's columns. Only "texto" is left, and FindField returns -1
// for "valor".
TEST_P(Contrato, SegundoOpenDescartaOPrimeiro) {
    Abrir(QStringLiteral("SELECT id, valor FROM contrato"));
    const TDataSet& ds = Abrir(QStringLiteral("SELECT texto FROM contrato WHERE id = 1"));
    EXPECT_EQ(ds.FieldCount(), 1);
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FindField(QStringLiteral("valor")), -1);
}

TEST_P(Contrato, ErrosEnvolvidos) {
    // A syntax error is wrapped with the "EXECUTAR CONSULTA" prefix. The length check requires
    // more than five characters of cause after it, and the failed open must leave the dataset
    // inactive.
    const QString consulta = mensagemDe([&] { Abrir(QStringLiteral("SELEC id FROM contrato")); });
    EXPECT_TRUE(consulta.startsWith(QStringLiteral("Erro [EXECUTAR CONSULTA]: "))) << consulta.toStdString();
    EXPECT_GT(consulta.size(), QStringLiteral("Erro [EXECUTAR CONSULTA]: ").size() + 5);
    EXPECT_FALSE(fQuery->Dataset().Active());

    const QString vazia = mensagemDe([&] { Abrir(QString()); });
    EXPECT_TRUE(vazia.startsWith(QStringLiteral("Erro [EXECUTAR CONSULTA]: "))) << vazia.toStdString();

    TParams demais;
    // Passing a parameter that has no marker in the text is an error. The status 0 count shows the
    // update did not run.
    demais.AddInteger(QStringLiteral("ID"), 1).AddInteger(QStringLiteral("OUTRO"), 2);
    const QString excesso = mensagemDe(
        [&] { fQuery->ExecSQL(QStringLiteral("UPDATE contrato SET status = 0 WHERE id = :ID"), demais); });
    EXPECT_TRUE(excesso.startsWith(QStringLiteral("Erro [EXECUTAR SQL]: "))) << excesso.toStdString();
    EXPECT_EQ(fBanco->Scalar(QStringLiteral("SELECT COUNT(*) FROM contrato WHERE status = 0")),
              QStringLiteral("0"));

    // The database's cause reaches the message, also when the statement has parameters.
    TParams existente;
    existente.AddInteger(QStringLiteral("ID"), 1);
    const TParams* const comESemParametros[] = {nullptr, &existente};
    // The duplicate insert of id 1 runs once as plain text and once with a marker, and both paths
    // must carry the server's own duplicate-key wording.
    for (const TParams* params : comESemParametros) {
        const QString duplicada = mensagemDe([&] {
            fQuery->ExecSQL(params ? QStringLiteral("INSERT INTO contrato (id) VALUES (:ID)")
                                   : QStringLiteral("INSERT INTO contrato (id) VALUES (1)"),
                            params);
        });
        EXPECT_TRUE(duplicada.startsWith(QStringLiteral("Erro [EXECUTAR SQL]: "))) << duplicada.toStdString();
        EXPECT_TRUE(duplicada.contains(fBanco->Firebird() ? QStringLiteral("PRIMARY or UNIQUE KEY")
                                                          : QStringLiteral("duplicate key")))
            << duplicada.toStdString();
    }

    // The object keeps working after its errors.
    EXPECT_EQ(Abrir(QStringLiteral("SELECT id FROM contrato")).RecordCount(), 3);
}

TEST_P(Contrato, TransacaoExplicita) {
    // Row 1 starts with status 2. After the rollback it must still read 2, and after the commit it
    // must read 9.
    const QString marcar = QStringLiteral("UPDATE contrato SET status = 9 WHERE id = 1");
    fConexao->StartTransaction();
    fQuery->ExecSQL(marcar);
    fConexao->Rollback();
    EXPECT_EQ(fBanco->Scalar(QStringLiteral("SELECT status FROM contrato WHERE id = 1")),
              QStringLiteral("2"));
    fConexao->StartTransaction();
    fQuery->ExecSQL(marcar);
    fConexao->Commit();
    EXPECT_EQ(fBanco->Scalar(QStringLiteral("SELECT status FROM contrato WHERE id = 1")),
              QStringLiteral("9"));
}

// A statement that writes and returns values (INSERT ... RETURNING) gives its row.
TEST_P(Contrato, InsertComRetornoDevolveALinha) {
    TParams params;
    params.AddInteger(QStringLiteral("ID"), 20).AddInteger(QStringLiteral("STATUS"), 5);
    // Open accepts a write with RETURNING and gives back the inserted row. Scalar, going through
    // BancoDeTeste, sees that row too, so the insert was stored.
    const TDataSet& ds =
        Abrir(QStringLiteral("INSERT INTO contrato (id, status) VALUES (:ID, :STATUS) RETURNING id, status"),
              &params);
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(TDatasetHelper::ValueInt(ds, QStringLiteral("id")), 20);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("status")), QStringLiteral("5"));
    EXPECT_EQ(fBanco->Scalar(QStringLiteral("SELECT status FROM contrato WHERE id = 20")),
              QStringLiteral("5"));
}

// Inside a transaction a query runs again (its cursor was closed) and sees the
// transaction's own changes.
TEST_P(Contrato, ConsultaRepetidaDentroDaTransacao) {
    const QString status = QStringLiteral("SELECT status FROM contrato WHERE id = :ID");
    TParams dois;
    dois.AddInteger(QStringLiteral("ID"), 2);
    // Row 2 starts with status 1. The reopened query sees the update to 7 inside the transaction,
    // the rollback brings back 1, and all three opens reuse one prepared text.
    fConexao->StartTransaction();
    EXPECT_EQ(TDatasetHelper::ValueStr(Abrir(status, &dois), QStringLiteral("status")), QStringLiteral("1"));
    fQuery->ExecSQL(QStringLiteral("UPDATE contrato SET status = 7 WHERE id = 2"));
    EXPECT_EQ(TDatasetHelper::ValueStr(Abrir(status, &dois), QStringLiteral("status")), QStringLiteral("7"));
    fConexao->Rollback();
    EXPECT_EQ(TDatasetHelper::ValueStr(Abrir(status, &dois), QStringLiteral("status")), QStringLiteral("1"));
    EXPECT_EQ(PreparadosConsulta(), 1u);
}

// Six cases: each layer runs against plain PostgreSQL, a SQL_ASCII PostgreSQL database, and
// Firebird.
const TCaso kCasos[] = {
    {teFiredac, TServidor::PostgreSQL},         {teZEOS, TServidor::PostgreSQL},
    {teFiredac, TServidor::PostgreSQLSqlAscii}, {teZEOS, TServidor::PostgreSQLSqlAscii},
    {teFiredac, TServidor::Firebird},           {teZEOS, TServidor::Firebird},
};

// NomeDoCaso builds each instance's test name from its case.
INSTANTIATE_TEST_SUITE_P(Camadas, Contrato, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return NomeDoCaso(info.param); });

} // namespace
