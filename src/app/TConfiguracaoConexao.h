#pragma once
#include "util/THelperSystem.h"
#include <QByteArray>
#include <QList>
#include <QString>

// What the window's connection page shows and saves: the product, its database, the
// cloud's address and the CNPJ, in the keys and files the runs read them from (KAVRO:
// section CONEXAO of Config.ini, password scrambled; MIRDANE and TEZLO:
// String_Conexao.ini, whose password the product itself keeps in clear text).
struct TConexaoDigitada {
    int produto = -1; // ordinal of TTipoSoftware
    QString servidor, porta, banco, usuario;
    QString senha; // as typed; empty keeps the one stored
    QString urlBase, cnpj;
};

class TConfiguracaoConexao {
  public:
    TConfiguracaoConexao() = delete;

    enum class TEstado {
        Configurado,
        SemConfigIni, // no Config.ini in the settings folder: the first run
        SemConexao,   // no database named for the product
        Ilegivel,     // a settings file is there but cannot be read: the run says why
    };
    // Whether the settings folder names a database for AProduto.
    static TEstado estado(int AProduto);

    // What the files hold for AProduto, the password left out, with the port and user
    // a new installation of the product uses where none is stored.
    static TConexaoDigitada le(int AProduto);
    // Whether a password is stored for AProduto.
    static bool temSenha(int AProduto);

    // The values each file receives, Config.ini last (with AOutros, the settings page's
    // keys, before the connection's). Raises Exception for a password that cannot be
    // scrambled.
    struct TArquivo {
        QString nome;
        QList<THelperSystem::TValorIni> valores;
    };
    static QList<TArquivo> arquivos(const TConexaoDigitada& ADados,
                                    const QList<THelperSystem::TValorIni>& AOutros);

    // Writes the files, each replaced at once and readable by its owner only; Config.ini,
    // which makes the folder count as configured, after the connection file.
    static void grava(const QList<TArquivo>& AArquivos);
};
