#pragma once
#include <QString>
#include <QStringView>
#include <climits>
#include <functional>
#include <span>

// The settings of Config.ini, one row each: section, key, type, the default a run
// takes, the default the settings page shows, and the bounds of an integer. Every
// reader takes the key from here and reads the file at each use (THelperSystem's
// reader underneath), so an edit takes effect at the next use.
//
// An integer outside its bounds, or a value that is not an integer where one is
// expected, is said once per process for each key and value, with the value used
// instead (see defineAviso).
namespace Config {

enum Chave {
    // the monitor's section: the keys the settings page shows, in the order it loads them
    Intervalo,
    QtdeLote,
    TipoSoftware,
    IniciarAutomaticamente,
    ExibeLogEnvio,
    ExibeLogRetorno,
    Cnpj,
    SyncVendasFinalizadas,
    SyncVendasCanceladas,
    SyncEstoque,
    SyncXmlSat,
    SyncXmlNfe,
    SyncXmlNfeCompra,
    SyncXmlNfce,
    Encoding,
    GerarJson,
    TipoAmbiente,
    // the monitor's section: keys the page does not show
    DiasLog,
    AlertaSemExecucao,
    AlertaPendente,
    TimeoutConsulta,
    TimeoutMarcacao,
    // section NUVEM: the deployment
    UrlBase,
    UrlTesteInternet,
    TimeoutTesteInternet,
    TimeoutConexao,
    TimeoutLeitura,
    TimeoutTotal,
    LimiteRespostaMb,
    CertificadosCa,
    ChaveCriptografia,
    // section GERAL
    ExecutavelDuplicado,
    EngineConexao,
    // section CONEXAO: the KAVRO database
    Charset,
};

enum class TTipo { Inteiro, Logico, Texto };

// Where a default is not a fixed value.
enum class TRegra {
    Valor,
    // SYNC_ keys: each product's descriptor says which of its steps run when the key is absent.
    DoProduto,
    // TIPO_SOFTWARE on the page: 0 (KAVRO) when a "KAVRO.exe" lies in the settings folder, else the value.
    ProdutoInstalado,
    // ALERTA_SEM_EXECUCAO: three intervals (then held to its bounds like any value).
    TresIntervalos,
    // Keys the settings page does not show.
    ForaDaPagina,
};

struct TPadrao {
    int valor = 0;          // integers; 0 or 1 for truth values
    const char* texto = ""; // text
    TRegra regra = TRegra::Valor;
};

// What an integer outside its bounds gives.
enum class TForaDosLimites {
    LimiteMaisProximo,
    Padrao,
};

struct TLimites {
    int minimo = INT_MIN;
    int maximo = INT_MAX;
    TForaDosLimites fora = TForaDosLimites::LimiteMaisProximo;
};

// How a text value is taken.
enum TFormaTexto : unsigned {
    ComoEsta = 0,
    Aparado = 1,       // blanks at its ends removed
    VazioEhPadrao = 2, // an empty value counts as absent
};

struct TLinha {
    Chave chave;
    const char* secao;
    const char* nome;
    TTipo tipo;
    TPadrao execucao; // what the runs, --headless and the commands take for an absent key
    TPadrao janela;   // what the settings page shows for an absent key
    TLimites limites = {};
    unsigned formaTexto = ComoEsta;
};

// Every row, in the order of Chave.
std::span<const TLinha> tabela();
const TLinha& linha(Chave aChave);
// The row of a key name (matched without regard to case, as the file does); null when none.
const TLinha* porNome(QStringView aNome);

QString secao(Chave aChave);
QString nome(Chave aChave);
// "SECTION/KEY", as messages name a setting.
QString caminho(Chave aChave);

// The readers of the runs, --headless and the commands: the value of the file, or the
// table's run default; integers held to their bounds.
int inteiro(Chave aChave);
bool logico(Chave aChave);
// A key whose run default is the product's (TRegra::DoProduto).
bool logico(Chave aChave, bool aPadraoDoProduto);
QString texto(Chave aChave);

// The settings page: what it shows for a key (the file's value or the window default;
// its controls hold a value to their own range), and what it writes.
bool naPagina(Chave aChave);
int padraoJanela(Chave aChave);
int inteiroNaJanela(Chave aChave);
bool logicoNaJanela(Chave aChave);
QString textoNaJanela(Chave aChave);
void gravaInteiro(Chave aChave, int aValor);
void gravaLogico(Chave aChave, bool aValor);
void gravaTexto(Chave aChave, const QString& aValor);

// Where a value out of bounds or not readable is said: the window's log, --headless's
// (and so the journal), --sync-once's standard output. Without one it goes to standard
// error. Called on the thread that read the value, never while a lock of this unit is held.
using TAviso = std::function<void(const QString&)>;
void defineAviso(TAviso aAviso);

} // namespace Config
