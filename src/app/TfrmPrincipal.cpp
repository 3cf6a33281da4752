/*
 * Main window of a background sales monitor. It builds a side panel with a state indicator and
 * command buttons, a tabbed area with an activity log, a settings page and a connection page, and
 * a system tray icon with its menu. Settings move through fVinculos: vinculaControles pairs each
 * page key with its control, carregaConfiguracao fills the controls, and valoresDaPagina reads
 * them back for saving. Synchronisation runs, the last-sale query and diagnostics run on pool
 * threads behind QFutureWatcher members, whose finished signals arrive on the GUI thread. Worker
 * code reaches widgets only through naJanela. fEmExecucao and the lock fTrava keep runs from
 * overlapping, and encerraTarefas waits for all three tasks before the window goes away.
 */
#include "app/TfrmPrincipal.h"
#include "app/TCircularProgress.h"
#include "app/TConfiguracaoConexao.h"
#include "app/TEvMsgDlg.h"
#include "app/TRadioGroup.h"
#include "app/TStatusPendencias.h"
#include "app/TTema.h"
#include "engine/TEstadoSync.h"
#include "export/TExecucao.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/TArquivoRegular.h"
#include "util/THelperSystem.h"
#include "util/TInicioAutomatico.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <utility>

namespace {
// Initial and minimum window size, in pixels; the window can grow but never shrink below this.
constexpr int LARGURA = 741;
constexpr int ALTURA = 486;
constexpr int LARGURA_PAINEL = 201;
// Indexes passed to TTema::imagemBotao; btnMonitoramento's "imagem" property records which of the
// on/off indexes it currently shows.
constexpr int IMAGEM_LIGADO = 0;
constexpr int IMAGEM_DESLIGADO = 1;
constexpr int IMAGEM_SAIR = 2;
constexpr int IMAGEM_SYNC = 4;

// Creates a label parented to pai, so Qt deletes it along with its parent, and sets its object
// name from a Latin-1 C string.
QLabel* rotulo(const QString& texto, const char* nome, QWidget* pai) {
    auto* l = new QLabel(texto, pai);
    l->setObjectName(QString::fromLatin1(nome));
    return l;
}
} // namespace

