// The floor of the MIRDANE drain, on the Firebird client library: per batch one
// statement builds the whole document text inside Firebird (LIST over the
// batch, string concatenation with REPLACE for the JSON escapes), the document
// is posted to the receiver, and one statement (an EXECUTE BLOCK of UPDATEs by
// id lists) marks what the acknowledgement names.
//
//   bench_floor_mirdane --database "127.0.0.1/PORT:/path.fdb" | "/path.fdb" --user U   (password:
//   ISC_PASSWORD)
//                       --url http://127.0.0.1:PORT --lote N --passo vendas|estoque [--dump FILE]
//   prints "batches=N records=M seconds=S bytes=B"
//
// Differences from Norvalis' text, none of which the benchmark data reaches:
// text columns are not trimmed, and control characters other than CR, LF and
// tab are not escaped.
#include "floor_http.h"

#include <ibase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void morre(const std::string& msg) {
    std::fprintf(stderr, "bench_floor_mirdane: %s\n", msg.c_str());
    std::exit(1);
}

// A status vector with st[0] == 1 and a nonzero st[1] holds an error. fb_interpret walks it one
// message at a time, each appended after ": ", and then the program exits.
void confere(const ISC_STATUS* st, const char* onde) {
    if (st[0] == 1 && st[1]) {
        char buf[512];
        std::string msg = onde;
        const ISC_STATUS* p = st;
        while (fb_interpret(buf, sizeof buf, &p))
            msg += std::string(": ") + buf;
        morre(msg);
    }
}

// A JSON string of a text expression.
std::string E(const std::string& expr) {
    // The replacements run in this order so that backslash comes first and the backslashes added
    // by the later replaces are not doubled again. For example, a"b/c becomes "a\"b\/c", with the
    // surrounding quotes added.
    return "'\"' || REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(" + expr +
           ", '\\', '\\\\'), '\"', '\\\"'), '/', '\\/'), ASCII_CHAR(13), '\\r'), ASCII_CHAR(10), '\\n'), "
           "ASCII_CHAR(9), '\\t') || '\"'";
}
// A JSON string of a value with nothing to escape.
std::string S(const std::string& expr) {
    // Adds no escaping. Concatenating with a NULL yields NULL, so callers wrap nullable values in
    // COALESCE.
    return "'\"' || " + expr + " || '\"'";
}

std::string joined(const std::string& data, const std::string& hora) {
    // Joins the date and time texts and drops the '.0000' fraction that Firebird prints on times,
    // so 14:05:09.0000 becomes 14:05:09. If either part is NULL, the result is ''.
    return "COALESCE(REPLACE(" + data + " || ' ' || " + hora + ", '.0000', ''), '')";
}

// Takes the first EMPRESA row with punctuation and spaces removed. The outer query passes it
// through E.
const std::string CNPJ =
    "(SELECT FIRST 1 REPLACE(REPLACE(REPLACE(REPLACE(COALESCE(CNPJ, ''), '.', ''), '/', ''), '-', "
    "''), ' ', '') FROM EMPRESA)";

