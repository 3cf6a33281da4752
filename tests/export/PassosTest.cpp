// What the step runner does alike for every export step, tested once over every
// (product, step): each product's descriptor gives the steps, the table below gives
// what each one needs to be exercised in the product's real database (three pending
// rows, how to read its flag, a row the database refuses to mark, a change the till
// makes), and each behaviour runs against the real database, through the access layers
// (PassoNasCamadas), with the stand-in receiver.
//
// A new step is one row in the table: the cases come from the descriptors, and a
// step without a row fails.
#include "ReceiverProcess.h"
#include "TestServers.h"
#include "engine/TExportacaoBase.h"
#include "engine/TPasso.h"
#include "export/Produtos.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/Exception.h"
#include "util/TPastaEstado.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Lets googletest print a QString as quoted text in assertion failure messages, instead of its raw
// bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Prints a list the way failure messages compare them: {"11", "12"} for two ids, {} for an empty
// list. Each item is quoted and every item after the first is preceded by a comma.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << '}';
}

namespace {

// What one step needs to be exercised. Every text is SQL of the product's fixture
// schema (tests/fixtures/<product>) on a database holding its company row only.
struct Linha {
    // The product whose descriptor and fixture schema the row belongs to. SetUp picks PostgreSQL
    // for tsKAVRO and Firebird for every other product.
    TTipoSoftware produto;
    // Returns the step object itself. linhaDe matches rows by the address of this object, so the
    // function must hand back the very object the descriptor lists.
    const TPasso& (*passo)();
    // Used only for the printed case label and the googletest case name. Two products may share a
    // name, since the product name is prefixed to it.
    const char* nome;
    // Exactly three rows the step sends, in the order of its batch.
    const char* semente;
    // Their ids as the request carries them, in that order.
    QStringList ids;
    // The ids (as the request carries them) of the step's rows whose flag says pending.
    const char* pendentes;
    // A condition on NEW that holds for the second row only: a trigger refuses to update it.
    const char* recusa;
    // The till's change of the first row, flag untouched, and a text of its record afterwards.
    const char* mudanca;
    // A fragment that RowChangedInFlight looks for with contains() in the record text. It need not
    // be a whole JSON value: "4321 matches whatever digits or decimals follow.
    const char* novoEstado;
};

// Built once, on first use, as a function-local static. Each row's seed must leave its pending
// query returning exactly the row's ids, which SetUp checks. The refusal condition must hold for
// the second id only, and the change must touch the first row only, leaving its flag as it is. The
// TEZLO rows seed their second row with a NULL flag, so the NULL-counts-as-pending rule is
// exercised in every behaviour.
const std::vector<Linha>& tabela() {
    static const std::vector<Linha> linhas = {
        // KAVRO, PostgreSQL -------------------------------------------------------------------
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::vendasFinalizadas,
         .nome = "vendasFinalizadas",
         .semente = "INSERT INTO venda (ven_001, sit_001, ven_004, ven_009, ven_024, dat_001_3) VALUES "
                    "(11, 1, '2024-03-05 12:00:00', 10.00, 'MESA', NULL), "
                    "(12, 2, '2024-03-05 12:10:00', 20.00, 'MESA', '2024-03-05 12:40:00'), "
                    "(13, 1, '2024-03-05 12:20:00', 30.00, 'BALCAO', NULL)",
         .ids = {"11", "12", "13"},
         .pendentes = "SELECT ven_001 FROM venda WHERE NOT online",
         .recusa = "NEW.ven_001 = 12",
         .mudanca = "UPDATE venda SET ven_009 = 4321 WHERE ven_001 = 11",
         .novoEstado = R"("total":"4321)"},
        // Reached only through the contract (doSyncronizaVendasCanceladasOFFLINE).
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::vendasCanceladas,
         .nome = "vendasCanceladas",
         .semente = "INSERT INTO venda (ven_001, sit_001, ven_004, ven_009, ven_024, dat_001_3) VALUES "
                    "(21, 2, '2024-03-05 12:00:00', 10.00, 'MESA', '2024-03-05 12:30:00'), "
                    "(22, 2, '2024-03-05 12:10:00', 20.00, 'MESA', '2024-03-05 12:40:00'), "
                    "(23, 2, '2024-03-05 12:20:00', 30.00, 'BALCAO', '2024-03-05 12:50:00')",
         .ids = {"21", "22", "23"},
         .pendentes = "SELECT ven_001 FROM venda WHERE NOT online",
         .recusa = "NEW.ven_001 = 22",
         .mudanca = "UPDATE venda SET ven_027 = 'mudou no caixa' WHERE ven_001 = 21",
         .novoEstado = R"("observacao":"mudou no caixa")"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::estoque,
         .nome = "estoque",
         .semente = "INSERT INTO materiais (mat_001, mat_003, mat_004, mat_008, mat_016) VALUES "
                    "(31, 'Água mineral 500ml', '1001', 3.75, 1), (32, 'Café 500g', '1002', 5.00, 2), "
                    "(33, 'Pão de forma', '1003', 6.25, 3)",
         .ids = {"31", "32", "33"},
         .pendentes = "SELECT mat_001 FROM materiais WHERE NOT online",
         .recusa = "NEW.mat_001 = 32",
         .mudanca = "UPDATE materiais SET mat_016 = 4321 WHERE mat_001 = 31",
         .novoEstado = R"("qtde_atual":"4321)"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::sat,
         .nome = "sat",
         .semente = "INSERT INTO venda (ven_001, sit_001, ven_004, ven_009, ven_024, tipofiscal, cupom_sat, "
                    "ven_038, "
                    "ven_037, xml) VALUES "
                    "(41, 1, '2024-03-05 14:00:00', 10.00, 'BALCAO', 'SAT', '000041', "
                    "'35240312345678000190599000040190000411111111', '2024-03-05 14:00:10', '<CFe/>'), "
                    "(42, 1, '2024-03-05 14:10:00', 20.00, 'BALCAO', 'SAT', '000042', "
                    "'35240312345678000190599000040190000422222222', '2024-03-05 14:10:10', '<CFe/>'), "
                    "(43, 1, '2024-03-05 14:20:00', 30.00, 'BALCAO', 'SAT', '000043', "
                    "'35240312345678000190599000040190000433333333', '2024-03-05 14:20:10', '<CFe/>')",
         .ids = {"41", "42", "43"},
         .pendentes = "SELECT ven_001 FROM venda WHERE NOT xml_online",
         .recusa = "NEW.ven_001 = 42",
         .mudanca = "UPDATE venda SET ven_009 = 4321 WHERE ven_001 = 41",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::nfe,
         .nome = "nfe",
         .semente =
             "INSERT INTO nfe (id, numero, serie, chave_acesso, xml, situacao, dthr_emissao, vl_total_nf) "
             "VALUES "
             "(1, 51, 1, '35240312345678000190550010000000511000000511', '<nfeProc/>', 'Autorizada', "
             "'2024-03-05 10:00:00', 100.00), "
             "(2, 52, 1, '35240312345678000190550010000000521000000522', '<procEventoNFe/>', 'Cancelada', "
             "'2024-03-05 11:00:00', 200.00), "
             "(3, 53, 1, '35240312345678000190550010000000531000000533', '<nfeProc/>', 'Autorizada', "
             "'2024-03-05 12:00:00', 300.00)",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfe WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfe SET vl_total_nf = 4321 WHERE id = 1",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::eventosNFe,
         .nome = "eventosNFe",
         .semente =
             "INSERT INTO nfe (id, numero, serie, situacao, online) VALUES (1, 51, 1, 'Autorizada', true); "
             "INSERT INTO nfe_evento (id, id_nota, sequencia, tipo, descricao, protocolo, dthrrecbto, cstat, "
             "xmotivo) VALUES "
             "(1, 1, 1, '110110', 'Carta de Correção', '135240000222001', '2024-03-05 11:00:00', 135, "
             "'Registrado'), "
             "(2, 1, 2, '110110', 'Carta de Correção', '135240000222002', '2024-03-05 12:00:00', 135, "
             "'Registrado'), "
             "(3, 1, 1, '110111', 'Cancelamento', '135240000222003', '2024-03-05 13:00:00', 135, "
             "'Registrado')",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfe_evento WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfe_evento SET xmotivo = 'mudou no caixa' WHERE id = 1",
         .novoEstado = R"("mensagem":"mudou no caixa")"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::inutilizacoesNFe,
         .nome = "inutilizacoesNFe",
         .semente =
             "INSERT INTO nfe_inutilizacao (id, ano, num_inicial, num_final, serie, protocolo, dthrrecbto, "
             "justificativa) VALUES "
             "(1, 24, 60, 62, 1, '135240000444001', '2024-03-06 18:00:00', 'Falha do emissor'), "
             "(2, 24, 70, 70, 1, '135240000444002', '2024-03-06 19:00:00', 'Falha do emissor'), "
             "(3, 24, 80, 81, 2, '135240000444003', '2024-03-06 20:00:00', 'Falha do emissor')",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfe_inutilizacao WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfe_inutilizacao SET justificativa = 'mudou no caixa' WHERE id = 1",
         .novoEstado = R"("justificativa":"mudou no caixa")"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::nfeCompra,
         .nome = "nfeCompra",
         .semente = "INSERT INTO fornecedor (id_fornecedor, nome_fantasia) VALUES (1, 'Água Viva'); "
                    "INSERT INTO entrada_nf (id, numero, serie, chave, xml, data_emissao, valor_total, "
                    "id_fornecedor) "
                    "VALUES "
                    "(1, 4521, 1, '35240245678901000123550010000045211000045217', '<nfeProc/>', '2024-03-01 "
                    "08:30:00', "
                    "830.75, 1), "
                    "(2, 4522, 1, '35240245678901000123550010000045221000045222', '<nfeProc/>', '2024-03-02 "
                    "08:30:00', "
                    "10.00, 1), "
                    "(3, 4523, 1, '35240245678901000123550010000045231000045233', '<nfeProc/>', '2024-03-03 "
                    "08:30:00', "
                    "20.00, 1)",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM entrada_nf WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE entrada_nf SET valor_total = 4321 WHERE id = 1",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::nfce,
         .nome = "nfce",
         .semente =
             "INSERT INTO nfce (id, numero, serie, chave_acesso, xml, situacao, dhrecbto, vl_total_nfce) "
             "VALUES "
             "(1, 101, 1, '35240312345678000190650010000001011000001015', '<nfeProc/>', 'Autorizada', "
             "'2024-03-05T14:22:10-03:00', 10.00), "
             "(2, 102, 1, '35240312345678000190650010000001021000001020', '<procEventoNFe/>', 'Cancelada', "
             "'2024-03-05T15:00:00-03:00', 20.00), "
             "(3, 103, 1, '35240312345678000190650010000001031000001036', '<nfeProc/>', 'Autorizada', "
             "'2024-03-05T16:00:00-03:00', 30.00)",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfce WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfce SET vl_total_nfce = 4321 WHERE id = 1",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::eventosNFCe,
         .nome = "eventosNFCe",
         .semente =
             "INSERT INTO nfce (id, numero, serie, situacao, online) VALUES (1, 101, 1, 'Cancelada', true); "
             "INSERT INTO nfce_evento (id, id_nfce, sequencia, tipo, descricao, protocolo, dthrrecbto, "
             "cstat, "
             "xmotivo) VALUES "
             "(1, 1, 1, '110110', 'Carta de Correção', '135240000333001', '2024-03-05 11:00:00', 135, "
             "'Registrado'), "
             "(2, 1, 2, '110110', 'Carta de Correção', '135240000333002', '2024-03-05 12:00:00', 135, "
             "'Registrado'), "
             "(3, 1, 1, '110111', 'Cancelamento', '135240000333003', '2024-03-05 13:00:00', 135, "
             "'Registrado')",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfce_evento WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfce_evento SET xmotivo = 'mudou no caixa' WHERE id = 1",
         .novoEstado = R"("mensagem":"mudou no caixa")"},
        {.produto = tsKAVRO,
         .passo = PassosKAVRO::inutilizacoesNFCe,
         .nome = "inutilizacoesNFCe",
         .semente =
             "INSERT INTO nfce_inutilizacao (id, ano, num_inicial, num_final, serie, protocolo, dthrrecbto, "
             "justificativa) VALUES "
             "(1, 24, 110, 115, 1, '135240000555001', '2024-03-06 18:00:00', 'Queda de energia'), "
             "(2, 24, 120, 120, 2, '135240000555002', '2024-03-06 19:00:00', 'Queda de energia'), "
             "(3, 24, 130, 131, 1, '135240000555003', '2024-03-06 20:00:00', 'Queda de energia')",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT id FROM nfce_inutilizacao WHERE NOT online",
         .recusa = "NEW.id = 2",
         .mudanca = "UPDATE nfce_inutilizacao SET justificativa = 'mudou no caixa' WHERE id = 1",
         .novoEstado = R"("justificativa":"mudou no caixa")"},

        // MIRDANE, Firebird -------------------------------------------------------------------
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::vendasFinalizadas,
         .nome = "vendasFinalizadas",
         .semente = "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL) "
                    "VALUES (11, 'F', 'PDV', '2024-03-05', '14:00:00', 10.00); "
                    "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL) "
                    "VALUES (12, 'F', 'PEDIDO', '2024-03-05', '14:10:00', 20.00); "
                    "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL) "
                    "VALUES (13, 'F', 'DELIVERY', '2024-03-05', '14:20:00', 30.00)",
         .ids = {"11", "12", "13"},
         .pendentes = "SELECT N_VENDA FROM VENDA WHERE ONLINE = 0",
         .recusa = "NEW.N_VENDA = 12",
         .mudanca = "UPDATE VENDA SET VAL_TOTAL = 4321 WHERE N_VENDA = 11",
         .novoEstado = R"("total":"4321)"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::vendasCanceladas,
         .nome = "vendasCanceladas",
         .semente =
             "INSERT INTO USUARIO (COD_USER, NOME, DESC_USUARIO) VALUES (1, 'Paulo Ribeiro', "
             "'paulo.gerente'); "
             "INSERT INTO USUARIO (COD_USER, NOME, DESC_USUARIO) VALUES (2, 'Rita Alves', 'rita.caixa'); "
             "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL, COD_ADMIN, "
             "DATA_CANCELAMENTO, HORA_CANCELAMENTO) VALUES (21, 'C', 'PDV', '2024-03-05', '14:00:00', 10.00, "
             "1, "
             "'2024-03-05', '14:30:00'); "
             "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL, COD_ADMIN, "
             "DATA_CANCELAMENTO, HORA_CANCELAMENTO) VALUES (22, 'C', 'PDV', '2024-03-05', '14:10:00', 20.00, "
             "1, "
             "'2024-03-05', '14:40:00'); "
             "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, VAL_TOTAL, COD_ADMIN, "
             "DATA_CANCELAMENTO, HORA_CANCELAMENTO) VALUES (23, 'C', 'PDV', '2024-03-05', '14:20:00', 30.00, "
             "1, "
             "'2024-03-05', '14:50:00')",
         .ids = {"21", "22", "23"},
         .pendentes = "SELECT N_VENDA FROM VENDA WHERE ONLINE = 0",
         .recusa = "NEW.N_VENDA = 22",
         .mudanca = "UPDATE VENDA SET COD_ADMIN = 2 WHERE N_VENDA = 21",
         .novoEstado = R"("responsavel_cancelamento":"rita.caixa")"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::estoque,
         .nome = "estoque",
         .semente =
             "INSERT INTO PRODUTO (COD_PROD, DESC_PROD, ATIVO, TIPO_PROD) VALUES (1, 'Queijo minas', 1, "
             "'PRODUTO'); "
             "INSERT INTO PRODUTO (COD_PROD, DESC_PROD, ATIVO, TIPO_PROD) VALUES (2, 'Café 500g', 1, "
             "'PRODUTO'); "
             "INSERT INTO PRODUTO (COD_PROD, DESC_PROD, ATIVO, TIPO_PROD) VALUES (3, 'Sacola', 1, "
             "'PRODUTO'); "
             "INSERT INTO ESTOQUE (ID, COD_PROD, UND_VENDA, QTDE, VAL_VENDA) VALUES (31, 1, 'KG', 1, 42.90); "
             "INSERT INTO ESTOQUE (ID, COD_PROD, UND_VENDA, QTDE, VAL_VENDA) VALUES (32, 2, 'UN', 2, 15.91); "
             "INSERT INTO ESTOQUE (ID, COD_PROD, UND_VENDA, QTDE, VAL_VENDA) VALUES (33, 3, 'UN', 3, 0.50)",
         .ids = {"31", "32", "33"},
         .pendentes = "SELECT ID FROM ESTOQUE WHERE ONLINE = 0",
         .recusa = "NEW.ID = 32",
         .mudanca = "UPDATE ESTOQUE SET QTDE = 4321 WHERE ID = 31",
         .novoEstado = R"("qtde_atual":"4321)"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::sat,
         .nome = "sat",
         .semente =
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DATA, HORA) VALUES (41, 11, 451, 900004019, "
             "'CFe35240398765432000110599000040190004511111111', '<CFe/>', 'SAT', 'V', '6000', 'ENVIADA', "
             "'2024-03-05', '14:00:00'); "
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DATA, HORA) VALUES (42, 12, 452, 900004019, "
             "'CFe35240398765432000110599000040190004522222222', '<CFeCanc/>', 'SAT', 'C', '7000', "
             "'CANCELADA', "
             "'2024-03-05', '14:10:00'); "
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DATA, HORA) VALUES (43, 13, 453, 900004019, "
             "'CFe35240398765432000110599000040190004533333333', '<CFe/>', 'SAT', 'V', '6000', 'ENVIADA', "
             "'2024-03-05', '14:20:00')",
         .ids = {"41", "42", "43"},
         .pendentes = "SELECT ID FROM NFC_E WHERE ONLINE = 0",
         .recusa = "NEW.ID = 42",
         .mudanca = "UPDATE NFC_E SET XML = 'mudou no caixa' WHERE ID = 41",
         .novoEstado = R"("xml":"mudou no caixa")"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::nfe,
         .nome = "nfe",
         .semente = "INSERT INTO NFE (NUMERO, SERIE, AMBIENTE, CODIGO_NUMERICO, CHAVE_ACESSO, XML, SITUACAO, "
                    "DTHR_EMISSAO, VL_TOTAL_NF) VALUES (51, 1, 0, '00000051', "
                    "'35240398765432000110550010000000511000000511', '<nfeProc/>', 'Enviada', '2024-03-05 "
                    "10:00:00', "
                    "100.00); "
                    "INSERT INTO NFE (NUMERO, SERIE, AMBIENTE, CODIGO_NUMERICO, CHAVE_ACESSO, XML, SITUACAO, "
                    "DTHR_EMISSAO, VL_TOTAL_NF) VALUES (52, 1, 0, '00000052', "
                    "'35240398765432000110550010000000521000000522', '<procEventoNFe/>', 'Cancelada', "
                    "'2024-03-05 11:00:00', 200.00); "
                    "INSERT INTO NFE (NUMERO, SERIE, AMBIENTE, CODIGO_NUMERICO, CHAVE_ACESSO, XML, SITUACAO, "
                    "DTHR_EMISSAO, VL_TOTAL_NF) VALUES (53, 2, 0, '00000053', "
                    "'35240398765432000110550020000000531000000533', '<nfeProc/>', 'Enviada', '2024-03-05 "
                    "12:00:00', "
                    "300.00)",
         .ids = {"51_1", "52_1", "53_2"},
         .pendentes = "SELECT NUMERO || '_' || SERIE FROM NFE WHERE ONLINE = 0",
         .recusa = "NEW.NUMERO = 52",
         .mudanca = "UPDATE NFE SET VL_TOTAL_NF = 4321 WHERE NUMERO = 51",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::nfeCompra,
         .nome = "nfeCompra",
         .semente =
             "INSERT INTO FORNECEDOR (COD_FORN, DESC_FORN) VALUES (1, 'Laticínios Serra Azul'); "
             "INSERT INTO ENTRADA_NF (ID, N_NOTA, SERIE_NFE, CHAVE_NFE, XML, DATA_EMISSAO, VALOR_TOTAL, "
             "COD_FORN) "
             "VALUES (1, 4521, 1, '35240245678901000123550010000045211000045217', '<nfeProc/>', "
             "'2024-03-01', "
             "830.75, 1); "
             "INSERT INTO ENTRADA_NF (ID, N_NOTA, SERIE_NFE, CHAVE_NFE, XML, DATA_EMISSAO, VALOR_TOTAL, "
             "COD_FORN) "
             "VALUES (2, 4522, 1, '35240245678901000123550010000045221000045222', '<nfeProc/>', "
             "'2024-03-02', "
             "10.00, 1); "
             "INSERT INTO ENTRADA_NF (ID, N_NOTA, SERIE_NFE, CHAVE_NFE, XML, DATA_EMISSAO, VALOR_TOTAL, "
             "COD_FORN) "
             "VALUES (3, 4523, 1, '35240245678901000123550010000045231000045233', '<nfeProc/>', "
             "'2024-03-03', "
             "20.00, 1)",
         .ids = {"1", "2", "3"},
         .pendentes = "SELECT ID FROM ENTRADA_NF WHERE ONLINE = 0",
         .recusa = "NEW.ID = 2",
         .mudanca = "UPDATE ENTRADA_NF SET VALOR_TOTAL = 4321 WHERE ID = 1",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsMIRDANE,
         .passo = PassosMIRDANE::nfce,
         .nome = "nfce",
         .semente =
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DTH_EMISSAO) VALUES (51, 11, 301, 1, "
             "'35240398765432000110650010000003011000003019', "
             "'<nfeProc/>', 'NFC-E', 'V', '6000', 'ENVIADA', '2024-03-05 14:22:10.0000'); "
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DTH_EMISSAO) VALUES (52, 12, 302, 1, "
             "'35240398765432000110650010000003021000003024', "
             "'<procEventoNFe/>', 'NFC-E', 'C', '7000', 'CANCELADA', '2024-03-05 15:00:00.0000'); "
             "INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, "
             "SITUACAO_ENVIO, DTH_EMISSAO) VALUES (53, 13, 303, 1, "
             "'35240398765432000110650010000003031000003030', "
             "'<nfeProc/>', 'NFC-E', 'V', '6000', 'ENVIADA', '2024-03-05 16:00:00.0000')",
         .ids = {"51", "52", "53"},
         .pendentes = "SELECT ID FROM NFC_E WHERE ONLINE = 0",
         .recusa = "NEW.ID = 52",
         .mudanca = "UPDATE NFC_E SET XML = 'mudou no caixa' WHERE ID = 51",
         .novoEstado = R"("xml":"mudou no caixa")"},

        // TEZLO, Firebird: a NULL flag is pending too --------------------------------------------
        {.produto = tsTEZLO,
         .passo = PassosTEZLO::nfe,
         .nome = "nfe",
         .semente = "INSERT INTO TB_NFE (ID_NFE, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO, "
                    "VL_TOTAL_NF, "
                    "AMBIENTE, ONLINE) VALUES (1, 123, 1, '35240322222222000122550010000001231000001231', "
                    "'<nfeProc/>', "
                    "'E', '2024-03-05 09:30:00', 2750.00, 0, 0); "
                    "INSERT INTO TB_NFE (ID_NFE, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO, "
                    "VL_TOTAL_NF, "
                    "AMBIENTE, ONLINE) VALUES (2, 124, 1, '35240322222222000122550010000001241000001246', "
                    "'<procEventoNFe/>', 'C', '2024-03-06 00:00:00', 10.00, 0, NULL); "
                    "INSERT INTO TB_NFE (ID_NFE, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO, "
                    "VL_TOTAL_NF, "
                    "AMBIENTE, ONLINE) VALUES (3, 125, 1, '35240322222222000122550010000001251000001250', "
                    "'<nfeProc/>', "
                    "'E', '2024-03-06 10:00:00', 20.00, 0, 0)",
         .ids = {"123_1", "124_1", "125_1"},
         .pendentes = "SELECT NUMERO || '_' || SERIE FROM TB_NFE WHERE ONLINE IS NULL OR ONLINE = 0",
         .recusa = "NEW.NUMERO = 124",
         .mudanca = "UPDATE TB_NFE SET VL_TOTAL_NF = 4321 WHERE NUMERO = 123",
         .novoEstado = R"("valor":"4321)"},
        {.produto = tsTEZLO,
         .passo = PassosTEZLO::eventosNFe,
         .nome = "eventosNFe",
         .semente =
             "INSERT INTO TB_NFE_EVENTO (ID_EVENTO, NUMERO, SEQUENCIA, TIPO, DESCRICAO, PROTOCOLO, "
             "DTHRRECBTO, "
             "CSTAT, XMOTIVO, ONLINE) VALUES (1, 123, 1, '110110', 'Carta de Correção', '135240000777001', "
             "'2024-03-05 11:00:00', 135, 'Registrado', 0); "
             "INSERT INTO TB_NFE_EVENTO (ID_EVENTO, NUMERO, SEQUENCIA, TIPO, DESCRICAO, PROTOCOLO, "
             "DTHRRECBTO, "
             "CSTAT, XMOTIVO, ONLINE) VALUES (2, 124, 1, '110111', 'Cancelamento', '135240000777002', "
             "'2024-03-06 08:00:00', 135, 'Registrado', NULL); "
             "INSERT INTO TB_NFE_EVENTO (ID_EVENTO, NUMERO, SEQUENCIA, TIPO, DESCRICAO, PROTOCOLO, "
             "DTHRRECBTO, "
             "CSTAT, XMOTIVO, ONLINE) VALUES (3, 125, 1, '110110', 'Carta de Correção', '135240000777003', "
             "'2024-03-06 09:00:00', 135, 'Registrado', 0)",
         .ids = {"135240000777001", "135240000777002", "135240000777003"},
         .pendentes = "SELECT PROTOCOLO FROM TB_NFE_EVENTO WHERE ONLINE IS NULL OR ONLINE = 0",
         .recusa = "NEW.PROTOCOLO = '135240000777002'",
         .mudanca = "UPDATE TB_NFE_EVENTO SET XMOTIVO = 'mudou no caixa' WHERE ID_EVENTO = 1",
         .novoEstado = R"("mensagem":"mudou no caixa")"},
        // No order of its own: the batch comes in the table's natural order.
        {.produto = tsTEZLO,
         .passo = PassosTEZLO::inutilizacoesNFe,
         .nome = "inutilizacoesNFe",
         .semente = "INSERT INTO TB_NFE_INUTILIZACAO (ID_INUTILIZACAO, ANO, NUM_INICIAL, NUM_FINAL, SERIE, "
                    "PROTOCOLO, "
                    "DTHRRECBTO, JUSTIFICATIVA, ONLINE) VALUES (1, 24, 130, 135, 1, '135240000888001', "
                    "'2024-03-06 18:00:00', 'Falha de comunicação', 0); "
                    "INSERT INTO TB_NFE_INUTILIZACAO (ID_INUTILIZACAO, ANO, NUM_INICIAL, NUM_FINAL, SERIE, "
                    "PROTOCOLO, "
                    "DTHRRECBTO, JUSTIFICATIVA, ONLINE) VALUES (2, 24, 140, 140, 2, '135240000888002', "
                    "'2024-03-07 09:10:11', 'Número saltado', NULL); "
                    "INSERT INTO TB_NFE_INUTILIZACAO (ID_INUTILIZACAO, ANO, NUM_INICIAL, NUM_FINAL, SERIE, "
                    "PROTOCOLO, "
                    "DTHRRECBTO, JUSTIFICATIVA, ONLINE) VALUES (3, 24, 150, 151, 3, '135240000888003', "
                    "'2024-03-08 10:00:00', 'Número saltado', 0)",
         .ids = {"24_1", "24_2", "24_3"},
         .pendentes =
             "SELECT ANO || '_' || SERIE FROM TB_NFE_INUTILIZACAO WHERE ONLINE IS NULL OR ONLINE = 0",
         .recusa = "NEW.SERIE = 2",
         .mudanca = "UPDATE TB_NFE_INUTILIZACAO SET JUSTIFICATIVA = 'mudou no caixa' WHERE SERIE = 1",
         .novoEstado = R"("justificativa":"mudou no caixa")"},
    };
    // The returned reference stays valid for the whole run, because the vector is static.
    return linhas;
}

