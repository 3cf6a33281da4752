#pragma once
// Enumerations and build-time choices shared by every layer.

// Source product; stored in TIPO_SOFTWARE as its ordinal.
enum TTipoSoftware { tsKAVRO = 0, tsMIRDANE = 1, tsTEZLO = 2 };

// Database access layers. teFiredac is served by Qt SQL, teZEOS by SOCI.
enum TTipoEngineConexao { teFiredac = 0, teZEOS = 1, teRESTDW = 2, teUnidac = 3 };

// Database kinds; the build's kind decides the fallback driver name and port.
enum TTipoBancoDados { tbFirebird = 0, tbPostgre = 1, tbSQLite = 2, tbSQLServer = 3, tbMySQL = 4 };

// The build default; GERAL/ENGINE_CONEXAO in Config.ini may choose the other layer.
inline constexpr TTipoEngineConexao TIPO_ENGINE_CONEXAO = teFiredac;
inline constexpr TTipoBancoDados TIPO_BANCO_DADOS = tbPostgre;
