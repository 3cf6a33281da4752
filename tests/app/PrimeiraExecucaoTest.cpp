// The desktop's first run, on a real X server (run under xvfb-run by CTest): from an empty
// settings folder the window says it is not configured and opens its connection page; the
// connection is typed in, tried (a wrong password first, with its cause), saved, and the
// first synchronisation sends the pending sales to the stand-in receiver. A picture of
// each stage goes to the screenshots folder.
#include "AppTestSupport.h"
#include "ReceiverProcess.h"
#include "TestServers.h"
#include "app/TRadioGroup.h"
#include "app/TfrmPrincipal.h"
#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

void salva(QWidget* w, const QString& nome) {
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(NORVALIS_SCREENSHOT_DIR));
    const QString caminho =
        QDir(QStringLiteral(NORVALIS_SCREENSHOT_DIR)).filePath(nome + QStringLiteral(".png"));
    const QPixmap p = w->grab();
    ASSERT_FALSE(p.isNull());
    ASSERT_TRUE(p.save(caminho)) << caminho.toStdString();
    std::printf("captura: %s\n", qPrintable(caminho));
}

// Types into a field as a user would: focus, select all, keys.
void digita(QLineEdit* campo, const QString& texto) {
    campo->setFocus();
    campo->selectAll();
    QTest::keyClick(campo, Qt::Key_Delete);
    QTest::keyClicks(campo, texto);
    ASSERT_EQ(campo->text(), texto);
}

QString linhas(const QList<TLinhaDiagnostico>& ls) {
    QStringList out;
    for (const TLinhaDiagnostico& l : ls)
        out << l.texto();
    return out.join(QLatin1Char('\n'));
}

class PrimeiraExecucaoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a real X server (CTest runs it under xvfb-run)";
        ASSERT_TRUE(fReceiver.start()) << fReceiver.lastError().toStdString();
        fConfig = std::make_unique<testsupport::TempConfigDir>();
        // A notification area, as a desktop has: the first run must still show the window.
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (!trayer.isEmpty()) {
            fBandeja.start(trayer,
                           {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                            QStringLiteral("--height"), QStringLiteral("32")});
            ASSERT_TRUE(apptest::aguarda([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
        }
    }
    void TearDown() override {
        if (fBandeja.state() != QProcess::NotRunning) {
            fBandeja.kill();
            fBandeja.waitForFinished(10000);
        }
    }

    // Clicks Testar and waits for the last line.
    QList<TLinhaDiagnostico> testa(TfrmPrincipal& f) {
        QSignalSpy fim(&f, &TfrmPrincipal::diagnosticoConcluido);
        QTest::mouseClick(f.btnTestar, Qt::LeftButton);
        // The window goes on answering while the checks wait for the database and the network.
        EXPECT_TRUE(f.diagnosticoEmAndamento());
        EXPECT_FALSE(f.btnTestar->isEnabled());
        EXPECT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 120000));
        return f.linhasDiagnostico();
    }

    QProcess fBandeja;
    ReceiverProcess fReceiver;
    std::unique_ptr<testsupport::TempConfigDir> fConfig;
};