// Linear scan with address comparison; the first matching row wins. Returns nullptr for a step no
// row describes. SetUp turns that into a failure, and the case name falls back to SemLinha plus
// the index.
const Linha* linhaDe(const TPasso* passo) {
    for (const Linha& l : tabela())
        if (&l.passo() == passo)
            return &l;
    return nullptr;
}

// One case: a step of a product (from its descriptor, or a table row for a step the
// run does not reach) and the access layer that runs it.
struct Caso {
    const TDescritorProduto* produto;
    // Either one of the descriptor's steps, or a step added only because the table has a row for
    // it.
    const TPasso* passo;
    // The access layer written into the test configuration before each run. The printed label
    // shows teFiredac as Qt SQL and every other value as SOCI.
    TTipoEngineConexao camada;
};

// Label googletest prints for a parameter, e.g. KAVRO/estoque/Qt SQL, or (no row) when the step
// has no row.
void PrintTo(const Caso& c, std::ostream* os) {
    const Linha* l = linhaDe(c.passo);
    *os << c.produto->nome.toStdString() << '/' << (l ? l->nome : "(no row)")
        << (c.camada == teFiredac ? "/Qt SQL" : "/SOCI");
}

// For each product, take the descriptor's steps in order, then append every table row of that
// product whose step the descriptor does not list, such as a step reached only through the
// contract. Cross each step with each requested layer. A product with three steps and layers
// {teFiredac, teZEOS} yields six cases, the two layers of a step next to each other.
std::vector<Caso> casos(std::initializer_list<TTipoEngineConexao> camadas) {
    std::vector<Caso> out;
    for (const TDescritorProduto* produto : Produtos::todos()) {
        QList<const TPasso*> passos = produto->passos();
        for (const Linha& l : tabela())
            if (l.produto == produto->tipo && !passos.contains(&l.passo()))
                passos << &l.passo();
        for (const TPasso* passo : passos)
            for (TTipoEngineConexao camada : camadas)
                out.push_back({produto, passo, camada});
    }
    return out;
}

