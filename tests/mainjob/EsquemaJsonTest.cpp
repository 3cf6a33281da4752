// The JSON Schema files installed with the package describe what --status --json
// and --conferir --json really print, in each state a tool meets: the real
// commands' output is validated with python3-jsonschema, and a document that breaks
// the shape is refused.
#include "MainJobSupport.h"

#include <QFile>

using namespace mainjob;

namespace {

// One validator run; codigo stays -1 when the process does not end normally within 60 seconds, and
// saida keeps the merged output for failure messages.
struct Validacao {
    int codigo = -1; // 0 valid, 1 invalid, 2 not validated
    QString saida;
};

// Runs the validator script under python3 with the schema's path in the installed schema folder
// and passes the document on standard input. Stdout and stderr are merged, so whatever the script
// prints lands in saida.
Validacao valida(const char* esquema, const QByteArray& documento) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(NORVALIS_VALIDA_SCHEMA), QStringLiteral(NORVALIS_SCHEMA_DIR "/") + esquema});
    p.write(documento);
    // Closing the channel gives the script the end of its input; a script that reads standard
    // input to the end would otherwise wait until the timeout.
    p.closeWriteChannel();
    Validacao v;
    // A timeout, crash or failed start leaves codigo at -1, which matches neither 0 nor 1, so it
    // can pass neither as valid nor as refused.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        v.codigo = p.exitCode();
    v.saida = QString::fromUtf8(p.readAll());
    return v;
}

