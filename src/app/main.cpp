// Entry point: global options (--config-dir, --state-dir), options of one
// command (--json for --status; --desde, --ate and --confirmar for --reenviar)
// and at most one command, all in one table (OPCOES) from which the parser, the
// checks and the help are made.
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
#include "engine/TFamilias.h"
#endif
#ifdef NORVALIS_WITH_GUI
#include "app/MonitorApp.h"
#endif
#include "util/Exception.h"
#include "util/FalhaFatal.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <openssl/crypto.h>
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
    try {
        printOut(THelperSystem::doCifraSenha(readPassword()));
        return 0;
    } catch (const Exception& e) {
        printErr(e.message());
        return 1;
    }
}

// What the command line asked of the command that runs.
struct Pedido {
    bool json = false;
    QString familia, desde, ate;
    bool confirmar = false;
};

enum class Tipo {
    Comando,
    Opcao, // with any command, or (comando below) with one command only
    Ajuda,
};

// What an option takes after it; it says what a missing or wrong value is told.
enum class Valor {
    Nenhum,
    Pasta,
    PastaExistente,
    Data,
    Familia, // never begins with "--": "--previa --json" lacks its family
};

// Every option of the command line, once: the parser, the checks and the help are made from this table.
struct Opcao {
    const char* nome; // without the dashes
    Tipo tipo;
    // Its help text (a "\n" goes on in the next line); nullptr: listed beside the option above.
    const char* ajuda;
    Valor valor = Valor::Nenhum;
    const char* comando = nullptr; // the only command it goes with
    const char* requer = nullptr;  // an option it cannot go without
    int (*executa)(const Pedido&) = nullptr;
    bool noCmd = false;               // norvalis hands the command over to norvalis-cmd
    bool nomeiaPastas = false;        // says on stderr which settings and state folders it used
    bool precisaConfiguracao = false; // stops with SAIDA_CONFIGURACAO when Config.ini is not there
    bool moveEstado = false;          // moves a state kept among the settings into the state folder
    char atalho = 0;                  // its one-letter form ("-h")
};

// A new command is one row here plus its function.
const Opcao OPCOES[] = {
    {.nome = "version",
     .tipo = Tipo::Comando,
     .ajuda = "mostra a versão do programa",
     .executa = [](const Pedido&) { return runVersion(); }},
#ifdef NORVALIS_COMANDOS_BANCO
    {.nome = "sync-once",
     .tipo = Tipo::Comando,
     .ajuda = "executa uma sincronização e termina (0: normal, 1: erro)",
     .executa = [](const Pedido&) { return runSyncOnce(); },
     .noCmd = true,
     .nomeiaPastas = true,
     .precisaConfiguracao = true,
     .moveEstado = true},
    {.nome = "headless",
     .tipo = Tipo::Comando,
     .ajuda = "monitora sem janela até SIGINT/SIGTERM; log na saída padrão",
     .executa = [](const Pedido&) { return runHeadless(); },
     .noCmd = true,
     .nomeiaPastas = true,
     .precisaConfiguracao = true,
     .moveEstado = true},
    {.nome = "status",
     .tipo = Tipo::Comando,
     .ajuda = "mostra os registros pendentes de envio por família (--json: um objeto JSON)",
     .executa = [](const Pedido& p) { return p.json ? runStatusJson() : runStatus(); },
     .noCmd = true,
     .precisaConfiguracao = true},
    {.nome = "diagnostico",
     .tipo = Tipo::Comando,
     .ajuda = "verifica configuração, banco, famílias, nuvem, relógio e monitor (1: alguma FALHA)",
     .executa = [](const Pedido&) { return runDiagnostico(); },
     .noCmd = true,
     .nomeiaPastas = true},
    {.nome = "conferir",
     .tipo = Tipo::Comando,
     .ajuda = "compara a última venda que a nuvem recebeu com as vendas marcadas como enviadas\n"
              "e mostra o --reenviar que fecha a falta (0: confere, 1: falta ou erro)",
     .executa = [](const Pedido& p) { return runConferir(p.json); },
     .noCmd = true,
     .nomeiaPastas = true,
     .precisaConfiguracao = true},
    {.nome = "previa",
     .tipo = Tipo::Comando,
     .ajuda = "FAMILIA: mostra o documento que a próxima execução enviaria, sem enviar nem marcar",
     .valor = Valor::Familia,
     .executa = [](const Pedido& p) { return runPrevia(p.familia); },
     .noCmd = true,
     .nomeiaPastas = true,
     .precisaConfiguracao = true},
    {.nome = "reenviar",
     .tipo = Tipo::Comando,
     .ajuda = "FAMILIA --desde AAAA-MM-DD [--ate AAAA-MM-DD] [--confirmar]: torna a enviar",
     .valor = Valor::Familia,
     .executa = [](const Pedido& p) { return runReenviar(p.familia, p.desde, p.ate, p.confirmar); },
     .noCmd = true,
     .nomeiaPastas = true,
     .precisaConfiguracao = true},
#endif
    {.nome = "scramble",
     .tipo = Tipo::Comando,
     .ajuda = "lê uma senha da entrada padrão e mostra sua forma cifrada para SENHA",
     .executa = [](const Pedido&) { return runScramble(); }},

    {.nome = "config-dir",
     .tipo = Tipo::Opcao,
     .ajuda = "pasta dos arquivos de configuração (também NORVALIS_CONFIG_DIR)",
     .valor = Valor::PastaExistente},
    {.nome = "state-dir",
     .tipo = Tipo::Opcao,
     .ajuda = "pasta de Estado.ini, logs/ e arquivos JSON (também NORVALIS_STATE_DIR,\n"
              "ou STATE_DIRECTORY do systemd)",
     .valor = Valor::Pasta},
#ifdef NORVALIS_COMANDOS_BANCO
    {.nome = "json",
     .tipo = Tipo::Opcao,
     .ajuda = "com --status ou --conferir: a saída como um objeto JSON",
     .comando = "status conferir"},
    {.nome = "desde",
     .tipo = Tipo::Opcao,
     .ajuda = "com --reenviar: primeiro e último dia (AAAA-MM-DD)",
     .valor = Valor::Data,
     .comando = "reenviar"},
    {.nome = "ate",
     .tipo = Tipo::Opcao,
     .ajuda = nullptr,
     .valor = Valor::Data,
     .comando = "reenviar",
     .requer = "desde"},
    {.nome = "confirmar",
     .tipo = Tipo::Opcao,
     .ajuda = "com --reenviar: marca como pendentes (sem ela, só mostra quantos)",
     .comando = "reenviar"},
#endif

    {.nome = "help", .tipo = Tipo::Ajuda, .ajuda = "mostra esta ajuda", .atalho = 'h'},
};