// googletest needs case names that are unique and made of letters, digits and underscores. The
// layer suffix keeps the two layers of a step apart. A step without a row gets its case index
// appended, so two such steps still get distinct names.
std::string nomeDoCaso(const ::testing::TestParamInfo<Caso>& info) {
    const Linha* l = linhaDe(info.param.passo);
    return info.param.produto->nome.toStdString() + '_' +
           (l ? std::string(l->nome) : "SemLinha" + std::to_string(info.index)) +
           (info.param.camada == teFiredac ? "_QtSQL" : "_SOCI");
}

// One receiver shared by every case of the run. Its results are cleared by reset() in each SetUp,
// not by starting a new one.
ReceiverProcess& receptor() {
    // Started on the first call only. The pointer is never deleted, so the receiver lives until
    // the process ends. If start() fails, the exception leaves the static uninitialised, and the
    // next call tries to start it again.
    static ReceiverProcess* r = [] {
        auto* p = new ReceiverProcess;
        if (!p->start())
            throw std::runtime_error("cloud receiver did not start: " + p->lastError().toStdString());
        return p;
    }();
    return *r;
}

// Unique per process and per call: the pid keeps parallel test processes apart, and the counter
// keeps cases within one process apart, e.g. passos_4242_3 for the third database.
QString nomeNovo() {
    static std::atomic<int> contador{0};
    return QStringLiteral("passos_%1_%2").arg(QCoreApplication::applicationPid()).arg(++contador);
}

