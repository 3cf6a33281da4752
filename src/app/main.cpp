// Entry point: global options first (--config-dir, --state-dir; --json for --status; --desde, --ate and
// --confirmar for --reenviar), then at most one command.
// Commands run under a QCoreApplication and never create a widget; without a
// command the tray application starts.
//
// Two executables are built from this file: norvalis (window and commands) and
// norvalis-cmd (the database commands only, without the GUI libraries). norvalis
// hands --sync-once, --headless, --status and --diagnostico over to norvalis-cmd
// beside it (and --previa and --reenviar), so a service that runs for months does not carry Qt Widgets, Qt
// Gui and OpenGL.

#if defined(NORVALIS_WITH_GUI) || defined(NORVALIS_WITH_COMMANDS)
#define NORVALIS_COMANDOS_BANCO 1
#include "app/Comandos.h"
#endif
#ifdef NORVALIS_WITH_GUI
#include "app/MonitorApp.h"
#endif
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

void printErr(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
void printOut(const QString& text) {
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
}

int runVersion() {
    try {
        printOut(THelperSystem::doGetBuildInfo());
        return 0;
    } catch (const Exception& e) {
        printErr(e.message());
        return 1;
    }
}

// Reads one line from standard input; on a terminal the typing is not echoed.
QString readPassword() {
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::fprintf(stderr, "Senha: ");
        std::fflush(stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line);
}

int runScramble() {
    const QString senha = readPassword();
    if (senha.isEmpty()) {
        printErr(QStringLiteral("Nenhuma senha informada."));
        return 1;
    }
    for (QChar c : senha)
        if (c.unicode() == 0 || c.unicode() > 255) {
            printErr(QStringLiteral(
                "A senha contém caracteres que não podem ser cifrados (apenas códigos 1 a 255)."));
            return 1;
        }
    try {
        // A code 255 right after a scrambled value of 255 does not come back; another
        // random start avoids it, so only a value that unscrambles correctly is printed.
        for (int attempt = 0; attempt < 32; ++attempt) {
            const QString cifrada = THelperSystem::doCrypt(QStringLiteral("C"), senha);
            if (THelperSystem::doCrypt(QStringLiteral("D"), cifrada) == senha) {
                printOut(cifrada);
                return 0;
            }
        }
        printErr(QStringLiteral("Não foi possível cifrar a senha."));
        return 1;
    } catch (const Exception& e) {
        printErr(e.message());
        return 1;
    }
}

struct Command {
    const char* option;
    const char* summary;
    int (*run)();
};

// New non-GUI commands are one line here plus their function.
#ifdef NORVALIS_COMANDOS_BANCO
bool gJson = false;
// The family of --previa and --reenviar, and the options of --reenviar.
QString gFamilia, gDesde, gAte;
bool gConfirmar = false;

int runStatusOuJson() {
    return gJson ? runStatusJson() : runStatus();
}
int runPreviaFamilia() {
    return runPrevia(gFamilia);
}
int runReenviarFamilia() {
    return runReenviar(gFamilia, gDesde, gAte, gConfirmar);
}
#endif

const Command COMMANDS[] = {
    {"--version", "mostra a versão do programa", runVersion},
#ifdef NORVALIS_COMANDOS_BANCO
    {"--sync-once", "executa uma sincronização e termina (0: normal, 1: erro)", runSyncOnce},
    {"--headless", "monitora sem janela até SIGINT/SIGTERM; log na saída padrão", runHeadless},
    {"--status", "mostra os registros pendentes de envio por família (--json: um objeto JSON)",
     runStatusOuJson},
    {"--diagnostico", "verifica configuração, banco, famílias, nuvem, relógio e monitor (1: alguma FALHA)",
     runDiagnostico},
    {"--previa", "FAMILIA: mostra o documento que a próxima execução enviaria, sem enviar nem marcar",
     runPreviaFamilia},
    {"--reenviar", "FAMILIA --desde AAAA-MM-DD [--ate AAAA-MM-DD] [--confirmar]: torna a enviar",
     runReenviarFamilia},
#endif
    {"--scramble", "lê uma senha da entrada padrão e mostra sua forma cifrada para SENHA", runScramble},
};

// The name this copy was started as, for the help text.
std::string gNomeExecutavel = "norvalis";

// Where the commented example settings files of an installed copy are
// (PREFIX/share/doc/norvalis/examples beside PREFIX/bin); empty when not there.
QString pastaExemplos() {
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QStringList candidatas;
    if (!exe.isEmpty())
        candidatas << QFileInfo(exe).absolutePath() + QStringLiteral("/../share/doc/norvalis/examples");
    for (const QString& c : candidatas)
        if (QFileInfo(c).isDir())
            return QDir::cleanPath(c);
    return QString();
}

void usage(std::FILE* to) {
    const char* nome = gNomeExecutavel.c_str();
    std::fprintf(to, "Uso: %s [--config-dir PASTA] [--state-dir PASTA] [COMANDO]\n\n", nome);
    std::fprintf(to, "Comandos:\n");
    for (const Command& c : COMMANDS)
        std::fprintf(to, "  %-15s %s\n", c.option, c.summary);
    std::fprintf(to, "\nOpções:\n");
    std::fprintf(to, "  %-14s %s\n", "--config-dir",
                 "pasta dos arquivos de configuração (também NORVALIS_CONFIG_DIR)");
    std::fprintf(to, "  %-14s %s\n", "--state-dir",
                 "pasta de Estado.ini, logs/ e arquivos JSON (também NORVALIS_STATE_DIR,");
    std::fprintf(to, "  %-14s %s\n", "", "ou STATE_DIRECTORY do systemd)");
    std::fprintf(to, "  %-14s %s\n", "--json", "com --status: a saída como um objeto JSON");
    std::fprintf(to, "  %-14s %s\n", "--desde, --ate", "com --reenviar: primeiro e último dia (AAAA-MM-DD)");
    std::fprintf(to, "  %-14s %s\n", "--confirmar",
                 "com --reenviar: marca como pendentes (sem ela, só mostra quantos)");
    std::fprintf(to,
                 "\nFamílias de --previa e --reenviar: vendas, canceladas, estoque, sat, nfe, nfe-compra, "
                 "nfce\n");
    std::fprintf(to, "  %-14s %s\n", "--help", "mostra esta ajuda");
    // Where this very copy reads and writes, as the options and the environment leave it.
    std::fprintf(to, "\nPasta de configuração: %s\n",
                 QDir::cleanPath(THelperSystem::settingsDir()).toUtf8().constData());
    std::fprintf(to, "Pasta de estado: %s\n", QDir::cleanPath(TPastaEstado::pasta()).toUtf8().constData());
    const QString exemplos = pastaExemplos();
    if (!exemplos.isEmpty())
        std::fprintf(to, "Exemplos comentados: %s\n", exemplos.toUtf8().constData());
}

// The database commands cannot do anything without Config.ini: a clear stop,
// with the code of a configuration error (sysexits EX_CONFIG), so that a
// service manager does not restart in a loop.
constexpr int SAIDA_CONFIGURACAO = 78;

bool configuracaoPresente() {
    // A Config.ini that is there but cannot be read is said so by the run itself.
    const QString arquivo = THelperSystem::settingsPath(QString());
    if (QFileInfo::exists(arquivo))
        return true;
    // A folder this user may not look into is not a missing configuration: the
    // command itself says why it cannot use it.
    const QFileInfo pasta(THelperSystem::settingsDir());
    if (pasta.isDir() && !(pasta.isReadable() && pasta.isExecutable()))
        return true;
    printErr(
        QStringLiteral("Config.ini não encontrado em %1").arg(QDir::cleanPath(THelperSystem::settingsDir())));
    const QString exemplos = pastaExemplos();
    if (!exemplos.isEmpty())
        printErr(QStringLiteral("Exemplos comentados de Config.ini e String_Conexao.ini: %1").arg(exemplos));
    return false;
}

// Without a command the tray application starts; it takes argc/argv for its QApplication.
int runDefault(int argc, char* argv[]) {
#ifdef NORVALIS_WITH_GUI
    return runMonitorApp(argc, argv);
#else
    (void)argc;
    (void)argv;
    usage(stderr);
    return 2;
#endif
}

#if defined(NORVALIS_WITH_GUI)
bool comandoDeBanco(const Command* c) {
    return c && (std::strcmp(c->option, "--sync-once") == 0 || std::strcmp(c->option, "--headless") == 0 ||
                 std::strcmp(c->option, "--status") == 0 || std::strcmp(c->option, "--diagnostico") == 0 ||
                 std::strcmp(c->option, "--previa") == 0 || std::strcmp(c->option, "--reenviar") == 0);
}

// Replaces this process (same pid, same arguments) with norvalis-cmd from the
// same folder; returns only when that is not possible, and the command then
// runs here. NORVALIS_SEM_CMD=1 keeps every command in this executable.
void passaParaNorvalisCmd(char* argv[]) {
    if (qEnvironmentVariableIntValue("NORVALIS_SEM_CMD") == 1)
        return;
    char proprio[4096];
    const ssize_t n = ::readlink("/proc/self/exe", proprio, sizeof proprio - 1);
    if (n <= 0)
        return;
    proprio[n] = '\0';
    std::string alvo(proprio);
    const std::size_t barra = alvo.rfind('/');
    if (barra == std::string::npos)
        return;
    alvo.resize(barra + 1);
    alvo += "norvalis-cmd";
    if (::access(alvo.c_str(), X_OK) != 0)
        return;
    argv[0] = alvo.data();
    ::execv(alvo.c_str(), argv);
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    const Command* command = nullptr;
    QString configDir;
    bool json = false;
    QString familia, desde, ate;
    bool desdeDado = false, ateDado = false, confirmar = false;
    QString stateDir;
    bool ajuda = false;
    if (argc > 0 && argv[0] && *argv[0]) {
        const char* barra = std::strrchr(argv[0], '/');
        gNomeExecutavel = barra ? barra + 1 : argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            ajuda = true;
            continue;
        }
        if (std::strcmp(arg, "--state-dir") == 0 || std::strncmp(arg, "--state-dir=", 12) == 0) {
            if (arg[11] == '=') {
                stateDir = QString::fromLocal8Bit(arg + 12);
            } else if (i + 1 < argc) {
                stateDir = QString::fromLocal8Bit(argv[++i]);
            } else {
                printErr(QStringLiteral("--state-dir precisa de uma pasta."));
                return 2;
            }
            if (stateDir.isEmpty()) {
                printErr(QStringLiteral("--state-dir precisa de uma pasta."));
                return 2;
            }
            continue;
        }
        if (std::strcmp(arg, "--config-dir") == 0 || std::strncmp(arg, "--config-dir=", 13) == 0) {
            if (arg[12] == '=') {
                configDir = QString::fromLocal8Bit(arg + 13);
            } else if (i + 1 < argc) {
                configDir = QString::fromLocal8Bit(argv[++i]);
            } else {
                printErr(QStringLiteral("--config-dir precisa de uma pasta."));
                return 2;
            }
            if (configDir.isEmpty() || !QFileInfo(configDir).isDir()) {
                printErr(QStringLiteral("A pasta de configuração não existe: %1").arg(configDir));
                return 2;
            }
            continue;
        }
        if (std::strcmp(arg, "--json") == 0) {
            json = true;
            continue;
        }
        if (std::strcmp(arg, "--confirmar") == 0) {
            confirmar = true;
            continue;
        }
        if (std::strcmp(arg, "--desde") == 0 || std::strcmp(arg, "--ate") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                printErr(
                    QStringLiteral("%1 precisa de uma data (AAAA-MM-DD).").arg(QString::fromLatin1(arg)));
                return 2;
            }
            (arg[2] == 'd' ? desde : ate) = QString::fromLocal8Bit(argv[++i]);
            (arg[2] == 'd' ? desdeDado : ateDado) = true;
            continue;
        }
        const Command* found = nullptr;
        for (const Command& c : COMMANDS)
            if (std::strcmp(arg, c.option) == 0)
                found = &c;
        if (!found) {
            printErr(QStringLiteral("Opção desconhecida: %1").arg(QString::fromLocal8Bit(arg)));
            usage(stderr);
            return 2;
        }
        if (command && command != found) {
            printErr(QStringLiteral("Informe apenas um comando."));
            return 2;
        }
        command = found;
        // --previa and --reenviar name their family right after them.
        if (std::strcmp(found->option, "--previa") == 0 || std::strcmp(found->option, "--reenviar") == 0) {
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0 || !*argv[i + 1]) {
                printErr(QStringLiteral("%1 precisa de uma família: vendas, canceladas, estoque, sat, nfe, "
                                        "nfe-compra, nfce.")
                             .arg(QString::fromLatin1(found->option)));
                return 2;
            }
            familia = QString::fromLocal8Bit(argv[++i]);
        }
    }
    if (json && (!command || std::strcmp(command->option, "--status") != 0)) {
        printErr(QStringLiteral("--json só se aplica a --status."));
        return 2;
    }
    if ((desdeDado || ateDado || confirmar) &&
        (!command || std::strcmp(command->option, "--reenviar") != 0)) {
        printErr(QStringLiteral("--desde, --ate e --confirmar só se aplicam a --reenviar."));
        return 2;
    }
    if (ateDado && !desdeDado) {
        printErr(QStringLiteral("--ate precisa de --desde."));
        return 2;
    }