TEST_F(PrimeiraExecucaoTest, DaPastaVaziaAoPrimeiroEnvio) {
    const testsupport::PgServer& pg = testsupport::postgres();
    const QString banco = testsupport::createKavroDatabase(
        QStringLiteral("app_primeira_execucao"),
        {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_sales.sql")});
    const QString pendentesSql =
        QStringLiteral("SELECT count(*) FROM venda WHERE NOT online AND sit_001 IN (1, 2)");
    const int pendentes = testsupport::scalarPg(banco, pendentesSql).toInt();
    ASSERT_GT(pendentes, 0);
    const QString config = QDir(fConfig->path()).filePath(QStringLiteral("Config.ini"));

    // 1. Nothing in the folder: the window opens by itself on its connection page.
    TfrmPrincipal f;
    f.TimerIniciar->stop();
    f.apresenta();
    ASSERT_TRUE(apptest::aguarda([&] { return f.isVisible(); }, 20000));
    EXPECT_EQ(f.pgcMonitor->currentWidget(), f.tsConexao);
    EXPECT_TRUE(f.lblNaoConfigurado->isVisible());
    EXPECT_EQ(f.lblNaoConfigurado->text(), TfrmPrincipal::MSG_NAO_CONFIGURADO);
    salva(&f, QStringLiteral("primeira-execucao-1-nao-configurado"));

    // Synchronising now writes nothing: it brings the connection page back.
    f.pgcMonitor->setCurrentWidget(f.tsLog);
    QTest::mouseClick(f.btnSyncronizar, Qt::LeftButton);
    EXPECT_FALSE(f.execucaoEmAndamento());
    EXPECT_EQ(f.pgcMonitor->currentWidget(), f.tsConexao);
    EXPECT_FALSE(QFileInfo::exists(config));
    EXPECT_TRUE(QDir(fConfig->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

    // 2. The connection typed in, with a wrong password: the database check fails with its cause.
    // On its circle: a radio button takes clicks on its circle and its text only.
    QAbstractButton* kavro = f.rgProdutoConexao->item(tsKAVRO);
    QTest::mouseClick(kavro, Qt::LeftButton, {}, QPoint(8, kavro->height() / 2));
    ASSERT_EQ(f.rgProdutoConexao->itemIndex(), int(tsKAVRO));
    EXPECT_EQ(f.rgTipoSoftware->itemIndex(), int(tsKAVRO));
    digita(f.edtServidor, pg.host);
    digita(f.edtPorta, QString::number(pg.port));
    digita(f.edtBanco, banco);
    digita(f.edtUsuario, pg.user);
    digita(f.edtSenha, QStringLiteral("senha-errada"));
    digita(f.edtUrlBase, fReceiver.baseUrl());
    const QList<TLinhaDiagnostico> errada = testa(f);
    salva(&f, QStringLiteral("primeira-execucao-2-senha-errada"));
    bool recusada = false;
    for (const TLinhaDiagnostico& l : errada)
        recusada |=
            l.nivel == TLinhaDiagnostico::TNivel::FALHA && l.nome == QStringLiteral("Banco de dados") &&
            l.achado.contains(
                QStringLiteral("o servidor recusou o usuário %1 ou a senha (código 28P01)").arg(pg.user));
    EXPECT_TRUE(recusada) << linhas(errada).toStdString();
    EXPECT_FALSE(QFileInfo::exists(config)) << "trying writes nothing into the settings folder";

    // 3. The right password: every check passes, database and cloud included.
    digita(f.edtSenha, pg.password);
    const QList<TLinhaDiagnostico> certa = testa(f);
    salva(&f, QStringLiteral("primeira-execucao-3-teste-ok"));
    QStringList oks;
    for (const TLinhaDiagnostico& l : certa) {
        EXPECT_NE(l.nivel, TLinhaDiagnostico::TNivel::FALHA) << l.texto().toStdString();
        if (l.nivel == TLinhaDiagnostico::TNivel::OK)
            oks << l.nome;
    }
    for (const QString& nome :
         {QStringLiteral("Produto"), QStringLiteral("Banco de dados"), QStringLiteral("Lote ("),
          QStringLiteral("Conexão TCP"), QStringLiteral("Relógio")})
        EXPECT_FALSE(
            oks.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(nome))).isEmpty())
            << nome.toStdString() << "\n"
            << linhas(certa).toStdString();
    EXPECT_FALSE(QFileInfo::exists(config));

    // 4. Saved: Config.ini with the connection, the password scrambled, for the owner only.
    QTest::mouseClick(f.btnSalvar, Qt::LeftButton);
    salva(&f, QStringLiteral("primeira-execucao-4-salvo"));
    ASSERT_TRUE(QFileInfo::exists(config));
    EXPECT_EQ(QFileInfo(config).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    const auto le = [](const char* secao, const char* chave) {
        return THelperSystem::LeString(QString(), QString::fromLatin1(secao), QString::fromLatin1(chave),
                                       QStringLiteral("<ausente>"));
    };
    EXPECT_EQ(le("CONEXAO", "SERVIDOR"), pg.host);
    EXPECT_EQ(le("CONEXAO", "PORTA"), QString::number(pg.port));
    EXPECT_EQ(le("CONEXAO", "BANCO"), banco);
    EXPECT_EQ(le("CONEXAO", "USUARIO"), pg.user);
    const QString senha = le("CONEXAO", "SENHA");
    EXPECT_NE(senha, pg.password);
    EXPECT_EQ(THelperSystem::doCrypt(QStringLiteral("D"), senha), pg.password);
    QFile bruto(config);
    ASSERT_TRUE(bruto.open(QIODevice::ReadOnly));
    EXPECT_FALSE(bruto.readAll().contains(pg.password.toUtf8())) << "the password is never stored in clear";
    EXPECT_EQ(le("MONITORAMENTO_BANCO", "TIPO_SOFTWARE"), QStringLiteral("0"));
    EXPECT_EQ(le("NUVEM", "URL_BASE"), fReceiver.baseUrl());
    // The settings page's keys go with it, so the file is whole.
    EXPECT_EQ(le("MONITORAMENTO_BANCO", "SYNC_VENDAS_FINALIZADAS"), QStringLiteral("1"));
    EXPECT_FALSE(QFileInfo::exists(QDir(fConfig->path()).filePath(QStringLiteral("String_Conexao.ini"))));
    EXPECT_FALSE(f.lblNaoConfigurado->isVisible());
    EXPECT_EQ(testsupport::scalarPg(banco, pendentesSql).toInt(), pendentes) << "saving sends nothing";

    // 5. The first synchronisation sends the pending sales.
    fConfig->writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_TESTE_INTERNET"),
                      QStringLiteral("http://127.0.0.1:%1/").arg(fReceiver.port()));
    QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
    QTest::mouseClick(f.btnSyncronizar, Qt::LeftButton);
    ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 180000));
    salva(&f, QStringLiteral("primeira-execucao-5-primeiro-envio"));
    EXPECT_EQ(testsupport::scalarPg(banco, pendentesSql).toInt(), 0)
        << f.linhasLog().join('\n').toStdString();
    EXPECT_GT(fReceiver.countRecords(QStringLiteral("venda")), 0) << f.linhasLog().join('\n').toStdString();

    // 6. The diagnostic, one click away, on the settings now in use.
    QSignalSpy diagnostico(&f, &TfrmPrincipal::diagnosticoConcluido);
    QTest::mouseClick(f.btnDiagnostico, Qt::LeftButton);
    ASSERT_TRUE(apptest::aguarda([&] { return diagnostico.count() > 0; }, 120000));
    salva(&f, QStringLiteral("primeira-execucao-6-diagnostico"));
    const QList<TLinhaDiagnostico> geral = f.linhasDiagnostico();
    bool ultima = false;
    for (const TLinhaDiagnostico& l : geral) {
        EXPECT_NE(l.nivel, TLinhaDiagnostico::TNivel::FALHA) << l.texto().toStdString();
        ultima |=
            l.nome == QStringLiteral("Última sincronização") && l.nivel == TLinhaDiagnostico::TNivel::OK;
    }
    EXPECT_TRUE(ultima) << linhas(geral).toStdString();
}

