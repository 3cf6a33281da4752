#include "util/THelperSystem.h"

#include "util/BuildVersion.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/IniFile.h"
#include "util/TArquivoRegular.h"
#include "util/TServicoSistema.h"
#include "util/TcpProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QReadWriteLock>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

const QString THelperSystem::NOME_INI = QStringLiteral("Config.ini");

namespace {

// The longest value a reader returns, as the Windows profile API did.
constexpr qsizetype MAX_VALOR = 2047;

QReadWriteLock gDirLock;
QString gDirOverride;
thread_local QString tDirDaThread;

// Read-modify-write of a settings file must not interleave between the GUI
// thread and a sync run, or one of two writes would be lost.
QMutex gWriteMutex;

QMutex gPresenterMutex;
std::function<void(const QString&)> gPresenter;

QString executableDir() {
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    exe.remove(QStringLiteral(" (deleted)"));
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

// Folders of installed programs: a copy living there keeps its settings in the
// user's folder even when the user (root) could write beside it.
bool isSystemProgramFolder(const QString& dir) {
    static const QStringList SYSTEM = {QStringLiteral("/bin"),           QStringLiteral("/sbin"),
                                       QStringLiteral("/usr/bin"),       QStringLiteral("/usr/sbin"),
                                       QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/local/sbin")};
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return SYSTEM.contains(canonical.isEmpty() ? dir : canonical);
}

// The executable's folder, unless the program is installed (see
// THelperSystem::copiaInstalada): then $XDG_CONFIG_HOME/norvalis, by default
// ~/.config/norvalis; but root, or a member of the service's group, with no
// Config.ini there means the system service's settings (ServicoSistema): on a
// server that is the monitor they look after, and its lock then keeps them from
// starting a second one. Not created here: the first save makes it, and a command
// that only reads (--status, --help) leaves the disk as it found it.
QString defaultSettingsDir() {
    if (!THelperSystem::copiaInstalada())
        return executableDir();
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    const QString pessoal = base + QStringLiteral("/norvalis");
    const QString servico = ServicoSistema::configuracaoNoLugarDe(pessoal);
    return servico.isEmpty() ? pessoal : servico;
}

// A run reads a few dozen settings; each file is parsed again only when it
// changed. A file is known by its identity, size and times; one changed less
// than two seconds ago is always read again, since a second write within the
// clock's granularity could leave the times as they were.
struct TIniLido {
    dev_t dispositivo = 0;
    ino_t inode = 0;
    off_t tamanho = 0;
    timespec modificado{};
    timespec alterado{};
    IniFile ini;
};
QMutex gIniMutex;
QHash<QString, TIniLido> gIniLidos;

bool mesmoInstante(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void esqueceIni(const QString& path) {
    QMutexLocker lock(&gIniMutex);
    gIniLidos.remove(path);
}

std::optional<QString> readValue(const QString& AFile, const QString& ASecao, const QString& ACampo) {
    const QString path = THelperSystem::settingsPath(AFile);
    struct stat antes {};
    const bool regular = ::stat(QFile::encodeName(path).constData(), &antes) == 0 && S_ISREG(antes.st_mode);
    std::optional<QString> value;
    bool achado = false;
    if (regular) {
        QMutexLocker lock(&gIniMutex);
        const auto it = gIniLidos.constFind(path);
        if (it != gIniLidos.cend() && it->dispositivo == antes.st_dev && it->inode == antes.st_ino &&
            it->tamanho == antes.st_size && mesmoInstante(it->modificado, antes.st_mtim) &&
            mesmoInstante(it->alterado, antes.st_ctim)) {
            value = it->ini.value(ASecao, ACampo);
            achado = true;
        }
    }
    if (!achado) {
        // A device or a pipe in its place (or a file past the size limit) is not read: its
        // keys take their defaults, and ProblemaLeitura says why.
        const TArquivoRegular::TLeitura lido = TArquivoRegular::le(path);
        if (!lido.problema.isEmpty()) {
            esqueceIni(path);
            return std::nullopt;
        }
        const QByteArray& bytes = lido.bytes;
        IniFile ini(bytes);
        value = ini.value(ASecao, ACampo);
        struct stat depois {};
        const bool estavel = regular && ::stat(QFile::encodeName(path).constData(), &depois) == 0 &&
                             depois.st_ino == antes.st_ino && depois.st_size == antes.st_size &&
                             depois.st_size == bytes.size() && mesmoInstante(depois.st_mtim, antes.st_mtim) &&
                             mesmoInstante(depois.st_ctim, antes.st_ctim);
        timespec agora{};
        ::clock_gettime(CLOCK_REALTIME, &agora);
        const bool assentado = agora.tv_sec - std::max(antes.st_mtim.tv_sec, antes.st_ctim.tv_sec) >= 2;
        QMutexLocker lock(&gIniMutex);
        if (estavel && assentado)
            gIniLidos.insert(path, TIniLido{antes.st_dev, antes.st_ino, antes.st_size, antes.st_mtim,
                                            antes.st_ctim, std::move(ini)});
        else
            gIniLidos.remove(path);
    }
    if (value)
        return value->left(MAX_VALOR);
    return value;
}

Exception writeError(const QString& path, const QString& reason) {
    return Exception(
        QStringLiteral("Não foi possível gravar o arquivo de configuração %1: %2").arg(path, reason));
}

// The file's current bytes with the values set; the caller holds gWriteMutex when it writes them.
QByteArray bytesComValores(const QString& path, const QList<THelperSystem::TValorIni>& valores,
                           bool* secret) {
    // Never replace a file whose content could not be read: its other keys would be lost.
    const TArquivoRegular::TLeitura atual = TArquivoRegular::le(path);
    if (atual.existe && !atual.problema.isEmpty())
        throw writeError(path, atual.problema);
    IniFile ini(atual.bytes);
    try {
        for (const THelperSystem::TValorIni& v : valores)
            ini.setValue(v.secao, v.campo, v.valor);
    } catch (const Exception& e) {
        throw writeError(path, e.message());
    }
    // Passwords (scrambled or not) are for the owner's eyes only; otherwise the
    // file keeps the permissions it had.
    if (secret)
        *secret = ini.hasKey(QStringLiteral("SENHA")) || ini.hasKey(QStringLiteral("PASSWORD"));
    return ini.toBytes();
}

void writeValues(const QString& AFile, const QList<THelperSystem::TValorIni>& valores, bool somenteDono) {
    const QString path = THelperSystem::settingsPath(AFile);
    QMutexLocker lock(&gWriteMutex);
    // The per-user settings folder of an installed copy is made by its first save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool secret = false;
    const QByteArray bytes = bytesComValores(path, valores, &secret);
    const QString failure = TArquivoRegular::substitui(path, bytes, secret || somenteDono);
    esqueceIni(path);
    if (!failure.isEmpty())
        throw writeError(path, failure);
}

void writeValue(const QString& AFile, const QString& ASecao, const QString& ACampo, const QString& AValor) {
    writeValues(AFile, {{ASecao, ACampo, AValor}}, false);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Delphi's integer conversion: optional sign, decimal digits, or hexadecimal
// after "0x"/"$" (read as a 32-bit pattern, so $FFFFFFFF is -1).
std::optional<int> parseInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    int base = 10;
    if (QStringView(text).sliced(i).startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text.at(i) == u'$') {
        base = 16;
        i += 1;
    }
    if (i >= text.size())
        return std::nullopt;
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + quint64(digit);
        if (value > limit)
            return std::nullopt;
    }
    qint64 result = base == 16 && value > 0x7FFFFFFF ? qint64(value) - 0x100000000ll : qint64(value);
    if (negative)
        result = -result;
    if (result < INT_MIN || result > INT_MAX)
        return std::nullopt;
    return int(result);
}

// The (at most) two hexadecimal digits at pos; an empty or non-hexadecimal pair
// is a conversion error, as for any malformed number.
int hexPair(const QString& text, qsizetype pos) {
    const QString pair = text.mid(pos, 2);
    int value = 0;
    for (QChar c : pair) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            value = -1;
            break;
        }
        value = value * 16 + digit;
    }
    if (pair.isEmpty() || value < 0)
        throw Exception(QStringLiteral("'%1' não é um valor hexadecimal válido").arg(pair));
    return value;
}

QString hex2(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

void present(const QString& text) {
    std::function<void(const QString&)> presenter;
    {
        QMutexLocker lock(&gPresenterMutex);
        presenter = gPresenter;
    }
    try {
        if (presenter)
            presenter(text);
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    } catch (...) {
        // Reporting a failed connection must not itself fail.
    }
}

} // namespace

// --- settings files -------------------------------------------------------------

QString THelperSystem::pastaExemplos() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (exe.isEmpty())
        return QString();
    const QString pasta = QFileInfo(exe).absolutePath() + QStringLiteral("/../share/doc/norvalis/examples");
    return QFileInfo(pasta).isDir() ? QDir::cleanPath(pasta) : QString();
}