#ifdef NORVALIS_COMANDOS_BANCO
    gJson = json;
    gFamilia = familia;
    gDesde = desde;
    gAte = ate;
    gConfirmar = confirmar;
#else
    (void)familia;
#endif
#if defined(NORVALIS_WITH_GUI)
    if (comandoDeBanco(command))
        passaParaNorvalisCmd(argv);
#endif
    if (!configDir.isEmpty())
        THelperSystem::setSettingsDir(configDir);
    if (!stateDir.isEmpty())
        TPastaEstado::setPasta(stateDir);
    // The help shows where this copy really keeps things, so it comes after the options.
    if (ajuda) {
        usage(stdout);
        return 0;
    }

    const bool precisaConfiguracao =
        command &&
        (std::strcmp(command->option, "--sync-once") == 0 ||
         std::strcmp(command->option, "--headless") == 0 || std::strcmp(command->option, "--status") == 0 ||
         std::strcmp(command->option, "--previa") == 0 || std::strcmp(command->option, "--reenviar") == 0);
    if (precisaConfiguracao && !configuracaoPresente())
        return SAIDA_CONFIGURACAO;
    // A state that an earlier version kept among the settings moves to the state
    // folder on the first start that writes; --status only reads (it finds the old
    // file where it is) and changes nothing on disk.
    if (!command || std::strcmp(command->option, "--sync-once") == 0 ||
        std::strcmp(command->option, "--headless") == 0)
        for (const QString& movido : TPastaEstado::migraDaConfiguracao())
            printErr(
                QStringLiteral("Movido para %1: %2").arg(QDir::cleanPath(TPastaEstado::pasta()), movido));

    if (!command)
        return runDefault(argc, argv);
    QCoreApplication app(argc, argv);
    return command->run();
}