// The line the runner logs when a step ends normally. NothingPending and GerarJson expect it last,
// and DatabaseErrorWhileMarking expects it to be absent after a failure.
const QString FINALIZANDO = QStringLiteral("Finalizando ...");

class PassoComum : public ::testing::TestWithParam<Caso> {
  protected:
    // A fatal assertion here skips the test body. That is why the missing-row check comes before
    // any use of linha.
    void SetUp() override {
        passo = GetParam().passo;
        linha = linhaDe(passo);
        ASSERT_NE(linha, nullptr)
            << GetParam().produto->nome.toStdString()
            << ": a step of the descriptor without a row in the table of PassosTest.cpp";
        ids = linha->ids;
        // Clears the requests, records and faults left by the previous case, before anything can
        // reach the receiver.
        receptor().reset();

        // Each case gets a fresh database named by nomeNovo, seeded with the company row only and
        // then with the row's seed. No case sees rows of another.
        const TTipoSoftware tipo = GetParam().produto->tipo;
        if (tipo == tsKAVRO) {
            banco = testsupport::createKavroDatabase(nomeNovo(), {QStringLiteral("seed_empresa.sql")});
            config.writeKavroConnection(banco);
        } else {
            banco = testsupport::createFirebirdDatabase(nomeNovo() + QStringLiteral(".fdb"), tipo,
                                                        {QStringLiteral("seed_empresa.sql")});
            config.writeFirebirdConnection(banco);
        }
        // Chooses the access layer the adapter will use for this case; roda reads it when it
        // creates the adapter.
        config.writeEngine(GetParam().camada);
        monitor(QStringLiteral("TIPO_SOFTWARE"), QString::number(tipo));
        monitor(QStringLiteral("TIPO_AMBIENTE"), QStringLiteral("0"));
        // Points the adapter at the shared receiver, whichever port it was given.
        nuvem(QStringLiteral("URL_BASE"), receptor().baseUrl());
        nuvem(QStringLiteral("TIMEOUT_CONEXAO"), QStringLiteral("10"));
        // Longer than any answer the receiver is told to hold back.
        nuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("30"));
        // Sends GERAR_JSON files into this case's own temporary folder. TearDown clears the
        // setting again, because the folder is removed along with the fixture.
        TPastaEstado::setPasta(estado.path());

