#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Stateless helpers: settings files, connectivity test, password scrambler and
// small system utilities. Every settings call opens, reads or writes, and closes
// its file; nothing is cached.
class THelperSystem {
  public:
    THelperSystem() = delete;

    // Name of the default settings file.
    static const QString NOME_INI; // "Config.ini"

    // Settings folder with a trailing '/': the executable's folder unless
    // replaced by --config-dir / NORVALIS_CONFIG_DIR (see setSettingsDir).
    static QString settingsDir();
    // Replaces the settings folder for this process; an empty text restores the default.
    static void setSettingsDir(const QString& dir);
    // Replaces it for the calling thread only (an empty text restores the process's): a
    // worker checks settings being tried without the rest of the program reading them.
    static void setSettingsDirDaThread(const QString& dir);
    // Full path of a settings file: settingsDir() + (AFile empty ? NOME_INI : AFile);
    // an absolute AFile is taken as it is (the state file lives elsewhere).
    static QString settingsPath(const QString& AFile);
    // Whether this copy is installed: its executable lives in a system program
    // folder or in one the user cannot write. An installed copy keeps its
    // settings and its state in the user's folders.
    static bool copiaInstalada();
    // Where the commented example settings files of an installed copy are
    // (PREFIX/share/doc/norvalis/examples beside PREFIX/bin); empty when not there.
    static QString pastaExemplos();

    static QString LeString(const QString& AFile, const QString& ASecao, const QString& ACampo,
                            const QString& APadrao);
    static int LeInteger(const QString& AFile, const QString& ASecao, const QString& ACampo, int APadrao);
    static bool LeBoolean(const QString& AFile, const QString& ASecao, const QString& ACampo, bool APadrao);
    // The stored text of a key as LeString reads it; nothing when the file, the section
    // or the key is missing.
    static std::optional<QString> LeValor(const QString& AFile, const QString& ASecao, const QString& ACampo);
    // LeInteger's conversion: decimal with an optional sign, or hexadecimal after "0x" or
    // "$"; nothing for text that is not a 32-bit integer.
    static std::optional<int> ConverteInteger(const QString& ATexto);
    // Why a settings file that exists cannot serve its keys (not readable, a folder, a device
    // or a pipe, larger than TArquivoRegular::LIMITE_LEITURA, not text), in words; empty when
    // it can, or when it does not exist. The readers above then give their defaults.
    static QString ProblemaLeitura(const QString& AFile);
    // Writers raise Exception naming the file's full path when the system refuses.
    static void GravaString(const QString& AFile, const QString& ASecao, const QString& ACampo,
                            const QString& AValor);
    static void GravaInteger(const QString& AFile, const QString& ASecao, const QString& ACampo, int AValor);
    static void GravaBoolean(const QString& AFile, const QString& ASecao, const QString& ACampo, bool AValor);
    struct TValorIni {
        QString secao, campo, valor;
    };
    // AFile's bytes with the values set in order (every other line kept), as GravaValores
    // would write them; raises Exception like the writers for a file that cannot be read.
    static QByteArray ComValores(const QString& AFile, const QList<TValorIni>& AValores);
    // Writes all the values with one replacement of the file: either all of them are on
    // the disk or none. Owner-only with ASomenteDono, or when the file holds a password.
    static void GravaValores(const QString& AFile, const QList<TValorIni>& AValores,
                             bool ASomenteDono = false);

    // Resolves the host of AUrl and opens a TCP connection to its port (80 when
    // absent) within a bounded time; never raises.
    static bool doTestarComunicacaoInternet(const QString& AUrl);

    // "C" scrambles, "D" unscrambles; anything else or an empty ASrc gives "".
    // Malformed scrambled text raises Exception.
    static QString doCrypt(const QString& AAction, const QString& ASrc);
    // The same with an explicit key (1 to 255 per character, not empty) instead of
    // the deployment key; raises Exception for an unusable key.
    static QString doCrypt(const QString& AAction, const QString& ASrc, const QString& AChave);
    // ASenha scrambled for SENHA with the deployment key, only in a form that unscrambles
    // back to it; raises Exception for an empty password or one that cannot be scrambled.
    static QString doCifraSenha(const QString& ASenha);

    // Version embedded at build time in AExecutavel (empty: the running executable),
    // as "major.minor.release.build". Raises Exception for a file without one.
    static QString doGetBuildInfo(const QString& AExecutavel = QString());
    // This program's version as --version prints it, read once; "0.0.0.0" when unreadable.
    static QString doGetVersaoPrograma();

    // TCP connection test with 3 s time-outs; failures go to the error presenter
    // as "Erro: " CR LF message and give false.
    static bool doPing(const QString& AIP, int APorta);
    // The window installs a presenter that shows a modal error box; without one
    // the text is written to standard error.
    static void setErrorPresenter(std::function<void(const QString&)> presenter);

    static QString doNomeComputador();
    static QString doSomenteNumeros(const QString& AValor);
    static QString doRetirarZeros(const QString& ATexto);
    static int doContaCaracter(const QString& ATexto, QChar ACaracter);
    static QString doLimparString(const QString& ATexto);
    // RRGGBB to red + green*256 + blue*65536; raises Exception on bad hex.
    static quint32 doHexToTColor(const QString& AColor);
    static bool doValueIn(int AValue, const QList<int>& AValues);
};

// Deployment settings (the table's NUVEM keys) in the form their users need, read at each use.
namespace Deployment {
// Cloud base address, scheme and host without a trailing slash.
QString urlBase();
// Connectivity probe address.
QString urlTesteInternet();
// Scrambler key; defaults to the build's own key.
QString chaveCriptografia();
// Extra CA file for HTTPS; empty means the system store only.
QString certificadosCA();
// Time-out of the connectivity test in milliseconds.
int timeoutTesteInternetMs();
// Largest answer body accepted, in bytes.
qint64 limiteRespostaBytes();
} // namespace Deployment