std::string sqlVendas(int lote) {
    // The sale's items with status F or C, joined by LIST with ','. Without an ORDER BY, their
    // order is whatever the engine produces. responsavel is written already escaped as "N\/C". A
    // sale with no items makes LIST return NULL, which the caller turns into ''.
    const std::string itens =
        "(SELECT LIST('{\"id_sistema\":' || " + S("i.ID_ITEM") + " || ',\"id_venda\":' || " + S("v.N_VENDA") +
        " || ',\"item\":' || " + S("i.ID_ITEM") + " || ',\"codigo\":' || " + S("i.COD_PROD") +
        " || ',\"gtin\":' || " + E("COALESCE(i.EAN13, 'N/C')") + " || ',\"descricao\":' || " +
        E("CASE WHEN p.COD_PROD IS NULL THEN 'N/C' ELSE COALESCE(p.DESC_PROD, '') END") +
        " || ',\"qtde\":' || " + S("COALESCE(QTDE, 0)") + " || ',\"und\":' || " + E("COALESCE(UND, '')") +
        " || ',\"valor_unitario\":' || " + S("COALESCE(VAL_PROD, 0.0)") +
        " || ',\"sub_total\":\"0\",\"acrescimo\":' || " + S("COALESCE(i.ACRESCIMO, 0.0)") +
        " || ',\"desconto\":' || " + S("COALESCE(i.DESCONTO, 0.0)") + " || ',\"valor_total\":' || " +
        S("COALESCE(TOTAL_PROD, 0.0)") + " || ',\"status\":' || " + E("COALESCE(i.STATUS, '')") +
        " || ',\"responsavel\":\"N\\/C\",\"categoria\":' || " +
        E("CASE WHEN g.COD_GRUPO IS NULL THEN 'N/C' ELSE COALESCE(g.DESC_GRUPO, '') END") +
        " || '}', ',') FROM ITEM_VENDA i LEFT JOIN PRODUTO p ON i.COD_PROD = p.COD_PROD "
        "LEFT JOIN GRUPO g ON p.COD_GRUPO = g.COD_GRUPO WHERE i.STATUS IN ('F', 'C') AND i.N_VENDA = "
        "v.N_VENDA)";
    // Payments are matched to FORMA_PAGAMENTO by INDICE_SAT. The inner join to VENDA v2 only
    // requires the sale row to exist.
    const std::string pagamentos =
        "(SELECT LIST('{\"id_sistema\":' || " + S("pg.ID") + " || ',\"id_venda\":' || " + S("v.N_VENDA") +
        " || ',\"forma_pagamento\":' || " +
        E("CASE WHEN f.INDICE_SAT IS NULL THEN 'N/C' ELSE COALESCE(f.DESCRICAO, '') END") +
        " || ',\"valor\":' || " + S("COALESCE(CAST(pg.VALOR_PAGO AS VARCHAR(30)), '0')") +
        " || '}', ',') FROM PAGAMENTO_VENDA pg INNER JOIN VENDA v2 ON pg.N_VENDA = v2.N_VENDA "
        "LEFT JOIN FORMA_PAGAMENTO f ON f.INDICE_SAT = pg.FORMA_PAGAMENTO WHERE pg.N_VENDA = v.N_VENDA)";
    // DECODE maps ORIGEM values to a one-letter tipo and gives '' for any other value.
    // qtde_pessoas, qtde_homem, qtde_mulher and integracao are constants.
    const std::string venda =
        "'{\"id\":' || " + S("v.N_VENDA") + " || ',\"tipo\":' || " +
        S("DECODE(ORIGEM, 'PDV', 'P', 'PEDIDO', 'B', 'DELIVERY', 'D', '')") +
        " || ',\"responsavel_recebimento\":' || " + E("COALESCE(uv.NOME, 'N/I')") +
        " || ',\"sub_total\":\"0\",\"acrescimo\":' || " + S("COALESCE(v.ACRESCIMO, 0)") +
        " || ',\"desconto\":' || " + S("COALESCE(v.DESCONTO, 0)") + " || ',\"total\":' || " +
        S("COALESCE(VAL_TOTAL, 0)") + " || ',\"data_venda\":' || " + E(joined("DATA_VENDA", "HORA_VENDA")) +
        " || ',\"status\":' || " + E("COALESCE(v.STATUS, '')") + " || ',\"data_cancelamento\":' || " +
        E("IIF(v.STATUS = 'F', '', " + joined("DATA_CANCELAMENTO", "HORA_CANCELAMENTO") + ")") +
        " || ',\"responsavel_cancelamento\":' || " + E("COALESCE(uc.NOME, 'N/I')") +
        " || ',\"observacao\":' || " + E("COALESCE(OBSERVACAO, '')") +
        " || ',\"qtde_pessoas\":\"1\",\"qtde_homem\":\"0\",\"qtde_mulher\":\"0\",\"integracao\":\"NENHUMA\","
        "\"itens\":[' || COALESCE(" +
        itens + ", '') || '],\"pagamentos\":[' || COALESCE(" + pagamentos + ", '') || ']}'";
    // FIRST with ORDER BY in the derived table picks the lowest N_VENDA among unmarked F and C
    // sales. The aggregate always returns one row, so an empty batch gives COUNT 0 and a NULL
    // LIST; the main loop checks the count. The batch size is written into the SQL text, which is
    // prepared once.
    return "SELECT COUNT(*), '{\"cnpj\":' || " + E(CNPJ) +
           " || ',\"vendas\":[' || LIST(doc, ',') || ']}' FROM "
           "(SELECT FIRST " +
           std::to_string(lote) + " " + venda +
           " AS doc FROM VENDA v "
           "LEFT JOIN USUARIO uv ON v.COD_FUNC = uv.COD_USER LEFT JOIN USUARIO uc ON v.COD_ADMIN = "
           "uc.COD_USER "
           "WHERE v.online = 0 AND v.STATUS IN ('F', 'C') ORDER BY v.N_VENDA)";
}