// Standard output of a command run on the installation's folder, and its exit code.
QByteArray saidaDe(const Instalacao& inst, const QStringList& argumentos, int* codigo = nullptr) {
    QProcess p;
    // Only standard output is returned and standard error is dropped, so the JSON document reaches
    // the caller with nothing mixed in.
    p.start(QStringLiteral(NORVALIS_EXE), QStringList{"--config-dir", inst.pasta()} + argumentos);
    p.waitForFinished(120000);
    if (codigo)
        *codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// One --sync-once run on the installation; only the exit code is kept.
int sincroniza(const Instalacao& inst) {
    int codigo = -1;
    saidaDe(inst, {"--sync-once"}, &codigo);
    return codigo;
}

QByteArray compacto(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class EsquemaJson : public ::testing::Test {
  protected:
    // Resets the receiver so that acknowledgments, forgotten sales and faults from an earlier test
    // do not reach this one.
    void SetUp() override { receiver().reset(); }
};

TEST_F(EsquemaJson, StatusOutputIsValidInEveryStateAndABrokenShapeIsRefused) {
    // After the seeds and one successful run, the status has confirmations and dates to show, so
    // this document is the one with its nullable members filled.
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    ASSERT_EQ(sincroniza(inst), 0);
    const QByteArray saudavel = saidaDe(inst, {"--status", "--json"});
    const QJsonObject objeto = QJsonDocument::fromJson(saudavel).object();
    // The healthy state fills what the others leave null: confirmations, counts, dates.
    ASSERT_FALSE(objeto.value("ultimos_confirmados").toObject().isEmpty()) << saudavel.toStdString();
    ASSERT_TRUE(objeto.value("total_pendentes").isDouble()) << saudavel.toStdString();

    // A path beneath a regular file cannot become a directory, so passing it as --state-dir gives
    // a state that cannot be written.
    QTemporaryDir base;
    QFile arquivo(base.filePath("um-arquivo"));
    ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    const QByteArray naoGravavel =
        saidaDe(inst, {"--state-dir", arquivo.fileName() + "/estado", "--status", "--json"});
    // The default of true makes a missing estado_gravavel fail the assertion as well as a true
    // one.
    ASSERT_FALSE(QJsonDocument::fromJson(naoGravavel).object().value("estado_gravavel").toBool(true))
        << naoGravavel.toStdString();

    // A database name made unique by nomeNovo does not exist, so the status must report erro_banco
    // as text.
    inst.config().writeIni(QString(), "CONEXAO", "BANCO", "nao_existe_" + nomeNovo("db"));
    const QByteArray semBanco = saidaDe(inst, {"--status", "--json"});
    ASSERT_TRUE(QJsonDocument::fromJson(semBanco).object().value("erro_banco").isString())
        << semBanco.toStdString();

    for (const auto& [estado, documento] :
         {std::pair{"healthy", saudavel}, std::pair{"state not writable", naoGravavel},
          std::pair{"database down", semBanco}}) {
        SCOPED_TRACE(estado);
        const Validacao v = valida("status.schema.json", documento);
        EXPECT_EQ(v.codigo, 0) << s(v.saida) << documento.toStdString();
    }

    // The healthy document broken in the ways a change of the command could break it.
    const auto quebrado = [&](const std::function<void(QJsonObject&)>& muda) {
        QJsonObject o = objeto;
        muda(o);
        return compacto(o);
    };
    // QJsonArray and QJsonObject are values, so the edited first family has to be put back into
    // the array and the array back into the document, or the change is lost.
    const auto familia = [](QJsonObject& o, const std::function<void(QJsonObject&)>& muda) {
        QJsonArray familias = o.value("familias").toArray();
        QJsonObject f = familias.first().toObject();
        muda(f);
        familias.replace(0, f);
        o.insert("familias", familias);
    };
    // The last two cases keep the healthy counts and confirmations while setting the error text or
    // the false flag, so only a schema that ties those members together refuses them.
    const QList<std::pair<const char*, QByteArray>> invalidos = {
        {"a member too many", quebrado([](QJsonObject& o) { o.insert("novo", 1); })},
        {"a member missing", quebrado([](QJsonObject& o) { o.remove("erro_banco"); })},
        {"a count as text", quebrado([](QJsonObject& o) { o.insert("total_pendentes", "3"); })},
        {"a moment without its offset",
         quebrado([](QJsonObject& o) { o.insert("consultado_em", "2024-03-05T14:07:09"); })},
        {"a family member too many",
         quebrado([&](QJsonObject& o) { familia(o, [](QJsonObject& f) { f.insert("extra", true); }); })},
        {"a family without its key",
         quebrado([&](QJsonObject& o) { familia(o, [](QJsonObject& f) { f.remove("chave"); }); })},
        {"a database error with a count",
         quebrado([](QJsonObject& o) { o.insert("erro_banco", "conexão recusada"); })},
        {"a state not writable without its warning",
         quebrado([](QJsonObject& o) { o.insert("estado_gravavel", false); })},
    };
    for (const auto& [caso, documento] : invalidos) {
        SCOPED_TRACE(caso);
        const Validacao v = valida("status.schema.json", documento);
        // The exit code must be exactly 1. A script that fails to run (2) or a timeout (-1) does
        // not count as a refusal.
        EXPECT_EQ(v.codigo, 1) << s(v.saida);
    }
}

TEST_F(EsquemaJson, ConferirOutputIsValidInEveryStateAndABrokenShapeIsRefused) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    // With every sale marked unsent, the run delivers all of them to this receiver, so the cloud
    // and the database agree and the check reports consistente.
    inst.sql("UPDATE venda SET online = false");
    ASSERT_EQ(sincroniza(inst), 0);
    const QByteArray consistente = saidaDe(inst, {"--conferir", "--json"});
    ASSERT_TRUE(QJsonDocument::fromJson(consistente).object().value("consistente").toBool(false))
        << consistente.toStdString();
    // The receiver drops two of the sales it acknowledged, which opens a gap of at least two that
    // conferir has to report as faltando.
    ASSERT_EQ(receiver().forget(2), 2);
    const QByteArray lacuna = saidaDe(inst, {"--conferir", "--json"});
    const QJsonObject objetoLacuna = QJsonDocument::fromJson(lacuna).object();
    ASSERT_GE(objetoLacuna.value("faltando").toInteger(), 2) << lacuna.toStdString();
    // A 500 from the last-sale endpoint makes conferir report erro. The fault is cleared right
    // away, so only this one command meets it.
    receiver().setFault(QJsonObject{{"status", 500}, {"endpoint", "ultima-venda"}});
    const QByteArray erro = saidaDe(inst, {"--conferir", "--json"});
    receiver().clearFault();
    ASSERT_TRUE(QJsonDocument::fromJson(erro).object().value("erro").isString()) << erro.toStdString();

    for (const auto& [estado, documento] :
         {std::pair{"consistent", consistente}, std::pair{"gap", lacuna}, std::pair{"cloud error", erro}}) {
        SCOPED_TRACE(estado);
        const Validacao v = valida("conferir.schema.json", documento);
        EXPECT_EQ(v.codigo, 0) << s(v.saida) << documento.toStdString();
    }

    const auto quebrado = [&](const std::function<void(QJsonObject&)>& muda) {
        // Broken cases start from the gap document, whose comando is filled, so setting it to null
        // or calling the gap consistent breaks a rule that only holds for that state.
        QJsonObject o = objetoLacuna;
        muda(o);
        return compacto(o);
    };
    const QList<std::pair<const char*, QByteArray>> invalidos = {
        {"a member too many", quebrado([](QJsonObject& o) { o.insert("novo", 1); })},
        {"a member missing", quebrado([](QJsonObject& o) { o.remove("comando"); })},
        {"a gap called consistent", quebrado([](QJsonObject& o) { o.insert("consistente", true); })},
        {"a gap without its command", quebrado([](QJsonObject& o) { o.insert("comando", QJsonValue()); })},
        {"a day in another form", quebrado([](QJsonObject& o) { o.insert("desde", "05/03/2024"); })},
    };
    for (const auto& [caso, documento] : invalidos) {
        SCOPED_TRACE(caso);
        const Validacao v = valida("conferir.schema.json", documento);
        EXPECT_EQ(v.codigo, 1) << s(v.saida);
    }
}

} // namespace