// MIRDANE with settings files that lack the database: the page saves String_Conexao.ini in the
// product's own form and keeps every key and comment of both files that it does not show.
TEST_F(PrimeiraExecucaoTest, MIRDANEGuardaAsChavesQueAPaginaNaoMostra) {
    const testsupport::FbServer& fb = testsupport::firebird();
    const QString banco = testsupport::createFirebirdDatabase(
        QStringLiteral("app_primeira_mirdane.fdb"), tsMIRDANE,
        {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_sales.sql")});
    const QDir pasta(fConfig->path());
    const auto grava = [&](const QString& nome, const QByteArray& bytes) {
        QFile f(pasta.filePath(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    grava(QStringLiteral("Config.ini"),
          QStringLiteral("[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=1\r\n[NUVEM]\r\nTIMEOUT_LEITURA=45\r\n"
                         "URL_TESTE_INTERNET=http://127.0.0.1:%1/\r\n[GERAL]\r\nENGINE_CONEXAO=0\r\n")
              .arg(fReceiver.port())
              .toUtf8());
    grava(QStringLiteral("String_Conexao.ini"), "; banco do PDV\r\n[CONEXAO]\r\nCHARSET=UTF8\r\n");

    TfrmPrincipal f;
    f.TimerIniciar->stop();
    f.apresenta();
    // Settings are there, so the window stays where the desktop keeps it; it says what is missing.
    apptest::aguarda([] { return false; }, 500);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.pgcMonitor->currentWidget(), f.tsConexao);
    EXPECT_FALSE(f.lblNaoConfigurado->isHidden());
    f.AbrirClick();
    ASSERT_TRUE(apptest::aguarda([&] { return f.isVisible(); }, 20000));
    EXPECT_EQ(f.rgProdutoConexao->itemIndex(), int(tsMIRDANE));
    EXPECT_EQ(f.edtPorta->text(), QStringLiteral("3050"));
    EXPECT_EQ(f.edtUsuario->text(), QStringLiteral("SYSDBA"));
    digita(f.edtServidor, fb.host);
    digita(f.edtPorta, QString::number(fb.port));
    digita(f.edtBanco, banco);
    digita(f.edtUsuario, fb.user);
    digita(f.edtSenha, fb.password);
    digita(f.edtUrlBase, fReceiver.baseUrl());
    const QList<TLinhaDiagnostico> teste = testa(f);
    bool conectou = false;
    for (const TLinhaDiagnostico& l : teste) {
        EXPECT_NE(l.nivel, TLinhaDiagnostico::TNivel::FALHA) << l.texto().toStdString();
        conectou |= l.nome == QStringLiteral("Banco de dados") && l.nivel == TLinhaDiagnostico::TNivel::OK &&
                    l.achado.contains(QStringLiteral("Firebird"));
    }
    EXPECT_TRUE(conectou) << linhas(teste).toStdString();

    QTest::mouseClick(f.btnSalvar, Qt::LeftButton);
    salva(&f, QStringLiteral("primeira-execucao-mirdane-salvo"));
    EXPECT_TRUE(f.lblNaoConfigurado->isHidden());
    for (const QString& nome : {QStringLiteral("Config.ini"), QStringLiteral("String_Conexao.ini")}) {
        SCOPED_TRACE(nome.toStdString());
        EXPECT_EQ(QFileInfo(pasta.filePath(nome)).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                  QFile::ReadOwner | QFile::WriteOwner);
    }
    const auto le = [](const QString& arquivo, const char* secao, const char* chave) {
        return THelperSystem::LeString(arquivo, QString::fromLatin1(secao), QString::fromLatin1(chave),
                                       QStringLiteral("<ausente>"));
    };
    const QString conexao = QStringLiteral("String_Conexao.ini");
    EXPECT_EQ(le(conexao, "CONEXAO", "HOSTNAME"), fb.host);
    EXPECT_EQ(le(conexao, "CONEXAO", "Porta"), QString::number(fb.port));
    EXPECT_EQ(le(conexao, "CONEXAO", "DATABASE"), banco);
    EXPECT_EQ(le(conexao, "CONEXAO", "USER_NAME"), fb.user);
    // The form MIRDANE itself reads and writes.
    EXPECT_EQ(le(conexao, "CONEXAO", "PASSWORD"), fb.password);
    EXPECT_EQ(le(conexao, "CONEXAO", "CHARSET"), QStringLiteral("UTF8"));
    QFile bruto(pasta.filePath(conexao));
    ASSERT_TRUE(bruto.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bruto.readAll().startsWith("; banco do PDV\r\n[CONEXAO]\r\n"));
    EXPECT_EQ(le(QString(), "NUVEM", "TIMEOUT_LEITURA"), QStringLiteral("45"));
    EXPECT_EQ(le(QString(), "GERAL", "ENGINE_CONEXAO"), QStringLiteral("0"));
    EXPECT_EQ(le(QString(), "MONITORAMENTO_BANCO", "TIPO_SOFTWARE"), QStringLiteral("1"));
    EXPECT_EQ(le(QString(), "NUVEM", "URL_BASE"), fReceiver.baseUrl());
    EXPECT_EQ(le(QString(), "CONEXAO", "SENHA"), QStringLiteral("<ausente>"));

    QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
    QTest::mouseClick(f.btnSyncronizar, Qt::LeftButton);
    ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 180000));
    salva(&f, QStringLiteral("primeira-execucao-mirdane-envio"));
    EXPECT_GT(fReceiver.countRecords(QStringLiteral("venda")), 0) << f.linhasLog().join('\n').toStdString();
}

} // namespace
