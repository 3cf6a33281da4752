#pragma once
// What the tests of the command-line jobs share: the stand-in cloud receiver
// of the test program, a shop's installation (database from the fixtures and a
// settings folder of its own), the records the receiver acknowledged, and a
// running norvalis --headless.
#include "ReceiverProcess.h"
#include "TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace testsupport;

namespace mainjob {

inline std::string s(const QString& q) {
    return q.toStdString();
}

// The stand-in cloud service, started once for the test program and stopped at its end.
inline std::unique_ptr<ReceiverProcess> gReceiver;

inline ReceiverProcess& receiver() {
    if (!gReceiver) {
        gReceiver = std::make_unique<ReceiverProcess>();
        if (!gReceiver->start())
            throw std::runtime_error(gReceiver->lastError().toStdString());
    }
    return *gReceiver;
}

class ParaReceptor : public ::testing::Environment {
  public:
    void TearDown() override { gReceiver.reset(); }
};
[[maybe_unused]] inline ::testing::Environment* const gParaReceptor =
    ::testing::AddGlobalTestEnvironment(new ParaReceptor);

inline QString nomeNovo(const char* prefixo) {
    static int n = 0;
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefixo))
        .arg(QCoreApplication::applicationPid())
        .arg(++n);
}

// A shop's installation: its database made from the fixtures and the seeds,
// and a settings folder pointing at the receiver with every step switched on.
class Instalacao {
  public:
    Instalacao(TTipoSoftware produto, const QStringList& seeds) : fProduto(produto) {
        if (produto == tsKAVRO) {
            fBanco = createKavroDatabase(nomeNovo("mainjob_kavro"), seeds);
            fConfig.writeKavroConnection(fBanco);
        } else {
            fBanco = createFirebirdDatabase(
                nomeNovo(produto == tsMIRDANE ? "mainjob_mirdane" : "mainjob_tezlo") + QStringLiteral(".fdb"),
                produto, seeds, /*embedded=*/true);
            fConfig.writeFirebirdConnection(fBanco, /*embedded=*/true);
        }
        fConfig.writeIni(QString(), "NUVEM", "URL_BASE", receiver().baseUrl());
        fConfig.writeIni(QString(), "NUVEM", "URL_TESTE_INTERNET", receiver().baseUrl() + "/");
        configura("TIPO_SOFTWARE", QString::number(produto));
        configura("QTDE_LOTE", "500");
        configura("INTERVALO", "1");
        for (const char* chave : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_ESTOQUE",
                                  "SYNC_XML_SAT", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
            configura(chave, "1");
    }

    void configura(const char* chave, const QString& valor) {
        fConfig.writeIni(QString(), "MONITORAMENTO_BANCO", QString::fromLatin1(chave), valor);
    }
    QString pasta() const { return fConfig.path(); }
    TempConfigDir& config() { return fConfig; }
    QString banco() const { return fBanco; }
    // Runs statements on the shop's database (the file must not be held by norvalis).
    void sql(const QString& texto) const {
        if (fProduto == tsKAVRO)
            execPg(fBanco, texto);
        else
            execFb(fBanco, texto);
    }

    // The first column of a query, row by row (the file must not be held by norvalis).
    QStringList coluna(const QString& sql) const {
        const QString out = fProduto == tsKAVRO ? scalarsPg(sql) : scalarsFb(sql);
        return out.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    // norvalis --status: exit code, and per family its count and oldest date.
    struct Status {
        int codigo = -1;
        QString saida;
        QMap<QString, qint64> pendentes;
        QMap<QString, QString> maisAntigo;
        QMap<QString, QString> envio;
    };
    Status status() const {
        QProcess p;
        p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", pasta(), "--status"});
        p.waitForFinished(120000);
        Status st;
        st.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        st.saida = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
        bool tabela = false;
        static const QRegularExpression colunas(QStringLiteral(" {2,}"));
        for (const QString& linha : st.saida.split(QLatin1Char('\n'))) {
            if (linha.startsWith(QStringLiteral("Família"))) {
                tabela = true;
                continue;
            }
            if (tabela && linha.startsWith(QStringLiteral("Total")))
                break;
            if (!tabela || linha.isEmpty())
                continue;
            const QStringList c = linha.split(colunas);
            if (c.size() < 4)
                continue;
            st.envio[c[0]] = c[1];
            st.pendentes[c[0]] = c[2].toLongLong();
            st.maisAntigo[c[0]] = c[3];
        }
        return st;
    }

    // norvalis --status --json: exit code and the object it printed (empty when it did not parse).
    struct StatusJson {
        int codigo = -1;
        QString saida;
        QJsonObject objeto;
    };
    StatusJson statusJson() const {
        QProcess p;
        p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", pasta(), "--status", "--json"});
        p.waitForFinished(120000);
        StatusJson st;
        st.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        const QByteArray saida = p.readAllStandardOutput();
        st.saida = QString::fromUtf8(saida) + QString::fromUtf8(p.readAllStandardError());
        QJsonParseError erro{};
        const QJsonDocument doc = QJsonDocument::fromJson(saida, &erro);
        if (erro.error == QJsonParseError::NoError && doc.isObject())
            st.objeto = doc.object();
        return st;
    }

  private:
    QString scalarsPg(const QString& sql) const {
        return scalarPg(fBanco, QStringLiteral("SELECT string_agg(x::text, ',') FROM (%1) AS q(x)").arg(sql));
    }
    QString scalarsFb(const QString& sql) const {
        // LIST gives a BLOB, which isql prints apart from the row.
        return scalarFb(
            fBanco, QStringLiteral("SELECT CAST(LIST(x, ',') AS VARCHAR(8000)) FROM (%1) AS q(x)").arg(sql));
    }

    TTipoSoftware fProduto;
    QString fBanco;
    TempConfigDir fConfig;
};

// Distinct ids of the records the receiver acknowledged, per endpoint and document kind
// ("venda", "documento-fiscal NFC-E", ...).
inline QMap<QString, QSet<QString>> confirmados() {
    QMap<QString, QSet<QString>> out;
    for (const QJsonValue& v : receiver().records()) {
        const QJsonObject r = v.toObject();
        if (!r.value("acknowledged").toBool())
            continue;
        const QJsonObject rec = QJsonDocument::fromJson(r.value("json").toString().toUtf8()).object();
        QString chave = r.value("endpoint").toString();
        if (rec.contains("modelo_documento"))
            chave += " " + rec.value("modelo_documento").toString();
        else if (chave == "venda")
            chave += " " + rec.value("status").toString();
        out[chave].insert(r.value("id").toString());
    }
    return out;
}

// A running norvalis --headless whose standard output is collected line by line.
class Headless {
  public:
    explicit Headless(const QString& pasta,
                      const QProcessEnvironment& ambiente = QProcessEnvironment::systemEnvironment()) {
        fProcesso.setProcessEnvironment(ambiente);
        fProcesso.setProgram(QStringLiteral(NORVALIS_EXE));
        fProcesso.setArguments({"--config-dir", pasta, "--headless"});
        fProcesso.start();
        fProcesso.waitForStarted();
    }
    ~Headless() {
        if (fProcesso.state() != QProcess::NotRunning) {
            fProcesso.kill();
            fProcesso.waitForFinished();
        }
    }
    // Waits (up to `ms`) until some line contains `texto`, `vezes` times.
    bool espera(const QString& texto, int vezes = 1, int ms = 180000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (linhas().filter(texto).size() >= vezes)
                return true;
            if (fProcesso.state() == QProcess::NotRunning)
                return linhas().filter(texto).size() >= vezes;
            fProcesso.waitForReadyRead(200);
        }
        return false;
    }
    qint64 pid() const { return fProcesso.processId(); }
    bool rodando() const { return fProcesso.state() != QProcess::NotRunning; }
    void sinal(int sig) { ::kill(static_cast<pid_t>(fProcesso.processId()), sig); }
    // Exit code after a normal exit, -1 otherwise (crash, or still running after `ms`).
    int termina(int ms = 120000) {
        if (!fProcesso.waitForFinished(ms))
            return -1;
        linhas();
        return fProcesso.exitStatus() == QProcess::NormalExit ? fProcesso.exitCode() : -1;
    }
    QStringList linhas() {
        fSaida += QString::fromUtf8(fProcesso.readAllStandardOutput());
        return fSaida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString texto() { return linhas().join(QLatin1Char('\n')); }

  private:
    QProcess fProcesso;
    QString fSaida;
};

// The last line of every run of the monitoring cycle, at INTERVALO 1.
inline const QString FIM_DE_EXECUCAO = QStringLiteral("próxima em 1 minuto(s) ...");

} // namespace mainjob
