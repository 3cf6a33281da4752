#pragma once
#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QFrame;
class QTextEdit;

enum TTipoMensagem { tmErro, tmSucesso, tmWarning, tmInformation, tmConfirmation };
enum TTipoBotao { tbSim, tbNao };

// The program's own large-print message window: a coloured title bar with an
// icon, the message text, and a bottom bar that either says how to close the
// window or offers SIM and NÃO. One instance at a time; each showing operation
// replaces the previous one.
class TfrmMensagemCustom : public QDialog {
    Q_OBJECT
  public:
    // Windows colour values: red + green * 256 + blue * 65536.
    static constexpr quint32 COR_ERRO = 242;
    static constexpr quint32 COR_WARNING = 307658;
    static constexpr quint32 COR_SUCCESS = 32768;
    static constexpr quint32 COR_INFORMATION = 282600;
    static constexpr quint32 COR_CONFIRMATION = 12273451;
    static QColor corWindows(quint32 valor);

    // Non-modal; disables the application's other windows until it goes.
    static void MensagemStatus(TTipoMensagem ATipo, const QString& ATitulo, const QString& AMensagem);
    static void MensagemStatusModal(TTipoMensagem ATipo, const QString& ATitulo, const QString& AMensagem);
    // The answer is left in Resultado.
    static void MensagemConfimation(TTipoMensagem ATipo, const QString& ATitulo, const QString& AMensagem,
                                    TTipoBotao BtnDefault);
    static void Fechar();

    // The start-up code keeps one hidden instance ready, as the first current one.
    static void Criar();
    // Releases the current instance (at program end).
    static void Liberar();
    static TfrmMensagemCustom* frmMensagemCustom() { return sInstancia; }

    static bool Resultado;
    static TTipoMensagem TipoMensagem;

    // Fits the height to the text for a screen of the given height: grows by
    // 10 pixels per shown line while the result stays below the screen height,
    // else keeps the height and lets the text scroll.
    void ajustaAltura(int alturaTela);
    int linhasTexto() const;

    // What the window shows, for inspection.
    QColor corTitulo() const { return fCorTitulo; }
    QColor corTexto() const { return fCorTexto; }
    QColor corBotao(const QLabel* botao) const;
    int indiceIcone() const { return fIcone; }
    bool confirmacao() const { return fConfirmacao; }

    static constexpr int LARGURA = 864;
    static constexpr int ALTURA = 314;

    QFrame* pnlTitulo = nullptr;
    QLabel* imgStatus = nullptr;
    QLabel* lblTitulo = nullptr;
    QTextEdit* mmDescricao = nullptr;
    QLabel* pnlStatus = nullptr;
    QLabel* btnSim = nullptr;
    QLabel* btnNao = nullptr;
    QList<QPointer<QWidget>> WindowsList;

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void keyPressEvent(QKeyEvent* ev) override;
    void hideEvent(QHideEvent* ev) override;

  private:
    explicit TfrmMensagemCustom(QWidget* parent = nullptr);
    ~TfrmMensagemCustom() override;
    static TfrmMensagemCustom* novaInstancia();

    bool trataTecla(QKeyEvent* ev);
    void responde(bool sim);
    void marcaPadrao(TTipoBotao botao, bool foco);
    void aplicaTipo(TTipoMensagem tipo);
    void setIcone(int indice);
    void setCorTitulo(const QColor& c);
    void setCorTexto(const QColor& c);
    void setCorBotao(QLabel* botao, const QColor& c);
    void setTamanhoTexto(int pontos, bool negrito);
    void desabilitaOutrasJanelas();
    void reabilitaJanelas();

    bool fConfirmacao = false;
    QColor fCorTitulo;
    QColor fCorTexto;
    int fIcone = 0;
    static TfrmMensagemCustom* sInstancia;
};