        // The seed may hold several statements separated by semicolons, and sql() sends them to
        // the right database.
        sql(QString::fromUtf8(linha->semente));
        // Checks the row against itself: the pending query must return exactly the row's ids, in
        // the table's order, before any run. Without this, a wrong seed would show up as a failure
        // of the behaviour being tested.
        ASSERT_EQ(pendentes(), ids) << "the table's rows are not what the step would send";
    }

    void TearDown() override { TPastaEstado::setPasta(QString()); }

    void monitor(const QString& chave, const QString& valor) {
        config.writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), chave, valor);
    }
    void nuvem(const QString& chave, const QString& valor) {
        config.writeIni(QString(), QStringLiteral("NUVEM"), chave, valor);
    }

    // Only KAVRO runs on PostgreSQL; every other product uses the Firebird helpers.
    bool postgres() const { return GetParam().produto->tipo == tsKAVRO; }

    void sql(const QString& comandos) {
        if (postgres())
            testsupport::execPg(banco, comandos);
        else
            testsupport::execFb(banco, comandos);
    }

    // A trigger of the till that refuses to update the step's rows for which aCondicao
    // (on NEW) holds.
    void recusaAtualizacao(const QString& aCondicao) {
        // Creates a plpgsql function plus a BEFORE UPDATE row trigger on the step's table. The
        // exception text it raises is what DatabaseErrorWhileMarking looks for in the step's
        // error. The object names are fixed, so a test can call this once at most.
        if (postgres()) {
            sql(QStringLiteral(
                    "CREATE FUNCTION recusa_marcacao() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF %1 THEN RAISE EXCEPTION 'linha recusada pelo caixa'; END IF; RETURN NEW; END $$; "
                    "CREATE TRIGGER recusa_marcacao BEFORE UPDATE ON %2 FOR EACH ROW "
                    "EXECUTE FUNCTION recusa_marcacao()")
                    .arg(aCondicao, passo->tabela));
        } else {
            // SET TERM switches the terminator to ^, so the semicolon-free trigger body and its
            // END^ form one statement. %1 and %2 take the condition and the table in that order,
            // even though %2 appears first in the text.
            sql(QStringLiteral("CREATE EXCEPTION E_RECUSA 'linha recusada pelo caixa';\n"
                               "SET TERM ^ ;\n"
                               "CREATE TRIGGER TRG_RECUSA FOR %2 BEFORE UPDATE AS BEGIN "
                               "IF (%1) THEN EXCEPTION E_RECUSA; END^\n"
                               "SET TERM ; ^\n")
                    .arg(aCondicao, passo->tabela));
        }
    }

    // The ids of the step's pending rows, in the order of the table's ids.
    QStringList pendentes() {
        // The row's query must return one column; it is wrapped as a subquery whose only column is
        // named x.
        const QString consulta = QString::fromUtf8(linha->pendentes);
        // Both branches fold the ids into one text joined by |, because the scalar helpers return
        // a single value. An empty result is read as no pending rows.
        const QString lista =
            postgres()
                ? testsupport::scalarPg(
                      banco, QStringLiteral("SELECT string_agg(CAST(x AS text), '|') FROM (%1) AS q(x)")
                                 .arg(consulta))
                : testsupport::scalarFb(banco, QStringLiteral("SELECT CAST(LIST(CAST(x AS VARCHAR(200)), "
                                                              "'|') AS VARCHAR(8000)) FROM (%1) AS q(x)")
                                                   .arg(consulta));
        // The split order is whatever order the database returns. It is reordered below, so
        // comparisons do not depend on it.
        const QStringList achados = lista.isEmpty() ? QStringList() : lista.split(QLatin1Char('|'));
        QStringList out;
        // Known ids first, in the table's order: with ids {11, 12, 13} and the database returning
        // 13|11|99, the result is {11, 13, 99}.
        for (const QString& id : ids)
            if (achados.contains(id))
                out << id;
        for (const QString& id : achados)
            if (!ids.contains(id))
                out << id; // a row the table did not seed: shows up in the failure
        return out;
    }

    // The step, whole, through the runner of a fresh adapter of the product (on the
    // calling thread: a connection belongs to the thread that opens it). Returns the
    // error it ends with, or "" when it ends normally.
    QString roda() {
        // Cleared per run, so assertions on log see only the last run's lines.
        log.clear();
        try {
            // A fresh adapter per run, so nothing from a previous run is carried over through the
            // adapter. Only what is in the database and the state folder persists.
            iExportacaoPtr adaptador = GetParam().produto->cria();
            // The callback captures this. The adapter is local to the try block, so the callback
            // cannot outlive the fixture. In RowChangedInFlight the callback runs on the worker
            // thread, and the main thread reads log only after join.
            adaptador->doSetEventoLog([this](const QString& linha) { log << linha; });
            auto base = std::dynamic_pointer_cast<TExportacaoBase>(adaptador);
            if (!base)
                return QStringLiteral("the product's adapter is not a TExportacaoBase");
            // Runs this one step through the runner, not the adapter's whole export. That is why a
            // step missing from the descriptor can still be tested.
            base->executor().executa(*passo);
        } catch (const std::exception& e) {
            // The runner's failures come back as text, so tests can check its prefixes. Exceptions
            // that are not std::exception still propagate to googletest.
            return errorText(e);
        }
        return QString();
    }

    // Asks the receiver for the requests it has received since the last reset, as a JSON array
    // that idsDoPedido and registro index by position.
    QJsonArray pedidos() { return receptor().requests(); }

    // The record ids the i-th request carried, in its order.
    QStringList idsDoPedido(int i) {
        // Returns a one-item placeholder when the request does not exist. A comparison then fails
        // with a readable list instead of indexing out of range.
        const QJsonArray p = pedidos();
        if (i >= p.size())
            return {QStringLiteral("(no request %1)").arg(i)};
        QStringList out;
        for (const QJsonValue& v : p[i].toObject().value(QStringLiteral("record_ids")).toArray())
            out << (v.isString() ? v.toString() : QString::number(v.toInteger()));
        return out;
    }

    // The text of the record aId as the i-th request carried it.
    QString registro(int i, const QString& aId) {
        const QJsonArray p = pedidos();
        if (i >= p.size())
            return QString();
        // A request is identified by its receiver-side id. Records are then filtered by
        // request_id, so the same record id sent twice is told apart by request.
        const qint64 requisicao = p[i].toObject().value(QStringLiteral("id")).toInteger();
        // Takes the first stored record of this id whose request_id matches. Returns an empty text
        // if the request or the record is missing, and an empty text contains no fragment of the
        // new state.
        for (const QJsonValue& v : receptor().records(QString(), aId)) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("request_id")).toInteger() == requisicao)
                return o.value(QStringLiteral("json")).toString();
        }
        return QString();
    }

    QString textoDoLog() const { return log.join(QLatin1Char('\n')); }

    // Temporary configuration that the adapter created in roda reads for its connection, layer and
    // ini keys.
    testsupport::TempConfigDir config;
    // Removed when the fixture is destroyed, taking any GERAR_JSON file with it.
    QTemporaryDir estado;
    // The name returned by the database helper; every sql, scalar and pending call addresses the
    // case's database through it.
    QString banco;
    const TPasso* passo = nullptr;
    const Linha* linha = nullptr;
    // A copy of the row's ids, in batch order. Every index used by the tests (0, 1, 2) relies on
    // there being exactly three.
    QStringList ids;
    // Filled by the adapter's log callback during roda; cleared at the start of each run.
    QStringList log;
};