QString THelperSystem::settingsDir() {
    QString dir = tDirDaThread;
    if (dir.isEmpty()) {
        QReadLocker lock(&gDirLock);
        dir = gDirOverride;
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable("NORVALIS_CONFIG_DIR");
    if (dir.isEmpty())
        dir = defaultSettingsDir();
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

void THelperSystem::setSettingsDir(const QString& dir) {
    // A relative folder means relative to where the process was started, not to
    // whatever the working directory is when a setting is read later.
    const QString absolute = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
    QWriteLocker lock(&gDirLock);
    gDirOverride = absolute;
}

void THelperSystem::setSettingsDirDaThread(const QString& dir) {
    tDirDaThread = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString THelperSystem::settingsPath(const QString& AFile) {
    if (QDir::isAbsolutePath(AFile))
        return AFile;
    return settingsDir() + (AFile.isEmpty() ? NOME_INI : AFile);
}

bool THelperSystem::copiaInstalada() {
    const QString exeDir = executableDir();
    return isSystemProgramFolder(exeDir) || ::access(QFile::encodeName(exeDir).constData(), W_OK) != 0;
}

QString THelperSystem::LeString(const QString& AFile, const QString& ASecao, const QString& ACampo,
                                const QString& APadrao) {
    return readValue(AFile, ASecao, ACampo).value_or(APadrao);
}

int THelperSystem::LeInteger(const QString& AFile, const QString& ASecao, const QString& ACampo,
                             int APadrao) {
    const std::optional<QString> text = readValue(AFile, ASecao, ACampo);
    if (!text)
        return APadrao;
    return parseInteger(*text).value_or(APadrao);
}

bool THelperSystem::LeBoolean(const QString& AFile, const QString& ASecao, const QString& ACampo,
                              bool APadrao) {
    return LeInteger(AFile, ASecao, ACampo, APadrao ? 1 : 0) != 0;
}

std::optional<QString> THelperSystem::LeValor(const QString& AFile, const QString& ASecao,
                                              const QString& ACampo) {
    return readValue(AFile, ASecao, ACampo);
}

std::optional<int> THelperSystem::ConverteInteger(const QString& ATexto) {
    return parseInteger(ATexto);
}

QString THelperSystem::ProblemaLeitura(const QString& AFile) {
    const QString path = settingsPath(AFile);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    const TArquivoRegular::TLeitura lido = TArquivoRegular::le(path);
    if (!lido.problema.isEmpty())
        return lido.problema;
    const QByteArray bytes = lido.bytes.left(64 * 1024);
    // UTF-16 files carry zero bytes by nature; any other text never does.
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!utf16 && bytes.contains('\0'))
        return QStringLiteral("não é um arquivo de texto");
    return QString();
}

void THelperSystem::GravaString(const QString& AFile, const QString& ASecao, const QString& ACampo,
                                const QString& AValor) {
    writeValue(AFile, ASecao, ACampo, AValor);
}

void THelperSystem::GravaInteger(const QString& AFile, const QString& ASecao, const QString& ACampo,
                                 int AValor) {
    writeValue(AFile, ASecao, ACampo, QString::number(AValor));
}

void THelperSystem::GravaBoolean(const QString& AFile, const QString& ASecao, const QString& ACampo,
                                 bool AValor) {
    writeValue(AFile, ASecao, ACampo, AValor ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray THelperSystem::ComValores(const QString& AFile, const QList<TValorIni>& AValores) {
    return bytesComValores(settingsPath(AFile), AValores, nullptr);
}

void THelperSystem::GravaValores(const QString& AFile, const QList<TValorIni>& AValores, bool ASomenteDono) {
    writeValues(AFile, AValores, ASomenteDono);
}

// --- connectivity ------------------------------------------------------------------

bool THelperSystem::doTestarComunicacaoInternet(const QString& AUrl) {
    try {
        const QUrl url = QUrl::fromUserInput(AUrl.trimmed());
        const QString host = url.host();
        if (!url.isValid() || host.isEmpty())
            return false;
        // An https probe without a port is reached where its server listens.
        const int port = url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
        return TcpProbe::connectTo(host, port, Deployment::timeoutTesteInternetMs());
    } catch (...) {
        return false;
    }
}

bool THelperSystem::doPing(const QString& AIP, int APorta) {
    QString error;
    if (TcpProbe::connectTo(AIP, APorta, 3000, &error))
        return true;
    present(QStringLiteral("Erro: \r\n") + error);
    return false;
}

void THelperSystem::setErrorPresenter(std::function<void(const QString&)> presenter) {
    QMutexLocker lock(&gPresenterMutex);
    gPresenter = std::move(presenter);
}

// --- scrambler ---------------------------------------------------------------------

QString THelperSystem::doCrypt(const QString& AAction, const QString& ASrc) {
    if (ASrc.isEmpty() || (AAction != u"C" && AAction != u"D"))
        return QString();
    return doCrypt(AAction, ASrc, Deployment::chaveCriptografia());
}

QString THelperSystem::doCifraSenha(const QString& ASenha) {
    if (ASenha.isEmpty())
        throw Exception(QStringLiteral("Nenhuma senha informada."));
    for (QChar c : ASenha)
        if (c.unicode() == 0 || c.unicode() > 255)
            throw Exception(QStringLiteral(
                "A senha contém caracteres que não podem ser cifrados (apenas códigos 1 a 255)."));
    // A code 255 right after a scrambled value of 255 does not come back; another
    // random start avoids it, so only a value that unscrambles correctly is given.
    for (int tentativa = 0; tentativa < 32; ++tentativa) {
        const QString cifrada = doCrypt(QStringLiteral("C"), ASenha);
        if (doCrypt(QStringLiteral("D"), cifrada) == ASenha)
            return cifrada;
    }
    throw Exception(QStringLiteral("Não foi possível cifrar a senha."));
}

QString THelperSystem::doCrypt(const QString& AAction, const QString& ASrc, const QString& AChave) {
    if (ASrc.isEmpty() || (AAction != u"C" && AAction != u"D"))
        return QString();
    if (AChave.isEmpty())
        throw Exception(QStringLiteral("Chave de criptografia vazia"));
    for (QChar c : AChave)
        if (c.unicode() == 0 || c.unicode() > 255)
            throw Exception(
                QStringLiteral("Chave de criptografia inválida: caracteres fora do intervalo 1 a 255"));

    // The key position runs 1..length and wraps; it advances before each use.
    qsizetype keyPos = 0;
    const auto nextKey = [&]() -> int {
        keyPos = keyPos >= AChave.size() ? 1 : keyPos + 1;
        return AChave.at(keyPos - 1).unicode();
    };

    QString out;
    if (AAction == u"C") {
        int offset = int(QRandomGenerator::global()->bounded(256u));
        out.reserve(2 + 2 * ASrc.size());
        out += hex2(offset);
        for (QChar c : ASrc) {
            int value = int((c.unicode() + offset) % 255);
            value ^= nextKey();
            out += hex2(value);
            offset = value;
        }
        return out;
    }

    int offset = hexPair(ASrc, 0);
    qsizetype pos = 2;
    do {
        const int stored = hexPair(ASrc, pos);
        int value = stored ^ nextKey();
        value = value <= offset ? value + 255 - offset : value - offset;
        out += QChar(char16_t(value));
        offset = stored;
        pos += 2;
    } while (pos + 1 < ASrc.size());
    return out;
}

// --- system utilities --------------------------------------------------------------

QString THelperSystem::doGetVersaoPrograma() {
    static const QString versao = [] {
        try {
            return doGetBuildInfo();
        } catch (const std::exception&) {
            return QStringLiteral("0.0.0.0");
        }
    }();
    return versao;
}

QString THelperSystem::doGetBuildInfo(const QString& AExecutavel) {
    const QString path = AExecutavel.isEmpty() ? QStringLiteral("/proc/self/exe") : AExecutavel;
    const QString text = BuildVersion::readFrom(path);
    const QStringList parts = text.split(u'.');
    QStringList numbers;
    bool valid = !parts.isEmpty() && parts.size() <= 4;
    for (const QString& part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok);
        const bool digitsOnly = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!ok || !digitsOnly || n > 0xFFFF) {
            valid = false;
            break;
        }
        numbers << QString::number(n);
    }
    if (!valid)
        throw Exception(
            QStringLiteral("Informação de versão inválida no arquivo %1: \"%2\"").arg(path, text));
    while (numbers.size() < 4)
        numbers << QStringLiteral("0");
    return numbers.join(u'.');
}

QString THelperSystem::doNomeComputador() {
    return QSysInfo::machineHostName();
}

QString THelperSystem::doSomenteNumeros(const QString& AValor) {
    QString out;
    for (QChar c : AValor)
        if (c >= u'0' && c <= u'9')
            out += c;
    return out;
}

QString THelperSystem::doRetirarZeros(const QString& ATexto) {
    qsizetype i = 0;
    while (i < ATexto.size() && ATexto.at(i) == u'0')
        ++i;
    return ATexto.mid(i);
}

int THelperSystem::doContaCaracter(const QString& ATexto, QChar ACaracter) {
    return int(ATexto.count(ACaracter, Qt::CaseSensitive));
}

QString THelperSystem::doLimparString(const QString& ATexto) {
    static const QString removidos = QStringLiteral("-.,:;* /\\_+");
    QString out;
    out.reserve(ATexto.size());
    for (QChar c : ATexto)
        if (!removidos.contains(c))
            out += c;
    return out;
}

quint32 THelperSystem::doHexToTColor(const QString& AColor) {
    const quint32 red = quint32(hexPair(AColor, 0));
    const quint32 green = quint32(hexPair(AColor, 2));
    const quint32 blue = quint32(hexPair(AColor, 4));
    return red + green * 256 + blue * 65536;
}

bool THelperSystem::doValueIn(int AValue, const QList<int>& AValues) {
    return AValues.contains(AValue);
}

// --- deployment settings -------------------------------------------------------------

QString Deployment::urlBase() {
    QString url = Config::texto(Config::UrlBase);
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

QString Deployment::urlTesteInternet() {
    return Config::texto(Config::UrlTesteInternet);
}

QString Deployment::chaveCriptografia() {
    return Config::texto(Config::ChaveCriptografia);
}

QString Deployment::certificadosCA() {
    return Config::texto(Config::CertificadosCa);
}

qint64 Deployment::limiteRespostaBytes() {
    return qint64(Config::inteiro(Config::LimiteRespostaMb)) * 1024 * 1024;
}

int Deployment::timeoutTesteInternetMs() {
    return Config::inteiro(Config::TimeoutTesteInternet) * 1000;
}
