#pragma once
#include "engine/iExportacao.h"
#include "util/Config.h"
#include "util/THelperSystem.h"
#include "app/TConsultaUltimaVenda.h"
#include "app/TDiagnostico.h"
#include "app/TTravaMonitor.h"
#include "engine/TAlertaSync.h"
#include "util/TLogHistorico.h"
#include <QDateTime>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class TCircularProgress;
class TRadioGroup;
struct TConexaoDigitada;

// The monitor's main window: activity log and settings page, the two timers,
// the notification-area icon, and the monitoring cycle that runs each
// synchronisation on a pool thread.
class TfrmPrincipal : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmPrincipal(QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    inline static const QString CAPTION = QStringLiteral(":::  [ NORVALIS CLOUD ] :::");
    inline static const QString TEXTO_PARADO = QStringLiteral("Parado");
    inline static const QString TEXTO_MONITORANDO = QStringLiteral("Monitorando \r\n Vendas");
    inline static const QString TEXTO_ENVIANDO = QStringLiteral("Enviando\r\nDados");
    inline static const QString PERGUNTA_SAIR = QStringLiteral("Deseja fechar o MONITOR de Vendas ?");
    inline static const QString MSG_INFORME_CNPJ =
        QStringLiteral("Informe o CNPJ do cliente no campo Identificação da Base Cloud !");
    inline static const QString MSG_SEM_BANDEJA =
        QStringLiteral("Área de notificação indisponível: a janela do monitor permanece aberta ...");
    inline static const QString MSG_NAO_CONFIGURADO =
        QStringLiteral("O Norvalis ainda não está configurado: preencha a conexão com o banco de dados e "
                       "com a nuvem na aba CONEXÃO, clique em Testar e depois em Salvar.");

    // Shows the notification-area icon, or the window where the desktop has no
    // notification area (the program would otherwise be unreachable).
    void apresenta();
    bool bandejaDisponivel() const { return fBandeja; }

    // Appends a line to the activity log on the window's thread; a caller on
    // another thread waits until the line is in. The adapters' log callback.
    void registraLog(const QString& AValue);
    // Lines of the activity log, first to last.
    QStringList linhasLog() const;

    void setStatusControles(bool aLigar);
    void doGravaConfiguracao();
    bool monitorando() const;
    bool execucaoEmAndamento() const { return fEmExecucao; }

    // Ends a run in progress at its next log line and waits for the pool tasks
    // up to prazoMs; false when one is still running after that.
    bool encerraTarefas(int prazoMs);

    // Controls, named as the window's design names them.
    QFrame* pnlLateral = nullptr;
    QLabel* imgLogo = nullptr;
    TCircularProgress* Loarder = nullptr;
    QToolButton* btnMonitoramento = nullptr;
    QToolButton* btnSyncronizar = nullptr;
    QToolButton* btnSair = nullptr;
    QTabWidget* pgcMonitor = nullptr;
    QWidget* tsLog = nullptr;
    QWidget* tsConfiguracoes = nullptr;
    QPlainTextEdit* reLog = nullptr;
    QMenu* pmSistema = nullptr;
    QAction* actLimparLog = nullptr;
    QAction* actSyncronizarLog = nullptr;

    QSpinBox* edtIntervaloMonitoramento = nullptr;
    QSpinBox* edtQtdePorLote = nullptr;
    QLineEdit* edtCNPJ = nullptr;
    TRadioGroup* rgTipoAmbiente = nullptr;
    TRadioGroup* rgTipoSoftware = nullptr;
    QCheckBox* ckbIniciarMonitoramento = nullptr;
    QCheckBox* ckbExibeLogEnvio = nullptr;
    QCheckBox* ckbExibeLogRetorno = nullptr;
    QCheckBox* ckbEncoding = nullptr;
    QPushButton* btnConsultarVenda = nullptr;
    QCheckBox* ckbGerarSomenteJson = nullptr;
    QCheckBox* ckbVendasFinalizadas = nullptr;
    QCheckBox* ckbVendaCanceladas = nullptr;
    QCheckBox* ckbEstoque = nullptr;
    QCheckBox* ckbXMLNFCe = nullptr;
    QCheckBox* ckbXMLSAT = nullptr;
    QCheckBox* ckbXMLNFeVenda = nullptr;
    QCheckBox* ckbXMLNFeCompra = nullptr;

    // The connection page: product, database, cloud address and CNPJ, tried with the
    // diagnostic's checks before they are saved.
    QLabel* lblNaoConfigurado = nullptr;
    QWidget* tsConexao = nullptr;
    QWidget* pnlCamposConexao = nullptr;
    TRadioGroup* rgProdutoConexao = nullptr;
    QLineEdit* edtServidor = nullptr;
    QLineEdit* edtPorta = nullptr;
    QLineEdit* edtBanco = nullptr;
    QLineEdit* edtUsuario = nullptr;
    QLineEdit* edtSenha = nullptr;
    QLineEdit* edtUrlBase = nullptr;
    QLineEdit* edtCNPJConexao = nullptr;
    QPushButton* btnTestar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPushButton* btnDiagnostico = nullptr;
    QProgressBar* pbDiagnostico = nullptr;
    QLabel* lblDiagnostico = nullptr;
    QPlainTextEdit* reDiagnostico = nullptr;
    // Whether the settings folder lacks what a run needs (no Config.ini, or no database
    // for the product on the settings page).
    bool naoConfigurado() const;
    bool diagnosticoEmAndamento() const { return fDiagnostico.isRunning(); }
    // The lines of the last test or diagnostic, first to last.
    QList<TLinhaDiagnostico> linhasDiagnostico() const { return fLinhasDiagnostico; }

    QSystemTrayIcon* trycn = nullptr;
    QMenu* pm = nullptr;
    QAction* actAbrir = nullptr;
    QAction* actSyncronizarBandeja = nullptr;
    QAction* actFechar = nullptr;

    QTimer* TimerIniciar = nullptr;
    QTimer* TimerMonitoramento = nullptr;

    // Whether data is arriving, without reading the log: the last good run and
    // acknowledged record under the indicator and in the icon's hint, and a
    // warning icon with one notification when data goes stale.
    QLabel* lblEstadoSync = nullptr;
    QAction* actAbrirPastaLogs = nullptr;
    QCheckBox* ckbIniciarComSistema = nullptr;
    QTimer* TimerAlerta = nullptr;
    // Reads the state file and refreshes the label, the hint and the warning at
    // AAgora; AExecucaoOk tells that a run has just ended normally.
    void atualizaEstadoSync(bool AExecucaoOk, const QDateTime& AAgora);
    const TAlertaSync& alerta() const { return fAlerta; }
    // The oldest pending record found after the last run (invalid: none).
    void setMaisAntigoPendente(const QDateTime& AData) { fMaisAntigoPendente = AData; }

  public slots:
    void btnMonitoramentoClick();
    void btnSyncronizarClick();
    void btnSairClick();
    void btnConsultarVendaClick();
    void btnTestarClick();
    void btnSalvarClick();
    void btnDiagnosticoClick();
    void LimparLogClick();
    void AbrirClick();
    void FecharClick();

  signals:
    // A run's task has finished (its display already restored).
    void execucaoConcluida();
    // The last-sale query has shown its message box and the button is back.
    void consultaConcluida();
    // The program was asked to end ("&Fechar" or a confirmed exit).
    void encerramentoSolicitado();
    // A test of the connection page or a diagnostic has shown its last line.
    void diagnosticoConcluido();

  protected:
    void closeEvent(QCloseEvent* ev) override;
    void changeEvent(QEvent* ev) override;

  private:
    void criaControles();
    QWidget* criaPaginaConfiguracoes();
    QWidget* criaPaginaConexao();
    void carregaConexao(int AProduto);
    void mudaProduto(int AProduto);
    void atualizaConfigurado();
    void atualizaComandosConexao();
    void abreConexao();
    TConexaoDigitada conexaoDigitada() const;
    QList<THelperSystem::TValorIni> valoresDaPagina() const;
    // Runs the diagnostic on a worker, its lines shown as they come; with AArquivos, on a
    // temporary settings folder holding them (name and bytes), only the connection's checks.
    void iniciaDiagnostico(const QList<QPair<QString, QByteArray>>& AArquivos, bool ATeste);
    void acrescentaDiagnostico(const TLinhaDiagnostico& ALinha);
    void criaBandeja();
    void criaTimers();
    void vinculaControles();
    void carregaConfiguracao();
    void TimerIniciarTimer();
    void TimerMonitoramentoTimer();
    void iniciaExecucao();
    void executaMonitoramento();
    void concluiExecucao();
    void atualizaComandosSync();
    void acrescentaLog(const QString& AValue);
    void setImagemMonitoramento(int indice);
    void encerraPrograma();
    // Runs fn on the window's thread and waits; errors raised there are raised
    // again in the caller.
    void naJanela(const std::function<void()>& fn);

    struct TVinculo {
        Config::Chave chave;
        QWidget* controle;
    };
    QList<TVinculo> fVinculos;
    iExportacaoPtr fExportacao;
    bool fBandeja = false;
    bool fEmExecucao = false;
    // One monitor per settings folder: held while monitoring is on, and for a
    // manual run while it is off.
    TTravaMonitor fTrava;
    bool fSaindo = false;
    std::atomic<bool> fEncerrando{false};
    QFutureWatcher<void> fExecucao;
    QFutureWatcher<TResultadoConsulta> fConsulta;
    // Tests and diagnostics wait for the database and the network: one at a time, on a
    // thread of their own, never holding up a run or the window.
    QThreadPool fPoolDiagnostico;
    QFutureWatcher<bool> fDiagnostico;
    QList<TLinhaDiagnostico> fLinhasDiagnostico;
    bool fCarregandoProduto = false;
    std::unique_ptr<TLogHistorico> fLogHistorico;
    TAlertaSync fAlerta;
    QDateTime fInicioMonitoramento;
    QDateTime fMaisAntigoPendente;
};