// The behaviours whose statements and transactions go through the access layer (the
// marking's parameters, the database's refusal, the till's concurrent change) run on
// both layers; the others are the runner's own logic, alike whichever layer reads.
class PassoNasCamadas : public PassoComum {};

// The record ids of a payload document: "id", "id_registro" or "id_entrada", by record.
QStringList idsDoDocumento(const QByteArray& json, const QString& raiz) {
    // Reads the array named raiz inside the document's top object. A missing or malformed document
    // gives an empty array and so an empty list.
    QStringList out;
    const QJsonArray registros = QJsonDocument::fromJson(json).object().value(raiz).toArray();
    for (const QJsonValue& v : registros) {
        const QJsonObject o = v.toObject();
        // Only the first of the three members present is taken for each record. A record with none
        // of them adds nothing, and a member that is not a string yields an empty text, because
        // toString returns an empty text for non-strings.
        for (const char* membro : {"id", "id_registro", "id_entrada"})
            if (o.contains(QLatin1String(membro))) {
                out << o.value(QLatin1String(membro)).toString();
                break;
            }
    }
    return out;
}

// A batch that is all acknowledged is all marked; the next run finds nothing
// pending: it logs the step's own text, sends nothing and marks nothing (the table
// now refuses any update, and the run still ends normally).
TEST_P(PassoComum, NothingPending) {
    // First run: everything is sent in one request and acknowledged, which leaves nothing pending.
    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    ASSERT_EQ(idsDoPedido(0), ids);
    ASSERT_EQ(pendentes(), QStringList());

    // From here every update of the table fails. If the second run tried to mark anything, the run
    // would end with an error instead of an empty text.
    recusaAtualizacao(QStringLiteral("1 = 1"));
    EXPECT_EQ(roda(), QString());
    // Exactly two lines: the step's own nothing-pending text, then the normal ending.
    EXPECT_EQ(log, QStringList({passo->nadaPendente, FINALIZANDO}));
    // Still one request: the second run must not contact the receiver at all.
    EXPECT_EQ(pedidos().size(), 1);
    EXPECT_EQ(pendentes(), QStringList());
}