std::string sqlEstoque(int lote) {
    // descricao loses apostrophes, acute accents and commas. categoria has its commas turned into
    // periods and defaults to '0'. valor_atacado is a real column here.
    const std::string item =
        "'{\"id\":' || " + S("E.ID") + " || ',\"codigo\":' || " +
        S("COALESCE(CAST(E.COD_PROD AS VARCHAR(12)), '')") + " || ',\"gtin\":' || " +
        E("COALESCE(E.EAN13, '')") + " || ',\"descricao\":' || " +
        E("REPLACE(REPLACE(REPLACE(COALESCE(P.DESC_PROD, ''), '''', ''), '´', ''), ',', '')") +
        " || ',\"und\":' || " + E("COALESCE(E.UND_VENDA, '')") + " || ',\"qtde_atual\":' || " +
        S("COALESCE(CAST(E.QTDE AS VARCHAR(30)), '0')") + " || ',\"qtde_minima\":' || " +
        S("COALESCE(CAST(P.ESTOQUE_MINIMO AS VARCHAR(30)), '0')") + " || ',\"valor_custo\":' || " +
        S("COALESCE(CAST(E.VAL_CUSTO AS VARCHAR(30)), '0')") + " || ',\"valor_varejo\":' || " +
        S("COALESCE(CAST(E.VAL_VENDA AS VARCHAR(30)), '0')") + " || ',\"valor_atacado\":' || " +
        S("COALESCE(CAST(E.VALOR_ATACADO AS VARCHAR(30)), '0')") + " || ',\"categoria\":' || " +
        E("COALESCE(REPLACE(G.DESC_GRUPO, ',', '.'), '0')") + " || ',\"status\":' || " +
        S("IIF(P.ATIVO = 1, 'A', 'I')") + " || '}'";
    // Only PRODUTO rows that are not yet online are taken, in COD_PROD order.
    return "SELECT COUNT(*), '{\"cnpj\":' || " + E(CNPJ) +
           " || ',\"estoque\":[' || LIST(doc, ',') || ']}' FROM "
           "(SELECT FIRST " +
           std::to_string(lote) + " " + item +
           " AS doc FROM ESTOQUE E "
           "LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD LEFT JOIN GRUPO G ON P.COD_GRUPO = G.COD_GRUPO "
           "WHERE E.online = 0 AND P.TIPO_PROD = 'PRODUTO' ORDER BY E.COD_PROD)";
}

// The acknowledged ids, digits only; anything else ends the program.
std::vector<std::string> idsConfirmados(const std::string& corpo) {
    // This is a text scan, not a JSON parse. It finds each "id":" and takes the characters up to
    // the next quote, so {"id":"17"},{"id":"18"} yields 17 and 18. Ids must be digits because they
    // go into the SQL text unquoted. A body with no match yields an empty list.
    std::vector<std::string> ids;
    const std::string chave = "\"id\":\"";
    for (size_t at = corpo.find(chave); at != std::string::npos; at = corpo.find(chave, at)) {
        at += chave.size();
        const size_t fim = corpo.find('"', at);
        const std::string id = corpo.substr(at, fim - at);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            morre("acknowledged id is not a number: " + id);
        ids.push_back(id);
        at = fim;
    }
    return ids;
}