QString traco(const Opcao& o) {
    return QStringLiteral("--") + QLatin1String(o.nome);
}

// By its name ("help") or, with one letter, its short form ("h"), as QCommandLineParser names it.
const Opcao* opcao(const QString& nome) {
    for (const Opcao& o : OPCOES)
        if (nome.size() == 1 ? o.atalho && nome[0] == QLatin1Char(o.atalho) : nome == QLatin1String(o.nome))
            return &o;
    return nullptr;
}

bool mesmoNome(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Whether the option goes with the command: its comando names one command or several, blank-separated.
bool vaiCom(const Opcao& o, const char* nomeComando) {
    return o.comando && nomeComando &&
           QString::fromLatin1(o.comando).split(QLatin1Char(' ')).contains(QLatin1String(nomeComando));
}

// "a, b e c"
QString lista(QStringList itens) {
    const QString ultimo = itens.takeLast();
    return itens.isEmpty() ? ultimo : itens.join(QStringLiteral(", ")) + QStringLiteral(" e ") + ultimo;
}

#ifdef NORVALIS_COMANDOS_BANCO
QString listaFamilias() {
    return ChavesSync::listaFamilias();
}
#else
QString listaFamilias() {
    return QString();
}
#endif

QString nomeDoValor(Valor v) {
    switch (v) {
    case Valor::Nenhum:
        return QString();
    case Valor::Pasta:
    case Valor::PastaExistente:
        return QStringLiteral("PASTA");
    case Valor::Data:
        return QStringLiteral("AAAA-MM-DD");
    case Valor::Familia:
        return QStringLiteral("FAMILIA");
    }
    return QString();
}

// The message for an option given without its value.
QString semValor(const Opcao& o) {
    QString falta;
    switch (o.valor) {
    case Valor::Nenhum:
    case Valor::Pasta:
    case Valor::PastaExistente:
        falta = QStringLiteral("uma pasta");
        break;
    case Valor::Data:
        falta = QStringLiteral("uma data (AAAA-MM-DD)");
        break;
    case Valor::Familia:
        falta = QStringLiteral("uma família: ") + listaFamilias();
        break;
    }
    return QStringLiteral("%1 precisa de %2.").arg(traco(o), falta);
}

// The message for a value the option cannot take; empty when it can.
QString valorRecusado(const Opcao& o, const QString& valor) {
    if (o.valor == Valor::PastaExistente)
        return valor.isEmpty() || !QFileInfo(valor).isDir()
                   ? QStringLiteral("A pasta de configuração não existe: %1").arg(valor)
                   : QString();
    if (valor.isEmpty() || (o.valor == Valor::Familia && valor.startsWith(QStringLiteral("--"))))
        return semValor(o);
    return QString();
}

// QCommandLineParser takes more than this program does: a lone "-", "--" (the
// end of options), plain words (positional arguments), groups of one-letter
// options ("-hh"), "--h" and "--previa --json" (the family "--json"); and it
// names an unknown option without its dashes or value. So the arguments are
// looked over first, left to right, for the first one that is none of ours
// (returned as typed) or an option left without its value (semValor).
struct Recusa {
    QString desconhecida;
    const Opcao* semValor = nullptr;
};

Recusa confereArgumentos(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const Opcao* o = nullptr;
        if (arg.size() == 2 && arg[0] == QLatin1Char('-') && arg[1] != QLatin1Char('-')) {
            o = opcao(arg.mid(1));
        } else if (arg.startsWith(QStringLiteral("--"))) {
            // "--h" is not "-h".
            const QString nome = arg.mid(2).section(QLatin1Char('='), 0, 0);
            o = nome.size() > 1 ? opcao(nome) : nullptr;
        }
        if (!o)
            return {arg};
        const bool comIgual = arg.contains(QLatin1Char('='));
        if (o->valor == Valor::Nenhum) {
            if (comIgual)
                return {arg};
            continue;
        }
        if (comIgual)
            continue;
        // The value is the next argument, whatever it looks like, but for a family.
        if (i + 1 >= args.size() ||
            (o->valor == Valor::Familia && args[i + 1].startsWith(QStringLiteral("--"))))
            return {QString(), o};
        ++i;
    }
    return {};
}