// The receiver acknowledges the first and the third record only: exactly those are
// marked; the second stays pending and is the whole of the next request.
TEST_P(PassoNasCamadas, PartialAcknowledgement) {
    // The fault applies to one answer only: the first request is acknowledged for ids 0 and 2, and
    // the later request gets the normal answer.
    receptor().setFault({{"mode", "ids"}, {"ids", QJsonArray{ids[0], ids[2]}}, {"times", 1}});
    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    EXPECT_EQ(idsDoPedido(0), ids);
    // With ids {11, 12, 13}, rows 11 and 13 are marked and 12 alone stays pending.
    EXPECT_EQ(pendentes(), QStringList({ids[1]}));

    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    // The second run sends only what the first left pending.
    EXPECT_EQ(idsDoPedido(1), QStringList({ids[1]}));
    EXPECT_EQ(pendentes(), QStringList());
}

// A batch of two; the answer acknowledges the pending third row, which the request
// did not carry, and the first: the third is named in the log and stays pending.
TEST_P(PassoComum, IdNotSent) {
    // A batch size of two: the request carries ids[0] and ids[1], and ids[2] waits for a later
    // run.
    monitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
    // The answer names ids[2], which was not in the request, before ids[0]. Only ids[0] may be
    // marked, and ids[1] was not acknowledged at all.
    receptor().setFault({{"mode", "ids"}, {"ids", QJsonArray{ids[2], ids[0]}}, {"times", 1}});
    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    EXPECT_EQ(idsDoPedido(0), ids.mid(0, 2));
    EXPECT_TRUE(log.contains(QStringLiteral("Registro ") + ids[2] +
                             QStringLiteral(" confirmado pelo servidor mas não enviado nesta requisição; "
                                            "ignorado ...")))
        << textoDoLog().toStdString();
    // With ids {11, 12, 13} only 11 is marked, and the result {12, 13} is listed in table order.
    EXPECT_EQ(pendentes(), QStringList({ids[1], ids[2]}));
}