// One statement: an EXECUTE BLOCK of UPDATEs, each with at most 1000 ids.
std::string sqlMarca(bool vendas, const std::vector<std::string>& ids) {
    // Ids are split into chunks of 1000, so 2500 ids give three UPDATEs with 1000, 1000 and 500.
    // For sales, the UPDATE also requires STATUS = 'F'. An empty list gives an empty block.
    std::string sql = "EXECUTE BLOCK AS BEGIN ";
    for (size_t i = 0; i < ids.size(); i += 1000) {
        sql += vendas ? "UPDATE VENDA SET online = 1 WHERE STATUS = 'F' AND N_VENDA IN ("
                      : "UPDATE ESTOQUE SET online = 1 WHERE ID IN (";
        for (size_t j = i; j < ids.size() && j < i + 1000; ++j) {
            if (j > i)
                sql += ',';
            sql += ids[j];
        }
        sql += "); ";
    }
    return sql + "END";
}

// Holds the buffer and the null indicator for one output column; the XSQLVAR entries point into
// them.
struct Coluna {
    std::vector<char> dados;
    short nulo = 0;
};

// Reads the blob segment by segment. The 65535-byte buffer is the largest length an unsigned short
// can report.
std::string leBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id) {
    ISC_STATUS_ARRAY st;
    isc_blob_handle blob = 0;
    isc_open_blob2(st, db, tr, &blob, &id, 0, nullptr);
    confere(st, "open blob");
    std::string out;
    char buf[65535];
    for (;;) {
        unsigned short len = 0;
        const ISC_STATUS rc = isc_get_segment(st, &blob, &len, sizeof buf, buf);
        // isc_segment means the buffer held only part of a segment, but the bytes are still valid,
        // so reading continues. Any other nonzero result, including the end of the blob, stops the
        // loop.
        if (rc != 0 && st[1] != isc_segment)
            break;
        out.append(buf, len);
    }
    isc_close_blob(st, &blob);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string banco, usuario = "SYSDBA", url, passo = "vendas", dump;
    // From the environment, so that it does not show on the command line.
    const char* ambienteSenha = std::getenv("ISC_PASSWORD");
    const std::string senha = ambienteSenha ? ambienteSenha : "";
    int lote = 5000;
    // Same pair-wise parsing as the other floor program. The user defaults to SYSDBA when --user
    // is absent.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--database")
            banco = argv[i + 1];
        else if (a == "--user")
            usuario = argv[i + 1];
        else if (a == "--url")
            url = argv[i + 1];
        else if (a == "--lote")
            lote = std::atoi(argv[i + 1]);
        else if (a == "--passo")
            passo = argv[i + 1];
        else if (a == "--dump")
            dump = argv[i + 1];
    }
    if (banco.empty() || url.empty() || (passo != "vendas" && passo != "estoque"))
        morre("usage: --database D --user U --password P --url U --lote N --passo vendas|estoque [--dump "
              "FILE]");
    const bool vendas = passo == "vendas";
    const std::string endereco = url + (vendas ? "/api/v2/public/venda" : "/api/v2/public/estoque");
    std::FILE* saida = dump.empty() ? nullptr : std::fopen(dump.c_str(), "w");

    const double inicio = floorbench::agora();
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    // The connection parameter buffer is a version byte followed by entries, each a tag, a
    // one-byte length and the value.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&](char tag, const std::string& v) {
        dpb += tag;
        dpb += static_cast<char>(v.size());
        dpb += v;
    };
    add(isc_dpb_user_name, usuario);
    if (!senha.empty())
        add(isc_dpb_password, senha);
    // The UTF8 connection charset makes text come back as UTF-8.
    add(isc_dpb_lc_ctype, "UTF8");
    isc_attach_database(st, 0, banco.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    confere(st, "attach");

    isc_tr_handle tr = 0;
    // One transaction spans the whole run. isc_commit_retaining after each batch commits the work
    // while keeping the transaction open.
    isc_start_transaction(st, &tr, 1, &db, 0, nullptr);
    confere(st, "start transaction");
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(st, &db, &stmt);
    confere(st, "allocate");
    // Describes two output columns: the count and the document. calloc zeroes the area, and it is
    // freed at the end.
    XSQLDA* out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(2)));
    out->version = SQLDA_VERSION1;
    out->sqln = 2;
    const std::string sql = vendas ? sqlVendas(lote) : sqlEstoque(lote);
    // Prepared once in SQL dialect 3 and executed again on every pass.
    isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), 3, out);
    confere(st, "prepare");
    Coluna colunas[2];
    for (int i = 0; i < 2; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        // Two extra bytes leave room for the length prefix that VARYING data carries ahead of its
        // declared length.
        colunas[i].dados.resize(static_cast<size_t>(v.sqllen) + 2);
        v.sqldata = colunas[i].dados.data();
        v.sqlind = &colunas[i].nulo;
    }
    // LIST produces a BLOB, so column 1 holds a blob id. ~1 masks off the nullable bit of the
    // type.
    if ((out->sqlvar[1].sqltype & ~1) != SQL_BLOB)
        morre("the document column is not a BLOB");

    floorbench::Poster poster;
    long batches = 0, registros = 0, bytes = 0;
    for (;;) {
        isc_dsql_execute(st, &tr, &stmt, 1, nullptr);
        confere(st, "execute");
        if (isc_dsql_fetch(st, &stmt, 1, out) != 0)
            morre("no row");
        // The count comes back as a 64-bit integer (SQL_INT64) in dialect 3; the ISC_LONG branch
        // covers a 32-bit count.
        const long n = (out->sqlvar[0].sqltype & ~1) == SQL_INT64
                           ? static_cast<long>(*reinterpret_cast<ISC_INT64*>(out->sqlvar[0].sqldata))
                           : *reinterpret_cast<ISC_LONG*>(out->sqlvar[0].sqldata);
        std::string doc;
        // The blob id is read only when the batch has rows and the column is not null.
        if (n > 0 && colunas[1].nulo == 0)
            doc = leBlob(&db, &tr, *reinterpret_cast<ISC_QUAD*>(out->sqlvar[1].sqldata));
        // DSQL_close closes the cursor so the same statement can be executed again on the next
        // pass; the handle is kept.
        isc_dsql_free_statement(st, &stmt, DSQL_close);
        if (n == 0)
            break;
        registros += n;
        bytes += static_cast<long>(doc.size());
        if (saida) {
            std::fwrite(doc.data(), 1, doc.size(), saida);
            std::fputc('\n', saida);
        }
        const long status = poster.post(endereco, doc);
        if (status != 202)
            morre("the receiver answered " + std::to_string(status) + ": " + poster.body());
        const std::string marca = sqlMarca(vendas, idsConfirmados(poster.body()));
        // The marking runs in the same transaction, so the next batch's WHERE online = 0 no longer
        // sees the marked rows.
        isc_dsql_execute_immediate(st, &db, &tr, 0, marca.c_str(), 3, nullptr);
        confere(st, "marking");
        // Commits the marks of this batch. A later failure exits without undoing earlier batches.
        isc_commit_retaining(st, &tr);
        confere(st, "commit");
        ++batches;
    }
    // Commits the last work, drops the statement and detaches before timing stops.
    isc_commit_transaction(st, &tr);
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    isc_detach_database(st, &db);
    std::free(out);
    const double segundos = floorbench::agora() - inicio;
    if (saida)
        std::fclose(saida);
    std::printf("batches=%ld records=%ld seconds=%.6f bytes=%ld\n", batches, registros, segundos, bytes);
    return 0;
}