// The name this copy was started as, for the help text.
std::string gNomeExecutavel = "norvalis";

// The help lines of one kind of option, in the table's order; an option
// without a text of its own shares the line of the one above it.
void ajudaDe(std::FILE* to, Tipo tipo, int largura) {
    const std::size_t n = std::size(OPCOES);
    for (std::size_t i = 0; i < n; ++i) {
        if (OPCOES[i].tipo != tipo || !OPCOES[i].ajuda)
            continue;
        QString rotulo = traco(OPCOES[i]);
        for (std::size_t j = i + 1; j < n && OPCOES[j].tipo == tipo && !OPCOES[j].ajuda; ++j)
            rotulo += QStringLiteral(", ") + traco(OPCOES[j]);
        const QList<QByteArray> linhas = QByteArray(OPCOES[i].ajuda).split('\n');
        for (qsizetype l = 0; l < linhas.size(); ++l)
            std::fprintf(to, "  %-*s %s\n", largura, l == 0 ? rotulo.toUtf8().constData() : "",
                         linhas[l].constData());
    }
}

void usage(std::FILE* to) {
    QString globais;
    QStringList comFamilia;
    for (const Opcao& o : OPCOES) {
        if (o.tipo == Tipo::Opcao && !o.comando && o.valor != Valor::Nenhum)
            globais += QStringLiteral(" [%1 %2]").arg(traco(o), nomeDoValor(o.valor));
        if (o.valor == Valor::Familia)
            comFamilia << traco(o);
    }
    std::fprintf(to, "Uso: %s%s [COMANDO]\n\n", gNomeExecutavel.c_str(), globais.toUtf8().constData());
    std::fprintf(to, "Comandos:\n");
    ajudaDe(to, Tipo::Comando, 15);
    std::fprintf(to, "\nOpções:\n");
    ajudaDe(to, Tipo::Opcao, 14);
    if (!comFamilia.isEmpty())
        std::fprintf(to, "\nFamílias de %s: %s\n", lista(comFamilia).toUtf8().constData(),
                     listaFamilias().toUtf8().constData());
    ajudaDe(to, Tipo::Ajuda, 14);
    // Where this very copy reads and writes, as the options and the environment leave it.
    std::fprintf(to, "\nPasta de configuração: %s\n",
                 QDir::cleanPath(THelperSystem::settingsDir()).toUtf8().constData());
    std::fprintf(to, "Pasta de estado: %s\n", QDir::cleanPath(TPastaEstado::pasta()).toUtf8().constData());
    const QString exemplos = THelperSystem::pastaExemplos();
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
    const QString exemplos = THelperSystem::pastaExemplos();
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
    FalhaFatal::instala();
    // OpenSSL (libcurl's and libpq's) keeps its state until the process is gone instead of
    // freeing it at exit: a thread of Qt's pools is detached and may still run OpenSSL's
    // per-thread clean-up while exit() runs, which would then read freed memory.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (argc > 0 && argv[0] && *argv[0]) {
        const char* barra = std::strrchr(argv[0], '/');
        gNomeExecutavel = barra ? barra + 1 : argv[0];
    }
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        args << QString::fromStdString(gNomeExecutavel);

    const Recusa recusa = confereArgumentos(args);
    if (recusa.semValor) {
        printErr(semValor(*recusa.semValor));
        return 2;
    }
    if (!recusa.desconhecida.isNull()) {
        printErr(QStringLiteral("Opção desconhecida: %1").arg(recusa.desconhecida));
        usage(stderr);
        return 2;
    }
    QCommandLineParser parser;
    for (const Opcao& o : OPCOES) {
        QStringList nomes{QLatin1String(o.nome)};
        if (o.atalho)
            nomes.prepend(QString(QLatin1Char(o.atalho)));
        parser.addOption(QCommandLineOption(nomes, QString::fromUtf8(o.ajuda), nomeDoValor(o.valor)));
    }
    // The arguments passed the stricter look above, so parse() does not fail here;
    // were it to, its own (English) text would still not be shown.
    if (!parser.parse(args)) {
        printErr(
            QStringLiteral("Opção desconhecida: %1").arg(parser.unknownOptionNames().join(QLatin1Char(' '))));
        usage(stderr);
        return 2;
    }

    // Left to right: each value, and one command at most.
    const Opcao* comando = nullptr;
    QHash<QString, qsizetype> vistos;
    for (const QString& nome : parser.optionNames()) {
        const Opcao* o = opcao(nome);
        if (!o)
            continue;
        if (o->valor != Valor::Nenhum) {
            const QString erro = valorRecusado(*o, parser.values(nome).value(vistos[nome]++));
            if (!erro.isEmpty()) {
                printErr(erro);
                return 2;
            }
        }
        if (o->tipo == Tipo::Comando) {
            if (comando && comando != o) {
                printErr(QStringLiteral("Informe apenas um comando."));
                return 2;
            }
            comando = o;
        }
    }
    for (const Opcao& o : OPCOES) {
        if (!o.comando || !parser.isSet(QLatin1String(o.nome)) || (comando && vaiCom(o, comando->nome)))
            continue;
        QStringList doComando;
        for (const Opcao& outra : OPCOES)
            if (mesmoNome(outra.comando, o.comando))
                doComando << traco(outra);
        QStringList comandos;
        for (const QString& c : QString::fromLatin1(o.comando).split(QLatin1Char(' ')))
            comandos << QStringLiteral("--") + c;
        printErr(
            QStringLiteral("%1 %2 a %3.")
                .arg(lista(doComando),
                     doComando.size() == 1 ? QStringLiteral("só se aplica") : QStringLiteral("só se aplicam"),
                     lista(comandos)));
        return 2;
    }
    for (const Opcao& o : OPCOES)
        if (o.requer && parser.isSet(QLatin1String(o.nome)) && !parser.isSet(QLatin1String(o.requer))) {
            printErr(QStringLiteral("%1 precisa de %2.")
                         .arg(traco(o), traco(*opcao(QString::fromLatin1(o.requer)))));
            return 2;
        }

    Pedido pedido;