// The database refuses to mark the second row (a trigger of the till): the step fails
// with its marking tag under its own, the first row stays marked, the rest pending.
TEST_P(PassoNasCamadas, DatabaseErrorWhileMarking) {
    // Marking the second row of the batch now fails inside the database, on whichever layer the
    // case uses.
    recusaAtualizacao(QString::fromUtf8(linha->recusa));
    const QString erro = roda();
    // The error starts with the step's own prefix, then the marking prefix, each followed by CR
    // LF. The database's message comes after them.
    EXPECT_TRUE(erro.startsWith(passo->prefixoErro + QStringLiteral("\r\n") + passo->prefixoMarcacao +
                                QStringLiteral("\r\n")))
        << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("linha recusada pelo caixa"))) << erro.toStdString();
    EXPECT_FALSE(log.contains(FINALIZANDO)) << textoDoLog().toStdString();
    EXPECT_EQ(idsDoPedido(0), ids);
    // Marking goes row by row in batch order and stops at the failure. The first row keeps its
    // mark, and the third is never attempted.
    EXPECT_EQ(pendentes(), QStringList({ids[1], ids[2]}));
}

// GERAR_JSON: a step with a file tag writes its payload into the state folder instead
// of sending it, and marks nothing; a step without one sends as always.
TEST_P(PassoComum, GerarJson) {
    monitor(QStringLiteral("GERAR_JSON"), QStringLiteral("1"));
    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    // Lists only the .json files in this case's state folder, so files of other cases cannot
    // appear.
    const QStringList arquivos = QDir(estado.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
    // A step with a file tag writes exactly one file, named by the tag, holding every record in
    // batch order. It sends nothing, logs only the ending and leaves all three rows pending.
    if (!passo->arquivo.isEmpty()) {
        ASSERT_EQ(arquivos, QStringList({passo->arquivo + QStringLiteral(".json")}));
        QFile arquivo(QDir(estado.path()).filePath(arquivos[0]));
        ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
        EXPECT_EQ(idsDoDocumento(arquivo.readAll(), passo->raiz), ids);
        EXPECT_EQ(pedidos().size(), 0);
        EXPECT_EQ(log, QStringList({FINALIZANDO}));
        EXPECT_EQ(pendentes(), ids);
    } else {
        EXPECT_EQ(arquivos, QStringList());
        EXPECT_EQ(idsDoPedido(0), ids);
        EXPECT_EQ(pendentes(), QStringList());
    }
}

// The till changes the first row while the receiver holds the answer back: the
// acknowledgement marks the other two, the changed row stays pending, and the next
// run sends it, alone, in its new state.
TEST_P(PassoNasCamadas, RowChangedInFlight) {
    // Holds the first answer back for 2.5 seconds, well below the 30-second read timeout set in
    // SetUp. This leaves time to change a row while the request is in flight.
    receptor().setFault({{"delay_ms", 2500}, {"times", 1}});
    QString erro;
    // The run goes on a worker thread, which opens its own connections there, so the main thread
    // is free to act as the till.
    std::thread envio([&] { erro = roda(); });
    QElapsedTimer espera;
    espera.start();
    // Polls every 20 ms, for up to 20 seconds, until the receiver has the request. The change must
    // happen after the rows were read and sent, but before the answer arrives.
    while (pedidos().isEmpty() && espera.elapsed() < 20000)
        QThread::msleep(20);
    const bool chegou = !pedidos().isEmpty();
    QString falhaDoCaixa;
    if (chegou) {
        // The till's failure is caught, not asserted here. A fatal assertion before join would
        // destroy a joinable thread, and that calls std::terminate.
        try {
            sql(QString::fromUtf8(linha->mudanca));
        } catch (const std::exception& e) {
            falhaDoCaixa = QString::fromUtf8(e.what());
        }
    }
    // All assertions come after the join, so the worker's result and the log are complete when
    // they are read.
    envio.join();
    ASSERT_TRUE(chegou) << "the request never reached the receiver";
    ASSERT_EQ(falhaDoCaixa, QString());
    ASSERT_EQ(erro, QString()) << textoDoLog().toStdString();
    EXPECT_EQ(idsDoPedido(0), ids);
    // The acknowledgement covers all three ids, yet the changed row is left pending; the other two
    // are marked.
    EXPECT_EQ(pendentes(), QStringList({ids[0]}));
    const QString novoEstado = QString::fromUtf8(linha->novoEstado);
    // The first request carried the row as it was before the change.
    EXPECT_FALSE(registro(0, ids[0]).contains(novoEstado)) << registro(0, ids[0]).toStdString();

    ASSERT_EQ(roda(), QString()) << textoDoLog().toStdString();
    EXPECT_EQ(idsDoPedido(1), QStringList({ids[0]}));
    // The second run sends only the changed row, and its record now holds the fragment of the new
    // state.
    EXPECT_TRUE(registro(1, ids[0]).contains(novoEstado)) << registro(1, ids[0]).toStdString();
    EXPECT_EQ(pendentes(), QStringList());
}

// The runner's own behaviours run on one layer only.
INSTANTIATE_TEST_SUITE_P(Passos, PassoComum, ::testing::ValuesIn(casos({teFiredac})), nomeDoCaso);
// The behaviours that depend on the access layer run on both layers, each case twice.
INSTANTIATE_TEST_SUITE_P(Passos, PassoNasCamadas, ::testing::ValuesIn(casos({teFiredac, teZEOS})),
                         nomeDoCaso);

} // namespace

// Qt SQL loads its drivers through the application object.
int main(int argc, char** argv) {
    // Created before googletest starts, and kept alive in main's frame for as long as any test
    // runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
