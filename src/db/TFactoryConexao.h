#pragma once
#include "db/TConexaoBase.h"
#include "db/iConexao.h"
#include "util/Constantes.h"

// Builds the open connection of one product from its settings file.
class TFactoryConexao {
  public:
    // The access layer in force: GERAL/ENGINE_CONEXAO of Config.ini when present,
    // otherwise the build default TIPO_ENGINE_CONEXAO.
    static TTipoEngineConexao EngineConexao();
    // KAVRO reads section CONEXAO of Config.ini (SENHA scrambled); the other
    // products read String_Conexao.ini. Raises the layer's error unchanged.
    static iConexaoPtr New(TTipoSoftware ATipoSoftware);

    // The settings New hands to the connection, read as New reads them (the
    // KAVRO password already unscrambled), without connecting.
    static TParametrosConexao LerConfiguracao(TTipoSoftware ATipoSoftware, TTipoEngineConexao ACamada);
    // SENHA as stored, unscrambled; a value that is not a scrambled text raises an
    // error naming SENHA and norvalis-cmd --scramble.
    static QString DesembaralhaSenha(const QString& ASenha);
    // "Config.ini" for KAVRO, "String_Conexao.ini" for the other products.
    static QString ArquivoConfiguracao(TTipoSoftware ATipoSoftware);

    // The bounds New gives every connection (iConexao::LimitesTempo), in seconds, from the
    // settings table: TIMEOUT_CONSULTA for every statement, TIMEOUT_MARCACAO for the markings.
    static int TimeoutConsultaSegundos();
    static int TimeoutMarcacaoSegundos();
};