#ifdef NORVALIS_COMANDOS_BANCO
    pedido.json = parser.isSet(QStringLiteral("json"));
    if (comando && comando->valor != Valor::Nenhum)
        pedido.familia = parser.value(QLatin1String(comando->nome));
    pedido.desde = parser.value(QStringLiteral("desde"));
    pedido.ate = parser.value(QStringLiteral("ate"));
    pedido.confirmar = parser.isSet(QStringLiteral("confirmar"));
#endif
#if defined(NORVALIS_WITH_GUI)
    if (comando && comando->noCmd)
        passaParaNorvalisCmd(argv);
#endif
    const QString configDir = parser.value(QStringLiteral("config-dir"));
    if (!configDir.isEmpty())
        THelperSystem::setSettingsDir(configDir);
    const QString stateDir = parser.value(QStringLiteral("state-dir"));
    if (!stateDir.isEmpty())
        TPastaEstado::setPasta(stateDir);
    // The help shows where this copy really keeps things, so it comes after the options.
    if (parser.isSet(QStringLiteral("help"))) {
        usage(stdout);
        return 0;
    }

    if (comando && comando->precisaConfiguracao && !configuracaoPresente())
        return SAIDA_CONFIGURACAO;
    // A state that an earlier version kept among the settings moves to the state
    // folder on the first start that writes; --status only reads (it finds the old
    // file where it is) and changes nothing on disk.
    if (!comando || comando->moveEstado)
        for (const QString& movido : TPastaEstado::migraDaConfiguracao())
            printErr(
                QStringLiteral("Movido para %1: %2").arg(QDir::cleanPath(TPastaEstado::pasta()), movido));

    if (!comando)
        return runDefault(argc, argv);
    // Support reads at once whose settings and state a command saw (--status prints
    // them in its report).
    if (comando->nomeiaPastas)
        printErr(
            QStringLiteral("Pastas: configuração %1, estado %2")
                .arg(QDir::cleanPath(THelperSystem::settingsDir()), QDir::cleanPath(TPastaEstado::pasta())));
    QCoreApplication app(argc, argv);
    return comando->executa(pedido);
}