TfrmPrincipal::TfrmPrincipal(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(CAPTION);
    setWindowIcon(TTema::iconePrograma());
    setFont(TTema::fonteJanela());
    resize(LARGURA, ALTURA);
    setMinimumSize(LARGURA, ALTURA);
    // Created before the warning callback below is installed, because that callback writes through
    // acrescentaLog into this history.
    fLogHistorico = std::make_unique<TLogHistorico>();
    // A history that cannot be written is said once on screen, and again when it recovers.
    fLogHistorico->defineAviso([this](const QString& aviso) { acrescentaLog(aviso); });
    // A setting out of its bounds is said once, in this log, whichever thread read it.
    Config::defineAviso([this](const QString& aviso) { registraLog(aviso); });

    // criaControles must come first: vinculaControles and the try blocks below read the widgets it
    // creates.
    criaControles();
    criaBandeja();
    criaTimers();
    vinculaControles();

    // concluiExecucao clears fEmExecucao and frees the lock, so every run started by
    // iniciaExecucao ends there on the GUI thread.
    connect(&fExecucao, &QFutureWatcher<void>::finished, this, &TfrmPrincipal::concluiExecucao);
    // A single thread in this pool means two diagnostics can never run at once, on top of the
    // isRunning checks in the click handlers.
    fPoolDiagnostico.setMaxThreadCount(1);
    // Runs on the GUI thread once the diagnostic task returns; by then all its lines have been
    // queued to acrescentaDiagnostico and counted in fLinhasDiagnostico.
    connect(&fDiagnostico, &QFutureWatcher<bool>::finished, this, [this] {
        pbDiagnostico->hide();
        int falhas = 0, avisos = 0;
        for (const TLinhaDiagnostico& l : fLinhasDiagnostico) {
            // Each comparison adds 1 when true; with two FALHA lines and one AVISO the label reads
            // "Concluído: 2 falha(s), 1 aviso(s)."
            falhas += l.nivel == TLinhaDiagnostico::TNivel::FALHA;
            avisos += l.nivel == TLinhaDiagnostico::TNivel::AVISO;
        }
        // The first failure is the cause to read: it is brought into view, not left above the scroll.
        for (int i = 0; i < fLinhasDiagnostico.size(); ++i)
            if (fLinhasDiagnostico[i].nivel == TLinhaDiagnostico::TNivel::FALHA) {
                // Jumping to the end first means the move back to the failing block scrolls
                // upward, so that line lands near the top of the view rather than at the bottom.
                // Block i matches line i as long as each line's text is one paragraph, because
                // acrescentaDiagnostico adds one block per line.
                reDiagnostico->moveCursor(QTextCursor::End);
                reDiagnostico->setTextCursor(QTextCursor(reDiagnostico->document()->findBlockByNumber(i)));
                reDiagnostico->ensureCursorVisible();
                break;
            }
        lblDiagnostico->setText(
            falhas == 0 && avisos == 0
                ? QStringLiteral("Concluído: tudo certo.")
                : QStringLiteral("Concluído: %1 falha(s), %2 aviso(s).").arg(falhas).arg(avisos));
        // The watcher no longer reports running, so Testar, Salvar and Diagnóstico become
        // available again.
        atualizaComandosConexao();
        emit diagnosticoConcluido();
    });
    connect(&fConsulta, &QFutureWatcher<TResultadoConsulta>::finished, this, [this] {
        // Override cursors stack, so this restore pairs with the single setOverrideCursor in
        // btnConsultarVendaClick.
        QApplication::restoreOverrideCursor();
        btnConsultarVenda->setEnabled(true);
        // The future has finished, so result() returns at once instead of blocking the GUI thread.
        const TResultadoConsulta r = fConsulta.result();
        if (r.sucesso)
            TEvMsgDlg::information(this, r.texto);
        else
            TEvMsgDlg::error(this, r.texto);
        emit consultaConcluida();
    });

    // Window creation: a failure is logged and skips the remaining steps.
    try {
        pgcMonitor->setCurrentIndex(0);
        carregaConfiguracao();
        // TimerMonitoramento has not been started at this point, so the settings page begins
        // enabled.
        tsConfiguracoes->setEnabled(!TimerMonitoramento->isActive());
        // The build information is appended only after the settings loaded, since an exception
        // above skips this step.
        setWindowTitle(CAPTION + QStringLiteral(" [") + THelperSystem::doGetBuildInfo() +
                       QStringLiteral("]"));
    } catch (const std::exception& e) {
        registraLog(errorText(e));
    }
    try {
        // A separate try, so the connection page is still filled when the settings failed; the
        // product comes from rgTipoSoftware as carregaConfiguracao left it.
        carregaConexao(rgTipoSoftware->itemIndex());
    } catch (const std::exception& e) {
        registraLog(errorText(e));
    }
    // Shows or hides the "not configured" banner for the product just loaded.
    atualizaConfigurado();
    // false: no run has succeeded yet, so only stored state and the time feed the labels and the
    // alert.
    atualizaEstadoSync(false, QDateTime::currentDateTime());

    // screen() can be null while the window has no screen; then the window stays where Qt put it.
    // Otherwise it is centred on the screen's area minus panels and taskbars.
    if (const QScreen* s = screen()) {
        const QRect r = s->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

// Waits with no deadline for the run, the query and the diagnostic, then drops the Config
// callback, which captures this window, before members are destroyed.
TfrmPrincipal::~TfrmPrincipal() {
    // Tasks must not outlive the window they report to.
    encerraTarefas(-1);
    // Config may warn from any thread; without clearing the callback it would call registraLog on
    // a destroyed window.
    Config::defineAviso({});
    // The last adapter goes with its connection.
    fExportacao.reset();
}

void TfrmPrincipal::criaControles() {
    // Zero margins and spacing let the coloured side panel touch the window's edges.
    auto* raiz = new QHBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    // Left panel: logo, state indicator, command buttons.
    pnlLateral = new QFrame(this);
    pnlLateral->setObjectName(QStringLiteral("pnlLateral"));
    pnlLateral->setFixedWidth(LARGURA_PAINEL);
    auto* lateral = new QVBoxLayout(pnlLateral);
    lateral->setContentsMargins(0, 14, 0, 0);
    lateral->setSpacing(0);

    imgLogo = new QLabel(pnlLateral);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setAlignment(Qt::AlignCenter);
    // The pixmap is rendered at the device pixel ratio so the logo stays sharp on high-density
    // screens.
    imgLogo->setPixmap(QIcon(TTema::caminhoLogo()).pixmap(QSize(180, 128), devicePixelRatioF()));
    lateral->addWidget(imgLogo, 0, Qt::AlignHCenter);
    // This stretch and the one after the diagnostic button keep the indicator block centred
    // between the logo and the buttons.
    lateral->addStretch(1);

    Loarder = new TCircularProgress(pnlLateral);
    Loarder->setObjectName(QStringLiteral("Loarder"));
    Loarder->setColor(Qt::white);
    Loarder->setText(TEXTO_PARADO);
    Loarder->setFixedSize(150, 150);
    lateral->addWidget(Loarder, 0, Qt::AlignHCenter);
    lblEstadoSync = rotulo(QString(), "lblEstadoSync", pnlLateral);
    lblEstadoSync->setAlignment(Qt::AlignCenter);
    lblEstadoSync->setWordWrap(true);
    lblEstadoSync->setStyleSheet(QStringLiteral("color: white; font-size: 8pt;"));
    lateral->addSpacing(6);
    lateral->addWidget(lblEstadoSync);
    // Outside the pages, so that it answers while monitoring too.
    btnDiagnostico = new QPushButton(QStringLiteral("Diagnóstico"), pnlLateral);
    btnDiagnostico->setObjectName(QStringLiteral("btnDiagnostico"));
    btnDiagnostico->setCursor(Qt::PointingHandCursor);
    btnDiagnostico->setToolTip(QStringLiteral("Verifica a configuração, o banco de dados e a nuvem"));
    lateral->addSpacing(6);
    lateral->addWidget(btnDiagnostico, 0, Qt::AlignHCenter);
    lateral->addStretch(1);

    auto* pnlBotoes = new QFrame(pnlLateral);
    pnlBotoes->setObjectName(QStringLiteral("pnlBotoes"));
    auto* botoes = new QHBoxLayout(pnlBotoes);
    botoes->setContentsMargins(6, 8, 6, 8);
    botoes->setSpacing(4);
    // Each command button gets a 48 px icon inside a fixed 60 px square; a tool tip is set only
    // when the text is not empty.
    auto botao = [&](const char* nome, int imagem, const QString& dica) {
        auto* b = new QToolButton(pnlBotoes);
        b->setObjectName(QString::fromLatin1(nome));
        b->setIcon(TTema::imagemBotao(imagem));
        b->setIconSize(QSize(48, 48));
        b->setFixedSize(60, 60);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoRaise(true);
        if (!dica.isEmpty())
            b->setToolTip(dica);
        botoes->addWidget(b);
        return b;
    };
    btnMonitoramento = botao("btnMonitoramento", IMAGEM_DESLIGADO, QString());
    // Recorded alongside the icon; setImagemMonitoramento keeps both in step.
    btnMonitoramento->setProperty("imagem", IMAGEM_DESLIGADO);
    btnSyncronizar = botao("btnSyncronizar", IMAGEM_SYNC, QStringLiteral("ATUALIZAÇÃO RÁPIDA"));
    btnSair = botao("btnSair", IMAGEM_SAIR, QStringLiteral("ENCERRAR MONITOR DE VENDAS"));
    lateral->addWidget(pnlBotoes);
    raiz->addWidget(pnlLateral);

    connect(btnMonitoramento, &QToolButton::clicked, this, &TfrmPrincipal::btnMonitoramentoClick);
    connect(btnSyncronizar, &QToolButton::clicked, this, &TfrmPrincipal::btnSyncronizarClick);
    connect(btnSair, &QToolButton::clicked, this, &TfrmPrincipal::btnSairClick);
    connect(btnDiagnostico, &QPushButton::clicked, this, &TfrmPrincipal::btnDiagnosticoClick);

    // Right area: the page control, tabs at the bottom.
    auto* direita = new QVBoxLayout();
    direita->setContentsMargins(6, 6, 6, 4);
    pgcMonitor = new QTabWidget(this);
    pgcMonitor->setObjectName(QStringLiteral("pgcMonitor"));
    pgcMonitor->setTabPosition(QTabWidget::South);
    pgcMonitor->setDocumentMode(false);
    pgcMonitor->setUsesScrollButtons(false);

    tsLog = new QWidget(pgcMonitor);
    tsLog->setObjectName(QStringLiteral("tsLog"));
    auto* logLayout = new QVBoxLayout(tsLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    reLog = new QPlainTextEdit(tsLog);
    reLog->setObjectName(QStringLiteral("reLog"));
    reLog->setReadOnly(true);
    reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = TTema::fonteMonoespacada();
    mono.setPointSize(9);
    reLog->setFont(mono);
    // A custom policy so a right click opens pmSistema instead of the editor's built-in menu.
    reLog->setContextMenuPolicy(Qt::CustomContextMenu);
    logLayout->addWidget(reLog);

    pmSistema = new QMenu(this);
    pmSistema->setObjectName(QStringLiteral("pmSistema"));
    actLimparLog = pmSistema->addAction(QStringLiteral("Limpar Log"));
    pmSistema->addSeparator();
    actSyncronizarLog = pmSistema->addAction(QStringLiteral("Syncronizar Dados"));
    // On the state text under the indicator, so the log's own menu stays as it is.
    actAbrirPastaLogs = new QAction(QStringLiteral("Abrir Pasta de Logs"), this);
    lblEstadoSync->addAction(actAbrirPastaLogs);
    lblEstadoSync->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actAbrirPastaLogs, &QAction::triggered, this, [this] {
        // The folder is created first, so it opens even before any history file has been written.
        QDir().mkpath(fLogHistorico->pasta());
        QDesktopServices::openUrl(QUrl::fromLocalFile(fLogHistorico->pasta()));
    });
    connect(actLimparLog, &QAction::triggered, this, &TfrmPrincipal::LimparLogClick);
    connect(actSyncronizarLog, &QAction::triggered, this, &TfrmPrincipal::btnSyncronizarClick);
    connect(reLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmSistema->popup(reLog->viewport()->mapToGlobal(p)); });

    tsConfiguracoes = criaPaginaConfiguracoes();
    tsConexao = criaPaginaConexao();
    // Tab order matters: index 0 is the log, which setCurrentIndex(0) elsewhere brings forward
    // before runs.
    pgcMonitor->addTab(tsLog, QStringLiteral("LOG DE ATIVIDADES"));
    pgcMonitor->addTab(tsConfiguracoes, QStringLiteral("CONFIGURAÇÕES"));
    pgcMonitor->addTab(tsConexao, QStringLiteral("CONEXÃO"));
    // Banner above the tabs, hidden until atualizaConfigurado finds no settings file or no
    // connection.
    lblNaoConfigurado = rotulo(MSG_NAO_CONFIGURADO, "lblNaoConfigurado", this);
    lblNaoConfigurado->setWordWrap(true);
    lblNaoConfigurado->setStyleSheet(QStringLiteral("background-color: #fff4ce; color: #4a3b00; border: 1px "
                                                    "solid #e0c36a; padding: 6px; font-weight: bold;"));
    lblNaoConfigurado->hide();
    direita->addWidget(lblNaoConfigurado);
    direita->addWidget(pgcMonitor);
    // The right-hand layout takes all spare width (stretch 1); the side panel keeps its fixed
    // width.
    raiz->addLayout(direita, 1);
}

// Builds the settings page; every control created here is listed in vinculaControles, apart from
// the start-with-system box and the query button.
QWidget* TfrmPrincipal::criaPaginaConfiguracoes() {
    auto* pagina = new QWidget(pgcMonitor);
    pagina->setObjectName(QStringLiteral("tsConfiguracoes"));
    auto* grade = new QGridLayout(pagina);
    grade->setContentsMargins(12, 10, 12, 10);
    grade->setHorizontalSpacing(14);
    grade->setVerticalSpacing(12);

    // Top left: interval, batch size and the company's identification.
    auto* campos = new QGridLayout();
    campos->setHorizontalSpacing(8);
    campos->setVerticalSpacing(7);
    edtIntervaloMonitoramento = new QSpinBox(pagina);
    edtIntervaloMonitoramento->setObjectName(QStringLiteral("edtIntervaloMonitoramento"));
    // The spin range comes from the same table of bounds that Config uses for this key.
    edtIntervaloMonitoramento->setRange(Config::linha(Config::Intervalo).limites.minimo,
                                        Config::linha(Config::Intervalo).limites.maximo);
    edtIntervaloMonitoramento->setFixedWidth(70);
    edtQtdePorLote = new QSpinBox(pagina);
    edtQtdePorLote->setObjectName(QStringLiteral("edtQtdePorLote"));
    // The page offers less than a run would take.
    edtQtdePorLote->setRange(Config::linha(Config::QtdeLote).limites.minimo, 5000);
    edtQtdePorLote->setFixedWidth(70);
    edtCNPJ = new QLineEdit(pagina);
    edtCNPJ->setObjectName(QStringLiteral("edtCNPJ"));
    edtCNPJ->setMinimumWidth(140);
    campos->addWidget(rotulo(QStringLiteral("Intervalo Monitoramento"), "lblIntervaloMonitoramento", pagina),
                      0, 0);
    campos->addWidget(edtIntervaloMonitoramento, 0, 1);
    campos->addWidget(rotulo(QStringLiteral("minutos"), "lblMinutos", pagina), 0, 2);
    campos->addWidget(rotulo(QStringLiteral("Qtde de registros por Lote"), "lblQtdePorLote", pagina), 1, 0);
    campos->addWidget(edtQtdePorLote, 1, 1);
    campos->addWidget(rotulo(QStringLiteral("Identificação Base Cloud"), "lblCNPJ", pagina), 2, 0);
    campos->addWidget(edtCNPJ, 2, 1, 1, 3);
    campos->setColumnStretch(3, 1);
    // Only the labels created so far get a fixed width policy, leaving the extra width to the
    // edits in column 1 and the stretched column 3.
    for (QLabel* l : pagina->findChildren<QLabel*>())
        l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    grade->addLayout(campos, 0, 0);

    rgTipoAmbiente = new TRadioGroup(QStringLiteral("AMBIENTE"),
                                     {QStringLiteral("PRODUÇÃO"), QStringLiteral("HOMOLOGAÇÃO")}, 1, pagina);
    rgTipoAmbiente->setObjectName(QStringLiteral("rgTipoAmbiente"));
    rgTipoAmbiente->setMinimumWidth(150);
    grade->addWidget(rgTipoAmbiente, 0, 1);

    rgTipoSoftware = new TRadioGroup(
        QStringLiteral("TIPO SOFTWARE"),
        {QStringLiteral("KAVRO"), QStringLiteral("MIRDANE"), QStringLiteral("TEZLO")}, 3, pagina);
    rgTipoSoftware->setObjectName(QStringLiteral("rgTipoSoftware"));
    grade->addWidget(rgTipoSoftware, 1, 0, 1, 2);

    auto caixa = [&](const char* nome, const QString& texto) {
        auto* c = new QCheckBox(texto, pagina);
        c->setObjectName(QString::fromLatin1(nome));
        return c;
    };
    auto* opcoes = new QVBoxLayout();
    opcoes->setSpacing(5);
    ckbIniciarMonitoramento =
        caixa("ckbIniciarMonitoramento", QStringLiteral("Iniciar Monitoramento Automaticamente"));
    ckbExibeLogEnvio = caixa("ckbExibeLogEnvio", QStringLiteral("Exibe Log de Envio"));
    ckbExibeLogRetorno = caixa("ckbExibeLogRetorno", QStringLiteral("Exibe Log de Retorno"));
    ckbEncoding = caixa("ckbEncoding", QStringLiteral("Encoding JSON"));
    // Not a key of the settings file: the box shows whether the desktop entry
    // exists and installs or removes it at once.
    ckbIniciarComSistema = caixa("ckbIniciarComSistema", QStringLiteral("Iniciar com o Sistema"));
    ckbIniciarComSistema->setChecked(TInicioAutomatico::instalado());
    connect(ckbIniciarComSistema, &QCheckBox::toggled, this, [this](bool marcado) {
        try {
            // The desktop entry is given a settings folder only when one was chosen through the
            // environment variable or the --config-dir argument; otherwise an empty string is
            // passed.
            if (marcado)
                TInicioAutomatico::instala(
                    QCoreApplication::applicationFilePath(),
                    qEnvironmentVariable("NORVALIS_CONFIG_DIR").isEmpty() &&
                            !QCoreApplication::arguments().contains(QStringLiteral("--config-dir"))
                        ? QString()
                        : THelperSystem::settingsDir());
            else
                TInicioAutomatico::remove();
        } catch (const std::exception& e) {
            // The blocker keeps the reset from emitting toggled again and repeating the install or
            // removal that just failed.
            const QSignalBlocker bloqueio(ckbIniciarComSistema);
            ckbIniciarComSistema->setChecked(TInicioAutomatico::instalado());
            TEvMsgDlg::error(this, errorText(e));
        }
    });
    for (QCheckBox* c :
         {ckbIniciarMonitoramento, ckbExibeLogEnvio, ckbExibeLogRetorno, ckbEncoding, ckbIniciarComSistema})
        opcoes->addWidget(c);
    grade->addLayout(opcoes, 2, 0);

    auto* consulta = new QVBoxLayout();
    consulta->setSpacing(8);
    btnConsultarVenda = new QPushButton(QStringLiteral("Consultar Última Venda"), pagina);
    btnConsultarVenda->setObjectName(QStringLiteral("btnConsultarVenda"));
    btnConsultarVenda->setCursor(Qt::PointingHandCursor);
    ckbGerarSomenteJson = caixa("ckbGerarSomenteJson", QStringLiteral("Gerar somente JSON"));
    consulta->addWidget(btnConsultarVenda);
    consulta->addWidget(ckbGerarSomenteJson);
    consulta->addStretch(1);
    grade->addLayout(consulta, 2, 1);
    connect(btnConsultarVenda, &QPushButton::clicked, this, &TfrmPrincipal::btnConsultarVendaClick);

    auto* replicacao = new QGroupBox(QStringLiteral("OPÇÕES DE REPLICAÇÃO"), pagina);
    replicacao->setObjectName(QStringLiteral("gbReplicacao"));
    auto* colunas = new QGridLayout(replicacao);
    colunas->setContentsMargins(10, 6, 10, 6);
    colunas->setHorizontalSpacing(12);
    colunas->setVerticalSpacing(4);
    ckbVendasFinalizadas = caixa("ckbVendasFinalizadas", QStringLiteral("Vendas Finalizadas"));
    ckbVendaCanceladas = caixa("ckbVendaCanceladas", QStringLiteral("Vendas Canceladas"));
    ckbEstoque = caixa("ckbEstoque", QStringLiteral("Estoque"));
    ckbXMLNFCe = caixa("ckbXMLNFCe", QStringLiteral("XML NFC-e"));
    ckbXMLSAT = caixa("ckbXMLSAT", QStringLiteral("XML SAT Fiscal"));
    ckbXMLNFeVenda = caixa("ckbXMLNFeVenda", QStringLiteral("XML NF-e Venda"));
    ckbXMLNFeCompra = caixa("ckbXMLNFeCompra", QStringLiteral("XML NF-e Compra"));
    // The list fixes the layout order: index i goes to row i % 3, column i / 3, so the seven boxes
    // fill three rows of column 0, then column 1, and the last, i = 6, sits in row 0 of column 2.
    const QList<QCheckBox*> ordem = {ckbVendasFinalizadas, ckbVendaCanceladas, ckbEstoque,
                                     ckbXMLNFCe,           ckbXMLSAT,          ckbXMLNFeVenda,
                                     ckbXMLNFeCompra};
    for (int i = 0; i < ordem.size(); ++i) {
        ordem[i]->setParent(replicacao);
        colunas->addWidget(ordem[i], i % 3, i / 3);
    }
    for (int c = 0; c < 3; ++c)
        colunas->setColumnStretch(c, 1);
    grade->addWidget(replicacao, 3, 0, 1, 2);

    grade->setColumnStretch(0, 1);
    // Row 4 is empty; its stretch pushes the page's content to the top.
    grade->setRowStretch(4, 1);
    return pagina;
}

// Builds the connection page: the typed connection fields with Testar and Salvar, and below them
// the diagnostic progress and output.
QWidget* TfrmPrincipal::criaPaginaConexao() {
    auto* pagina = new QWidget(pgcMonitor);
    pagina->setObjectName(QStringLiteral("tsConexao"));
    auto* raiz = new QVBoxLayout(pagina);
    raiz->setContentsMargins(12, 8, 12, 8);
    raiz->setSpacing(6);

    // Fields and their buttons; disabled while monitoring, like the settings page.
    pnlCamposConexao = new QWidget(pagina);
    pnlCamposConexao->setObjectName(QStringLiteral("pnlCamposConexao"));
    auto* campos = new QVBoxLayout(pnlCamposConexao);
    campos->setContentsMargins(0, 0, 0, 0);
    campos->setSpacing(6);
    rgProdutoConexao = new TRadioGroup(
        QStringLiteral("PRODUTO"),
        {QStringLiteral("KAVRO"), QStringLiteral("MIRDANE"), QStringLiteral("TEZLO")}, 3, pnlCamposConexao);
    rgProdutoConexao->setObjectName(QStringLiteral("rgProdutoConexao"));
    campos->addWidget(rgProdutoConexao);

    auto* grade = new QGridLayout();
    grade->setHorizontalSpacing(8);
    grade->setVerticalSpacing(5);
    auto campo = [&](const char* nome) {
        auto* e = new QLineEdit(pnlCamposConexao);
        e->setObjectName(QString::fromLatin1(nome));
        return e;
    };
    edtServidor = campo("edtServidor");
    edtServidor->setToolTip(QStringLiteral("Nome ou endereço do servidor do banco; no Firebird, vazio abre o "
                                           "arquivo do banco nesta máquina"));
    edtPorta = campo("edtPorta");
    edtPorta->setFixedWidth(70);
    edtBanco = campo("edtBanco");
    edtBanco->setToolTip(QStringLiteral("PostgreSQL: o nome do banco; Firebird: o caminho do arquivo .fdb"));
    edtUsuario = campo("edtUsuario");
    edtSenha = campo("edtSenha");
    edtSenha->setEchoMode(QLineEdit::Password);
    edtUrlBase = campo("edtUrlBase");
    edtCNPJConexao = campo("edtCNPJConexao");
    edtCNPJConexao->setPlaceholderText(QStringLiteral("vazio: lido do banco de dados"));
    grade->addWidget(rotulo(QStringLiteral("Servidor"), "lblServidor", pnlCamposConexao), 0, 0);
    grade->addWidget(edtServidor, 0, 1);
    grade->addWidget(rotulo(QStringLiteral("Porta"), "lblPorta", pnlCamposConexao), 0, 2);
    grade->addWidget(edtPorta, 0, 3);
    grade->addWidget(rotulo(QStringLiteral("Banco de dados"), "lblBanco", pnlCamposConexao), 1, 0);
    grade->addWidget(edtBanco, 1, 1, 1, 3);
    grade->addWidget(rotulo(QStringLiteral("Usuário"), "lblUsuario", pnlCamposConexao), 2, 0);
    grade->addWidget(edtUsuario, 2, 1);
    grade->addWidget(rotulo(QStringLiteral("Senha"), "lblSenha", pnlCamposConexao), 2, 2);
    grade->addWidget(edtSenha, 2, 3);
    grade->addWidget(rotulo(QStringLiteral("Endereço da nuvem"), "lblUrlBase", pnlCamposConexao), 3, 0);
    grade->addWidget(edtUrlBase, 3, 1, 1, 3);
    grade->addWidget(rotulo(QStringLiteral("CNPJ"), "lblCNPJConexao", pnlCamposConexao), 4, 0);
    grade->addWidget(edtCNPJConexao, 4, 1);
    grade->setColumnStretch(1, 1);
    edtSenha->setMinimumWidth(120);
    campos->addLayout(grade);

    auto* botoes = new QHBoxLayout();
    btnTestar = new QPushButton(QStringLiteral("Testar"), pnlCamposConexao);
    btnTestar->setObjectName(QStringLiteral("btnTestar"));
    btnSalvar = new QPushButton(QStringLiteral("Salvar"), pnlCamposConexao);
    btnSalvar->setObjectName(QStringLiteral("btnSalvar"));
    for (QPushButton* b : {btnTestar, btnSalvar}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumWidth(90);
        botoes->addWidget(b);
    }
    botoes->addStretch(1);
    campos->addLayout(botoes);
    raiz->addWidget(pnlCamposConexao);

    // What the last test or diagnostic found, line by line as it goes.
    auto* progresso = new QHBoxLayout();
    lblDiagnostico = rotulo(QString(), "lblDiagnostico", pagina);
    pbDiagnostico = new QProgressBar(pagina);
    pbDiagnostico->setObjectName(QStringLiteral("pbDiagnostico"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    pbDiagnostico->setRange(0, 0);
    pbDiagnostico->setTextVisible(false);
    pbDiagnostico->setFixedSize(120, 12);
    pbDiagnostico->hide();
    progresso->addWidget(lblDiagnostico, 1);
    progresso->addWidget(pbDiagnostico);
    raiz->addLayout(progresso);
    reDiagnostico = new QPlainTextEdit(pagina);
    reDiagnostico->setObjectName(QStringLiteral("reDiagnostico"));
    reDiagnostico->setReadOnly(true);
    reDiagnostico->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = TTema::fonteMonoespacada();
    mono.setPointSize(8);
    reDiagnostico->setFont(mono);
    raiz->addWidget(reDiagnostico, 1);

    connect(btnTestar, &QPushButton::clicked, this, &TfrmPrincipal::btnTestarClick);
    connect(btnSalvar, &QPushButton::clicked, this, &TfrmPrincipal::btnSalvarClick);
    // One product and one CNPJ, whichever page they are changed on.
    for (TRadioGroup* grupo : {rgProdutoConexao, rgTipoSoftware})
        for (int i = 0; i < grupo->count(); ++i)
            connect(grupo->item(i), &QAbstractButton::toggled, this, [this, i](bool marcado) {
                // toggled fires for the button losing the check as well; only the newly checked
                // index is passed on. Both groups list the products in the same order, so index i
                // names the same product in either.
                if (marcado)
                    mudaProduto(i);
            });
    // textEdited fires only for user typing, not for setText, so each edit copies the CNPJ to the
    // other field once without bouncing back.
    connect(edtCNPJConexao, &QLineEdit::textEdited, edtCNPJ, &QLineEdit::setText);
    connect(edtCNPJ, &QLineEdit::textEdited, edtCNPJConexao, &QLineEdit::setText);
    return pagina;
}

// The tray icon is created hidden here; apresenta shows it once it knows a tray exists.
void TfrmPrincipal::criaBandeja() {
    trycn = new QSystemTrayIcon(TTema::iconePrograma(), this);
    trycn->setObjectName(QStringLiteral("trycn"));
    trycn->setToolTip(QStringLiteral("Monitor NORVALIS"));
    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    actAbrir = pm->addAction(QStringLiteral("&Abrir"));
    pm->addSeparator();
    actSyncronizarBandeja = pm->addAction(QStringLiteral("Syncronizar Dados"));
    pm->addSeparator();
    actFechar = pm->addAction(QStringLiteral("&Fechar"));
    trycn->setContextMenu(pm);
    connect(actAbrir, &QAction::triggered, this, &TfrmPrincipal::AbrirClick);
    connect(actSyncronizarBandeja, &QAction::triggered, this, &TfrmPrincipal::btnSyncronizarClick);
    connect(actFechar, &QAction::triggered, this, &TfrmPrincipal::FecharClick);
    // Only a double click opens the window; other activations are left to the context menu.
    connect(trycn, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            AbrirClick();
    });
}

void TfrmPrincipal::criaTimers() {
    TimerIniciar = new QTimer(this);
    TimerIniciar->setObjectName(QStringLiteral("TimerIniciar"));
    // Fires once, three seconds after start-up: its handler stops it before deciding whether to
    // begin monitoring.
    TimerIniciar->setInterval(3000);
    connect(TimerIniciar, &QTimer::timeout, this, &TfrmPrincipal::TimerIniciarTimer);

    TimerMonitoramento = new QTimer(this);
    TimerMonitoramento->setObjectName(QStringLiteral("TimerMonitoramento"));
    // One minute until doGravaConfiguracao or btnSalvarClick replaces it with the configured
    // interval.
    TimerMonitoramento->setInterval(60000);
    connect(TimerMonitoramento, &QTimer::timeout, this, &TfrmPrincipal::TimerMonitoramentoTimer);
    // Stale data must show even when no run starts at all.
    TimerAlerta = new QTimer(this);
    TimerAlerta->setObjectName(QStringLiteral("TimerAlerta"));
    TimerAlerta->setInterval(60000);
    connect(TimerAlerta, &QTimer::timeout, this,
            [this] { atualizaEstadoSync(false, QDateTime::currentDateTime()); });
    // Started at once and never stopped, so the sync state and alert refresh every minute whether
    // or not monitoring is on.
    TimerAlerta->start();

    TimerIniciar->start();
}

// Chooses between the tray and a visible window. With a tray, the window stays hidden unless no
// settings file exists yet.
void TfrmPrincipal::apresenta() {
    fBandeja = QSystemTrayIcon::isSystemTrayAvailable();
    // Brings the connection page forward so that, whenever the window is opened, the missing
    // settings are the first thing seen.
    if (naoConfigurado())
        pgcMonitor->setCurrentWidget(tsConexao);
    if (fBandeja) {
        trycn->show();
        // The first run: an icon alone would not say that nothing can be sent yet.
        if (TConfiguracaoConexao::estado(rgTipoSoftware->itemIndex()) ==
            TConfiguracaoConexao::TEstado::SemConfigIni)
            AbrirClick();
        return;
    }
    // Without a tray the window must stay visible, since hiding it would leave no way back.
    show();
    registraLog(MSG_SEM_BANDEJA);
}

// ---- settings page -------------------------------------------------------

void TfrmPrincipal::vinculaControles() {
    // Which control shows which key; names and window defaults are in the settings table.
    const QHash<Config::Chave, QWidget*> controles = {
        {Config::Intervalo, edtIntervaloMonitoramento},
        {Config::QtdeLote, edtQtdePorLote},
        {Config::TipoSoftware, rgTipoSoftware},
        {Config::IniciarAutomaticamente, ckbIniciarMonitoramento},
        {Config::ExibeLogEnvio, ckbExibeLogEnvio},
        {Config::ExibeLogRetorno, ckbExibeLogRetorno},
        {Config::Cnpj, edtCNPJ},
        {Config::SyncVendasFinalizadas, ckbVendasFinalizadas},
        {Config::SyncVendasCanceladas, ckbVendaCanceladas},
        {Config::SyncEstoque, ckbEstoque},
        {Config::SyncXmlSat, ckbXMLSAT},
        {Config::SyncXmlNfe, ckbXMLNFeVenda},
        {Config::SyncXmlNfeCompra, ckbXMLNFeCompra},
        {Config::SyncXmlNfce, ckbXMLNFCe},
        {Config::Encoding, ckbEncoding},
        {Config::GerarJson, ckbGerarSomenteJson},
        {Config::TipoAmbiente, rgTipoAmbiente},
    };
    // fVinculos follows table order, which valoresDaPagina keeps within each kind of control; keys
    // not on the page are skipped.
    for (const Config::TLinha& l : Config::tabela()) {
        if (!Config::naPagina(l.chave))
            continue;
        QWidget* w = controles.value(l.chave);
        // Every page key must have a control in the map above; the assertion checks it in debug
        // builds.
        Q_ASSERT(w);
        fVinculos.append({l.chave, w});
    }
}

// Fills each bound control from the window's view of its key, choosing the setter by the control's
// type.
void TfrmPrincipal::carregaConfiguracao() {
    for (const TVinculo& v : fVinculos) {
        if (auto* spin = qobject_cast<QSpinBox*>(v.controle)) {
            // The spin edit shows the nearest bound of a value outside its range.
            spin->setValue(Config::inteiroNaJanela(v.chave));
        } else if (auto* grupo = qobject_cast<TRadioGroup*>(v.controle)) {
            // The stored integer is the index of the checked radio button.
            grupo->setItemIndex(Config::inteiroNaJanela(v.chave));
        } else if (auto* caixa = qobject_cast<QCheckBox*>(v.controle)) {
            caixa->setChecked(Config::logicoNaJanela(v.chave));
        } else if (auto* edit = qobject_cast<QLineEdit*>(v.controle)) {
            edit->setText(Config::textoNaJanela(v.chave));
        }
    }
    // The page is editable only while monitoring is off, the same rule setStatusControles applies.
    tsConfiguracoes->setEnabled(!TimerMonitoramento->isActive());
}

// Reads the page back as section, name and text triples for the settings writer. Integers are
// written in decimal, a radio group as its item index, a check box as "1" or "0", an edit as
// typed; an interval of 5 becomes "5".
QList<THelperSystem::TValorIni> TfrmPrincipal::valoresDaPagina() const {
    // Spin edits first, then the radio groups, then boxes and text, each in table order.
    QList<THelperSystem::TValorIni> valores;
    const auto valor = [&](Config::Chave chave, const QString& texto) {
        valores.append({Config::secao(chave), Config::nome(chave), texto});
    };
    for (const TVinculo& v : fVinculos)
        if (auto* spin = qobject_cast<QSpinBox*>(v.controle))
            valor(v.chave, QString::number(spin->value()));
    for (const TVinculo& v : fVinculos)
        if (auto* grupo = qobject_cast<TRadioGroup*>(v.controle))
            valor(v.chave, QString::number(grupo->itemIndex()));
    for (const TVinculo& v : fVinculos) {
        if (auto* caixa = qobject_cast<QCheckBox*>(v.controle))
            valor(v.chave, caixa->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        else if (auto* edit = qobject_cast<QLineEdit*>(v.controle))
            valor(v.chave, edit->text());
    }
    return valores;
}

void TfrmPrincipal::doGravaConfiguracao() {
    // One replacement of the file: a failure leaves it as it was, never half of the page.
    THelperSystem::GravaValores(QString(), valoresDaPagina());
    // The interval is read back from Config after writing, then turned from minutes to
    // milliseconds: 5 minutes gives 300000.
    TimerMonitoramento->setInterval(Config::inteiro(Config::Intervalo) * 60000);
}

// ---- connection page -----------------------------------------------------

bool TfrmPrincipal::naoConfigurado() const {
    // Only a missing settings file or a missing connection counts as unconfigured; any other state
    // lets runs start.
    const TConfiguracaoConexao::TEstado e = TConfiguracaoConexao::estado(rgTipoSoftware->itemIndex());
    return e == TConfiguracaoConexao::TEstado::SemConfigIni || e == TConfiguracaoConexao::TEstado::SemConexao;
}

void TfrmPrincipal::atualizaConfigurado() {
    lblNaoConfigurado->setVisible(naoConfigurado());
}

// Fills the connection fields from the stored settings of product AProduto, without ever showing
// the stored password.
void TfrmPrincipal::carregaConexao(int AProduto) {
    // Selecting the product here is not the user choosing another one.
    const bool antes = std::exchange(fCarregandoProduto, true);
    // The flag stays raised while the radio button changes, so its toggled signal does not reach
    // mudaProduto; the previous value is restored to keep a caller's flag intact.
    rgProdutoConexao->setItemIndex(AProduto);
    fCarregandoProduto = antes;
    // With no product chosen only the radio group is cleared; the fields keep what they showed.
    if (AProduto < 0)
        return;
    const TConexaoDigitada d = TConfiguracaoConexao::le(AProduto);
    edtServidor->setText(d.servidor);
    edtPorta->setText(d.porta);
    edtBanco->setText(d.banco);
    edtUsuario->setText(d.usuario);
    edtSenha->clear();
    // The stored password is never shown; left empty, it stays as it is.
    const bool gravada = TConfiguracaoConexao::temSenha(AProduto);
    // The placeholder shows only in an empty field, which it always is right after clear().
    edtSenha->setPlaceholderText(gravada ? QStringLiteral("(gravada)") : QString());
    edtSenha->setToolTip(gravada ? QStringLiteral("Em branco, a senha gravada é mantida") : QString());
    edtUrlBase->setText(d.urlBase);
    // The CNPJ is taken from the settings page, which owns it, not from the connection data.
    edtCNPJConexao->setText(edtCNPJ->text());
}

// Reacts to a product chosen on either page; the flag guards against the toggles that its own
// changes cause.
void TfrmPrincipal::mudaProduto(int AProduto) {
    if (fCarregandoProduto)
        return;
    fCarregandoProduto = true;
    // Checking the settings page's radio button emits toggled again; that call returns at once
    // because the flag is set.
    rgTipoSoftware->setItemIndex(AProduto);
    // Saved because carregaConexao overwrites the address with the one stored for the new product.
    const QString url = edtUrlBase->text();
    carregaConexao(AProduto);
    // The cloud's address is the same whatever the product.
    edtUrlBase->setText(url);
    fCarregandoProduto = false;
    atualizaConfigurado();
}

// The fields follow monitoring, the buttons follow the diagnostic; Diagnóstico stays usable while
// monitoring because only the fields are locked.
void TfrmPrincipal::atualizaComandosConexao() {
    const bool livre = !fDiagnostico.isRunning();
    pnlCamposConexao->setEnabled(!TimerMonitoramento->isActive());
    btnTestar->setEnabled(livre);
    btnSalvar->setEnabled(livre);
    btnDiagnostico->setEnabled(livre);
}

// Refreshes the banner, shows the connection page and brings the window forward, even from the
// tray.
void TfrmPrincipal::abreConexao() {
    atualizaConfigurado();
    pgcMonitor->setCurrentWidget(tsConexao);
    AbrirClick();
}

// Collects the fields as typed; an empty password means the stored one is kept, as the tool tip
// set in carregaConexao says.
TConexaoDigitada TfrmPrincipal::conexaoDigitada() const {
    TConexaoDigitada d;
    d.produto = rgProdutoConexao->itemIndex();
    d.servidor = edtServidor->text();
    d.porta = edtPorta->text();
    d.banco = edtBanco->text();
    d.usuario = edtUsuario->text();
    d.senha = edtSenha->text();
    d.urlBase = edtUrlBase->text();
    d.cnpj = edtCNPJConexao->text();
    return d;
}

void TfrmPrincipal::btnTestarClick() {
    if (fDiagnostico.isRunning())
        return;
    // Pairs of file name and full contents, written into a temporary folder by the diagnostic
    // task.
    QList<QPair<QString, QByteArray>> arquivos;
    try {
        const TConexaoDigitada d = conexaoDigitada();
        if (d.produto < 0)
            throw Exception(QStringLiteral("Escolha o produto (KAVRO, MIRDANE ou TEZLO)."));
        // The files as Salvar would leave them, every other key of the ones there kept.
        for (const TConfiguracaoConexao::TArquivo& a : TConfiguracaoConexao::arquivos(d, valoresDaPagina()))
            arquivos.append({a.nome, THelperSystem::ComValores(a.nome, a.valores)});
    } catch (const std::exception& e) {
        TEvMsgDlg::error(this, errorText(e));
        return;
    }
    // true: the task tests only the connection, against the files just built, not against the
    // settings in use.
    iniciaDiagnostico(arquivos, true);
}

void TfrmPrincipal::btnSalvarClick() {
    try {
        const TConexaoDigitada d = conexaoDigitada();
        if (d.produto < 0)
            throw Exception(QStringLiteral("Escolha o produto (KAVRO, MIRDANE ou TEZLO)."));
        // The server may be empty, which the tool tip describes as opening a database file on this
        // machine, but the database name or path is required.
        if (d.banco.trimmed().isEmpty())
            throw Exception(QStringLiteral("Informe o banco de dados: o nome no servidor PostgreSQL ou o "
                                           "caminho do arquivo do Firebird."));
        // The settings page shows the same product and CNPJ, and saves them again later.
        rgTipoSoftware->setItemIndex(d.produto);
        // Set before grava, so the page values passed with the connection carry the same product
        // and CNPJ.
        edtCNPJ->setText(d.cnpj);
        TConfiguracaoConexao::grava(TConfiguracaoConexao::arquivos(d, valoresDaPagina()));
        // Applies the saved interval to the timer right away, as doGravaConfiguracao does.
        TimerMonitoramento->setInterval(Config::inteiro(Config::Intervalo) * 60000);
        // Reloading clears the typed password and shows the "(gravada)" placeholder when one is
        // now stored.
        carregaConexao(d.produto);
        lblDiagnostico->setText(
            QStringLiteral("Configuração gravada em %1.")
                .arg(QDir::toNativeSeparators(QDir::cleanPath(THelperSystem::settingsDir()))));
    } catch (const std::exception& e) {
        TEvMsgDlg::error(this, errorText(e));
    }
    // Runs whether or not the save failed, so the banner matches what is on disk.
    atualizaConfigurado();
}

void TfrmPrincipal::btnDiagnosticoClick() {
    if (fDiagnostico.isRunning())
        return;
    pgcMonitor->setCurrentWidget(tsConexao);
    // No files and false: a full diagnostic against the settings currently in use.
    iniciaDiagnostico({}, false);
}

// Starts a diagnostic on the single-thread pool. Lines reach the page through queued calls, and
// the watcher's finished handler in the constructor writes the summary.
void TfrmPrincipal::iniciaDiagnostico(const QList<QPair<QString, QByteArray>>& AArquivos, bool ATeste) {
    fLinhasDiagnostico.clear();
    reDiagnostico->clear();
    lblDiagnostico->setText(ATeste ? QStringLiteral("Testando a conexão ...")
                                   : QStringLiteral("Executando o diagnóstico ..."));
    pbDiagnostico->show();
    // The task runs off the GUI thread, so each line is posted to this window's thread, captured
    // by value, and appended there in arrival order.
    const auto escreve = [this](const TLinhaDiagnostico& linha) {
        QMetaObject::invokeMethod(
            this, [this, linha] { acrescentaDiagnostico(linha); }, Qt::QueuedConnection);
    };
    // Everything is captured by value: the caller's list and the lambda may be gone before the
    // task runs.
    fDiagnostico.setFuture(QtConcurrent::run(&fPoolDiagnostico, [AArquivos, ATeste, escreve]() -> bool {
        // Writes one failure line and yields false, so a return of falha(...) ends the task with a
        // failed result.
        const auto falha = [&](const QString& nome, const QString& achado) {
            escreve(TLinhaDiagnostico{TLinhaDiagnostico::TNivel::FALHA, nome, achado,
                                      QStringLiteral("tente de novo; avise o suporte se continuar.")});
            return false;
        };
        // The values typed are tried in a folder of their own, readable by this user only
        // and removed afterwards; the settings in use are not touched.
        std::unique_ptr<QTemporaryDir> pasta;
        if (ATeste) {
            // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder with
            // its files when pasta is destroyed.
            pasta =
                std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/norvalis-teste-XXXXXX"));
            if (!pasta->isValid())
                return falha(QStringLiteral("Teste"), pasta->errorString());
            for (const auto& [nome, bytes] : AArquivos) {
                const QString problema = TArquivoRegular::substitui(pasta->filePath(nome), bytes, true);
                if (!problema.isEmpty())
                    return falha(QStringLiteral("Teste"), problema);
            }
        }
        // Points this thread's settings folder at the temporary one for the task's duration; the
        // destructor clears it on every exit, exceptions included. Declared after pasta, it is
        // destroyed first, so the override is cleared before the folder is removed.
        struct TPastaDaThread {
            explicit TPastaDaThread(const QString& p) { THelperSystem::setSettingsDirDaThread(p); }
            ~TPastaDaThread() { THelperSystem::setSettingsDirDaThread(QString()); }
        } naPasta(pasta ? pasta->path() : QString());
        // Empty for a full diagnostic, which turns the filter below off.
        const QString temporaria = pasta ? QDir::cleanPath(pasta->path()) : QString();
        TDiagnostico diagnostico([&](const TLinhaDiagnostico& linha) {
            // The temporary folder and its files are not what the user asked about.
            if (!temporaria.isEmpty() && linha.nivel == TLinhaDiagnostico::TNivel::OK &&
                QDir::cleanPath(QDir::fromNativeSeparators(linha.achado)).startsWith(temporaria))
                return;
            escreve(linha);
        });
        // A test checks only the connection; the full diagnostic also covers the rest.
        diagnostico.somenteConexao(ATeste);
        // The returned bool becomes the future's result.
        return diagnostico.executa();
    }));
    // The future is set, so the watcher reports running and the buttons are disabled until it
    // finishes.
    atualizaComandosConexao();
}

// Runs on the GUI thread for each diagnostic line: records it for the final count and appends it
// coloured by level.
void TfrmPrincipal::acrescentaDiagnostico(const TLinhaDiagnostico& ALinha) {
    fLinhasDiagnostico.append(ALinha);
    // OK lines keep the default format; failures are dark red and bold, warnings brown.
    QTextCharFormat formato;
    if (ALinha.nivel == TLinhaDiagnostico::TNivel::FALHA) {
        formato.setForeground(QColor(0xb0, 0x1e, 0x1e));
        formato.setFontWeight(QFont::Bold);
    } else if (ALinha.nivel == TLinhaDiagnostico::TNivel::AVISO) {
        formato.setForeground(QColor(0x8a, 0x5a, 0x00));
    }
    QTextCursor cursor(reDiagnostico->document());
    cursor.movePosition(QTextCursor::End);
    // No block break before the first line, so the output does not start with an empty line.
    if (!reDiagnostico->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(ALinha.texto(), formato);
    reDiagnostico->moveCursor(QTextCursor::End);
    reDiagnostico->ensureCursorVisible();
}

// ---- monitoring cycle ----------------------------------------------------

bool TfrmPrincipal::monitorando() const {
    return TimerMonitoramento->isActive();
}

// Changes the icon and the "imagem" property together so they never disagree.
void TfrmPrincipal::setImagemMonitoramento(int indice) {
    btnMonitoramento->setIcon(TTema::imagemBotao(indice));
    btnMonitoramento->setProperty("imagem", indice);
}

// The one place that switches monitoring: indicator, button image, timer, settings page and
// connection fields change together. start() also restarts a running timer's countdown.
void TfrmPrincipal::setStatusControles(bool aLigar) {
    Loarder->setAnimate(aLigar);
    Loarder->setText(aLigar ? TEXTO_MONITORANDO : TEXTO_PARADO);
    setImagemMonitoramento(aLigar ? IMAGEM_LIGADO : IMAGEM_DESLIGADO);
    if (aLigar)
        TimerMonitoramento->start();
    else
        TimerMonitoramento->stop();
    tsConfiguracoes->setEnabled(!aLigar);
    atualizaComandosConexao();
}

// The timer is stopped first, so the automatic start is tried only once.
void TfrmPrincipal::TimerIniciarTimer() {
    TimerIniciar->stop();
    // The run default here (false), unlike the page's.
    if (Config::logico(Config::IniciarAutomaticamente))
        btnMonitoramentoClick();
}

void TfrmPrincipal::btnMonitoramentoClick() {
    pgcMonitor->setCurrentIndex(0);
    try {
        // The page is saved before toggling, so a new interval applies to the timer about to
        // start; a failed save leaves monitoring as it was.
        doGravaConfiguracao();
        // Each click toggles: on when the timer is stopped, off when it runs.
        const bool ligar = !TimerMonitoramento->isActive();
        if (ligar) {
            // Another monitor on this settings folder keeps this one off.
            if (fTrava.adquire() != TTravaMonitor::TResultado::Adquirida) {
                registraLog(fTrava.mensagem());
                return;
            }
            // Kept as the baseline from which atualizaEstadoSync judges missing data.
            fInicioMonitoramento = QDateTime::currentDateTime();
        } else if (!fEmExecucao) {
            // During a run the lock stays held; concluiExecucao frees it when the run ends, since
            // monitoring is off by then.
            fTrava.libera();
        }
        setStatusControles(ligar);
    } catch (const std::exception& e) {
        // Nothing below the window handles this one: the user is told in a box.
        TEvMsgDlg::error(this, errorText(e));
    }
}

// Each tick starts a run unless one is going or the stored state asks to wait.
void TfrmPrincipal::TimerMonitoramentoTimer() {
    if (fEmExecucao)
        return; // a run is still going; the next tick comes a period after it
    // The service asked us to slow down (429 with Retry-After): timed runs wait,
    // a manual synchronisation does not.
    const TEstadoSync estado = EstadoSync::le();
    const QDateTime agora = QDateTime::currentDateTime();
    // Clock warnings are logged on every tick that gets this far.
    for (const QString& aviso : EstadoSync::avisosDeRelogio(estado, agora))
        registraLog(aviso);
    if (EstadoSync::aguardando(estado, agora)) {
        registraLog(EstadoSync::mensagemAguardando(estado.aguardarAte));
        return;
    }
    try {
        // iniciaExecucao throws when another monitor holds the lock; the message goes to the log
        // instead of a dialog.
        iniciaExecucao();
    } catch (const std::exception& e) {
        registraLog(errorText(e));
    }
}

void TfrmPrincipal::btnSyncronizarClick() {
    // Runs never overlap: a request during a run is ignored.
    if (fEmExecucao)
        return;
    // Without a database to read there is nothing to send: the page where it is filled in
    // opens, and nothing is written until the user saves it.
    if (naoConfigurado()) {
        // Nothing is saved or started; the connection page opens in front.
        abreConexao();
        return;
    }
    pgcMonitor->setCurrentIndex(0);
    try {
        // Unlike a timed tick, a manual run does not consult the wait stored in the sync state.
        doGravaConfiguracao();
        iniciaExecucao();
    } catch (const std::exception& e) {
        registraLog(errorText(e));
    }
}

void TfrmPrincipal::LimparLogClick() {
    reLog->clear();
}

// Every way to start a synchronisation is disabled during a run: the button and both menu entries.
void TfrmPrincipal::atualizaComandosSync() {
    const bool livre = !fEmExecucao;
    btnSyncronizar->setEnabled(livre);
    actSyncronizarLog->setEnabled(livre);
    actSyncronizarBandeja->setEnabled(livre);
}

// Takes the lock, marks a run as going and starts executaMonitoramento on the global pool;
// concluiExecucao undoes the mark.
void TfrmPrincipal::iniciaExecucao() {
    if (fTrava.adquire() != TTravaMonitor::TResultado::Adquirida)
        throw Exception(fTrava.mensagem());
    // Set before the task starts, so ticks and clicks arriving meanwhile are ignored.
    fEmExecucao = true;
    atualizaComandosSync();
    try {
        fExecucao.setFuture(
            QtConcurrent::run(QThreadPool::globalInstance(), [this] { executaMonitoramento(); }));
    } catch (...) {
        fEmExecucao = false;
        if (!monitorando())
            fTrava.libera();
        atualizaComandosSync();
        throw;
    }
}

void TfrmPrincipal::concluiExecucao() {
    fEmExecucao = false;
    if (!monitorando())
        fTrava.libera();
    atualizaComandosSync();
    emit execucaoConcluida();
}

// Runs on a pool thread; every widget access goes through naJanela, whose exception means the
// window is shutting down.
void TfrmPrincipal::executaMonitoramento() {
    bool ligado = false;
    bool execucaoOk = false;
    QDateTime maisAntigo;
    try {
        // The monitoring state is read before the run so it can be restored afterwards.
        naJanela([&] { ligado = TimerMonitoramento->isActive(); });
    } catch (...) {
        return; // the window is going away
    }
    try {
        naJanela([&] {
            // Stopping the timer during the run is why the next tick comes a full period after the
            // run ends.
            TimerMonitoramento->stop();
            setStatusControles(false);
            // Overrides the stopped look set just before with the animated "sending" state.
            Loarder->setAnimate(true);
            Loarder->setText(TEXTO_ENVIANDO);
            reLog->clear();
        });
        // A copy of the pointer, so the run's replacement of fExportacao can be detected.
        const iExportacaoPtr anterior = fExportacao;
        // Each log line crosses to the GUI thread through registraLog and naJanela.
        execucaoOk = executaSincronizacao([this](const QString& linha) { registraLog(linha); }, &fExportacao);
        // Only an adapter made by this run lives on this thread; one kept from an earlier
        // run (this run failed before replacing it) is not asked anything here.
        maisAntigo =
            fExportacao != anterior ? TStatusPendencias::maisAntigoAposExecucao(fExportacao) : QDateTime();
    } catch (const std::exception& e) {
        // registraLog can throw once shutdown starts; that exception is swallowed so the run still
        // reaches the restore step.
        try {
            registraLog(errorText(e));
        } catch (...) {
        }
    }
    try {
        naJanela([&] {
            // Restores monitoring as it was before the run.
            if (ligado)
                TimerMonitoramento->start();
            else
                TimerMonitoramento->stop();
            setStatusControles(ligado);
            // The pending timestamp is handed over on the GUI thread, where atualizaEstadoSync
            // reads it.
            fMaisAntigoPendente = maisAntigo;
            atualizaEstadoSync(execucaoOk, QDateTime::currentDateTime());
        });
    } catch (...) {
    }
}

// Runs fn on the window's thread and returns only after it has run; exceptions thrown by fn are
// rethrown to the caller.
void TfrmPrincipal::naJanela(const std::function<void()>& fn) {
    // Already on the GUI thread: a blocking queued call here would deadlock, so fn runs directly.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    // Once shutdown has begun, worker calls are refused, which makes the run stop early.
    if (fEncerrando)
        throw Exception(QStringLiteral("Monitor encerrado durante a sincronização"));
    std::exception_ptr erro;
    // The worker waits until the GUI thread has run the lambda, which is why capturing fn and erro
    // by reference is sound.
    const bool entregue = QMetaObject::invokeMethod(
        this,
        [&] {
            try {
                fn();
            } catch (...) {
                // The exception is carried back and rethrown on the worker thread instead of
                // escaping into Qt's event loop.
                erro = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (erro)
        std::rethrow_exception(erro);
    // The call may not have been delivered, or shutdown may have started while it waited; both end
    // the caller's work.
    if (!entregue || fEncerrando)
        throw Exception(QStringLiteral("Monitor encerrado durante a sincronização"));
}

// Safe to call from any thread: the append always happens on the GUI thread.
void TfrmPrincipal::registraLog(const QString& AValue) {
    naJanela([&] { acrescentaLog(AValue); });
}

void TfrmPrincipal::acrescentaLog(const QString& AValue) {
    // The history file is written before the screen, so a line reaches the file even if the page
    // was cleared.
    fLogHistorico->registra(AValue);
    QString texto = AValue;
    // Line breaks are normalised: "a\r\nb" and "a\rb" both become "a\nb" before being appended as
    // a new paragraph.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    reLog->appendPlainText(texto);
}

QStringList TfrmPrincipal::linhasLog() const {
    QStringList linhas;
    const QTextDocument* doc = reLog->document();
    // An empty document still has one empty block; returning early keeps the list empty instead of
    // holding one empty string.
    if (doc->isEmpty())
        return linhas;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        linhas.append(b.text());
    return linhas;
}

// Waits up to prazoMs (forever when negative) for the run, the query and the diagnostic; returns
// true when none is still running.
bool TfrmPrincipal::encerraTarefas(int prazoMs) {
    // Set first, so naJanela refuses new worker calls while waiting.
    fEncerrando = true;
    const QDeadlineTimer prazo =
        prazoMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(prazoMs);
    const auto ocupado = [this] {
        return fExecucao.isRunning() || fConsulta.isRunning() || fDiagnostico.isRunning();
    };
    while (ocupado() && !prazo.hasExpired()) {
        // A task may be waiting for this thread to append its line.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        // Polls every 5 ms; with 2000 ms the loop gives up after roughly two seconds of busy
        // tasks.
        QThread::msleep(5);
    }
    // Checked again because the deadline may have expired with a task still running.
    return !ocupado();
}

// ---- last-sale query -----------------------------------------------------

void TfrmPrincipal::btnConsultarVendaClick() {
    // Only one query at a time; a click during one is ignored.
    if (fConsulta.isRunning())
        return;
    const QString cnpj = edtCNPJ->text();
    // The signal is still emitted on this early exit, so anything waiting for the query's end is
    // not left hanging.
    if (cnpj.isEmpty()) {
        TEvMsgDlg::error(this, MSG_INFORME_CNPJ);
        emit consultaConcluida();
        return;
    }
    // The answer may take up to the time-outs; the window stays alive meanwhile.
    btnConsultarVenda->setEnabled(false);
    // Paired with restoreOverrideCursor in the watcher's finished handler.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The CNPJ is captured by value; the task never reads the edit from its thread.
    fConsulta.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                          [cnpj] { return TConsultaUltimaVenda::executa(cnpj); }));
}

// ---- showing, hiding and ending ------------------------------------------

void TfrmPrincipal::AbrirClick() {
    // showNormal undoes both a hide and a minimise before the window is raised and focused.
    showNormal();
    raise();
    activateWindow();
}

// The tray's Fechar ends at once; btnSairClick asks first.
void TfrmPrincipal::FecharClick() {
    encerraPrograma();
}

void TfrmPrincipal::btnSairClick() {
    if (TEvMsgDlg::confirmation(this, PERGUNTA_SAIR))
        encerraPrograma();
}

void TfrmPrincipal::encerraPrograma() {
    // Set before exiting, so the closeEvent that follows is accepted instead of turned into a
    // hide.
    fSaindo = true;
    emit encerramentoSolicitado();
    // exit(), not quit(): quit() would first ask every window to close.
    QCoreApplication::exit(0);
}

void TfrmPrincipal::closeEvent(QCloseEvent* ev) {
    // Only a requested exit really closes the window.
    if (fSaindo) {
        ev->accept();
        return;
    }
    // The close box only puts the monitor away; it keeps running.
    ev->ignore();
    // A tray that appears later is adopted, so hiding becomes possible.
    if (!fBandeja && QSystemTrayIcon::isSystemTrayAvailable()) {
        // The desktop's notification area came up after the monitor did.
        fBandeja = true;
        trycn->show();
    }
    // With a tray the window hides; without one it minimises so it can still be restored.
    if (fBandeja)
        hide();
    else
        showMinimized();
}

void TfrmPrincipal::changeEvent(QEvent* ev) {
    QWidget::changeEvent(ev);
    // Minimising with a tray present hides the window after the state change has finished.
    if (ev->type() == QEvent::WindowStateChange && isMinimized() && fBandeja)
        QTimer::singleShot(0, this, [this] {
            // Checked again in case the window was restored before the deferred call ran.
            if (isMinimized())
                hide();
        });
}

// ---- whether data is arriving -----------------------------------------------

void TfrmPrincipal::atualizaEstadoSync(bool AExecucaoOk, const QDateTime& AAgora) {
    // Refreshes the sync labels, the tray tool tip and the data alert; called every minute, after
    // each run and at start-up.
    TEstadoSync estado;
    // A state that cannot be read leaves the default one, and the labels show whatever
    // formataMomento gives for invalid moments.
    try {
        estado = EstadoSync::le();
    } catch (...) {
    }
    QString ultimaConfirmacao;
    QDateTime quando;
    QString familias;
    // Finds the latest confirmation across all keys and lists each key with its moment for the
    // tool tip; with one at 10:00 and another at 10:05, the 10:05 key wins.
    for (auto i = estado.confirmacoes.cbegin(); i != estado.confirmacoes.cend(); ++i) {
        familias += QStringLiteral("%1: %2\n").arg(i.key(), EstadoSync::formataMomento(i.value()));
        if (!quando.isValid() || i.value() > quando) {
            quando = i.value();
            ultimaConfirmacao = i.key();
        }
    }
    const QString execucao = EstadoSync::formataMomento(estado.ultimaExecucaoOk);
    // The tray text names the key that confirmed last; with no confirmation, only the formatted
    // invalid moment is used.
    const QString confirmacao =
        quando.isValid()
            ? QStringLiteral("%1 (%2)").arg(EstadoSync::formataMomento(quando), ultimaConfirmacao)
            : EstadoSync::formataMomento(quando);
    // The label shows the latest confirmed moment without its key; the key appears in the tray
    // tool tip.
    lblEstadoSync->setText(QStringLiteral("Última sincronização:\n%1\nÚltimo registro confirmado:\n%2")
                               .arg(execucao, EstadoSync::formataMomento(quando)));
    lblEstadoSync->setToolTip(familias.trimmed());

    // Only a monitor that is switched on (or running) expects data to arrive.
    const bool observando = TimerMonitoramento->isActive() || fEmExecucao || AExecucaoOk;
    for (const QString& aviso : EstadoSync::avisosDeRelogio(estado, AAgora))
        registraLog(aviso);
    QString motivo;
    // When not observing, the reason stays empty, so an active alert can be cleared but a new one
    // cannot start.
    if (observando)
        motivo = AlertaSync::motivo(estado, fMaisAntigoPendente, AlertaSync::leLimites(),
                                    fInicioMonitoramento.isValid() ? fInicioMonitoramento : AAgora, AAgora);
    // Only changes are acted on, so the balloon is shown once per alert, not on every refresh.
    switch (fAlerta.avalia(motivo, AExecucaoOk)) {
    case TAlertaSync::TMudanca::Ativou:
        trycn->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        // A balloon needs a visible tray icon; without one, only the icon and tool tip change.
        if (trycn->isVisible())
            trycn->showMessage(QStringLiteral("Monitor NORVALIS: dados não estão chegando"), fAlerta.motivo(),
                               QSystemTrayIcon::Warning);
        break;
    case TAlertaSync::TMudanca::Limpou:
        trycn->setIcon(TTema::iconePrograma());
        break;
    case TAlertaSync::TMudanca::Nenhuma:
        break;
    }
    QString dica =
        QStringLiteral("Monitor NORVALIS\nÚltima sincronização: %1\nÚltimo registro confirmado: %2")
            .arg(execucao, confirmacao);
    // While the alert is active, its reason is appended to the tray tool tip.
    if (fAlerta.ativo())
        dica += QStringLiteral("\nAtenção: ") + fAlerta.motivo();
    trycn->setToolTip(dica);
}
