#pragma once
#include "engine/TFamilias.h"
#include <QString>
#include <span>

// The keys of section MONITORAMENTO_BANCO that the settings page shows, with
// the default the window uses when a key is absent. The engine reads the same
// keys with defaults of its own; those live with their readers.
namespace TChavesMonitor {

inline const QString SECAO = QStringLiteral("MONITORAMENTO_BANCO");

enum class TTipo { Inteiro, Logico, Texto };

struct TChave {
    const char* nome;
    TTipo tipo;
    // Window default: the integer, or 0/1 for truth values; empty for text.
    int padrao;
};

// In the order the page loads them.
inline constexpr TChave TABELA[] = {
    {"INTERVALO", TTipo::Inteiro, 5},
    {"QTDE_LOTE", TTipo::Inteiro, 200},
    // The default product is the one installed beside the program: 0 (KAVRO)
    // when a "KAVRO.exe" lies in the settings folder, else this value.
    {"TIPO_SOFTWARE", TTipo::Inteiro, 1},
    {"INICIAR_AUTOMATICAMENTE", TTipo::Logico, 1},
    {"EXIBE_LOG_ENVIO", TTipo::Logico, 0},
    {"EXIBE_LOG_RETORNO", TTipo::Logico, 1},
    {"CNPJ", TTipo::Texto, 0},
    {"SYNC_VENDAS_FINALIZADAS", TTipo::Logico, ChavesSync::padraoJanela("SYNC_VENDAS_FINALIZADAS")},
    {"SYNC_VENDAS_CANCELADAS", TTipo::Logico, ChavesSync::padraoJanela("SYNC_VENDAS_CANCELADAS")},
    {"SYNC_ESTOQUE", TTipo::Logico, ChavesSync::padraoJanela("SYNC_ESTOQUE")},
    {"SYNC_XML_SAT", TTipo::Logico, ChavesSync::padraoJanela("SYNC_XML_SAT")},
    {"SYNC_XML_NFE", TTipo::Logico, ChavesSync::padraoJanela("SYNC_XML_NFE")},
    {"SYNC_XML_NFE_COMPRA", TTipo::Logico, ChavesSync::padraoJanela("SYNC_XML_NFE_COMPRA")},
    {"SYNC_XML_NFCE", TTipo::Logico, ChavesSync::padraoJanela("SYNC_XML_NFCE")},
    {"ENCODING", TTipo::Logico, 1},
    {"GERAR_JSON", TTipo::Logico, 0},
    {"TIPO_AMBIENTE", TTipo::Inteiro, 0},
};

// The row of a key; the key must be in the table.
const TChave& chave(const char* nome);

// TIPO_SOFTWARE's window default for the current settings folder.
int padraoTipoSoftware();

} // namespace TChavesMonitor
