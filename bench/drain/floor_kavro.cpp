// The floor of the KAVRO drain: the least a program can do to produce the same
// requests and the same marks. Per batch it runs one statement that builds the
// whole document text inside PostgreSQL, posts it to the receiver, and marks
// what the acknowledgement names with one statement.
//
//   bench_floor_kavro --conninfo "host=... dbname=..." --url http://127.0.0.1:PORT
//                     --lote N --passo vendas|estoque [--dump FILE]
//   prints "batches=N records=M seconds=S bytes=B"
//
// Differences from Norvalis' text, none of which the benchmark data reaches:
// text columns are not trimmed of leading or trailing blanks and control
// characters, and items and payments are ordered by their keys where Norvalis
// takes the order the database returns.
#include "floor_http.h"

#include <libpq-fe.h>

#include <cstring>
#include <string>

namespace {

// A JSON string of a text expression, with '/' escaped as Norvalis writes it.
std::string J(const std::string& expr) {
    // Returns SQL text, not a value. to_json turns the text into a quoted JSON string, escaping
    // quotes, backslashes and control characters, and the replace then turns each '/' into '\/'.
    // For example, a/b becomes "a\/b", quotes included.
    return "replace(to_json((" + expr + ")::text)::text, '/', '\\/')";
}
// A JSON string of a value that has nothing to escape (numbers, dates, codes).
std::string S(const std::string& expr) {
    // Wraps the expression in double quotes without escaping anything. Because || with a NULL
    // yields NULL in PostgreSQL, callers wrap nullable columns in COALESCE so that one missing
    // value cannot null the whole document.
    return "'\"' || (" + expr + ") || '\"'";
}

// Takes emp_004 from one row of empresas and strips dots, slashes, dashes and spaces, so
// '12.34/5-6' becomes '123456'.
const std::string CNPJ =
    "(SELECT replace(replace(replace(replace(COALESCE(emp_004, ''), '.', ''), '/', ''), '-', ''), "
    "' ', '') FROM empresas LIMIT 1)";

// A NULL timestamp falls back to a fixed placeholder, so the field always gets the 'YYYY-MM-DD
// HH24:MI:SS' shape.
std::string dataHora(const std::string& col) {
    return "to_char(COALESCE(" + col + ", timestamp '1899-12-30 00:00:00'), 'YYYY-MM-DD HH24:MI:SS')";
}

std::string sqlVendas() {
    // Combines the observation and the justification. With a justification and an empty
    // observation, only the justification is used; with both, the result is "obs, just"; without a
    // justification, it is obs or ''. Newlines and carriage returns become spaces, and backslashes
    // are doubled before J escapes the text.
    const std::string observacao =
        "replace(replace(replace(CASE WHEN b.just <> '' THEN CASE WHEN COALESCE(b.obs, '') = '' THEN b.just "
        "ELSE b.obs || ', ' || b.just END ELSE COALESCE(b.obs, '') END, E'\\n', ' '), E'\\r', ' '), '\\', "
        "'\\\\')";
    // A correlated subquery for the sale b.ven_001. It keeps only items with sit_001 = 4, orders
    // them by ite_001 and joins their objects with commas. A sale with no such item gets NULL from
    // string_agg, which COALESCE turns into '' so the array prints as []. id_sistema and item both
    // carry ite_001, and sub_total is fixed at "0".
    const std::string itens =
        "COALESCE((SELECT string_agg('{\"id_sistema\":' || " + S("i.ite_001") + " || ',\"id_venda\":' || " +
        S("b.ven_001") + " || ',\"item\":' || " + S("i.ite_001") + " || ',\"codigo\":' || " + S("i.mat_001") +
        " || ',\"gtin\":' || " + J("COALESCE(m.gtin, 'N/C')") + " || ',\"descricao\":' || " +
        J("CASE WHEN m.mat_001 IS NULL THEN 'N/C' ELSE COALESCE(m.mat_003, '') END") +
        " || ',\"qtde\":' || " + S("COALESCE(i.ite_002, 0.0)") + " || ',\"und\":' || " +
        J("COALESCE(un.uni_003, 'N/C')") + " || ',\"valor_unitario\":' || " + S("COALESCE(i.ite_003, 0.0)") +
        " || ',\"sub_total\":\"0\",\"acrescimo\":' || " + S("COALESCE(i.acrescimo, 0.0)") +
        " || ',\"desconto\":' || " + S("COALESCE(i.desconto, 0.0)") + " || ',\"valor_total\":' || " +
        S("COALESCE(i.ite_005, 0.0)") + " || ',\"status\":' || " +
        S("CASE WHEN i.sit_001 = 4 THEN 'F' ELSE 'C' END") + " || ',\"responsavel\":' || " +
        J("COALESCE(u.usu_002, 'N/C')") + " || ',\"categoria\":' || " +
        J("CASE WHEN c.cat_001 IS NULL THEN 'N/C' ELSE COALESCE(c.cat_002, '') END") +
        " || '}', ',' ORDER BY i.ite_001) "
        "FROM vendaitem i LEFT JOIN materiais m ON i.mat_001 = m.mat_001 "
        "LEFT JOIN categoria c ON m.cat_001 = c.cat_001 LEFT JOIN usuarios u ON i.gar_001 = u.usu_001 "
        "LEFT JOIN unidades un ON m.uni_001 = un.uni_001 WHERE i.sit_001 = 4 AND i.ven_001 = b.ven_001), '')";
    // The sale's payments, reached through encerravenda and ordered by eni_001. A payment whose
    // id_formapgto has no formapgto row gets 'N/C'. The value is cast to text, so it keeps the
    // decimal form the column prints.
    const std::string pagamentos =
        "COALESCE((SELECT string_agg('{\"id_sistema\":' || " + S("i.enc_001") + " || ',\"id_venda\":' || " +
        S("b.ven_001") + " || ',\"forma_pagamento\":' || " +
        J("CASE WHEN f.for_001 IS NULL THEN 'N/C' ELSE COALESCE(f.for_002, '') END") +
        " || ',\"valor\":' || " + S("COALESCE(i.ite_003::text, '0')") +
        " || '}', ',' ORDER BY i.eni_001) FROM encerravendaitem i INNER JOIN encerravenda e ON i.enc_001 = "
        "e.enc_001 "
        "LEFT JOIN formapgto f ON i.id_formapgto = f.for_001 WHERE e.ven_001 = b.ven_001), '')";
    // One sale object. status is 'F' when sit_001 = 1 and 'C' otherwise, and data_cancelamento is
    // empty for 'F'. Because b keeps only sit_001 1 and 2, 'C' here means sit_001 = 2.
    const std::string venda =
        "'{\"id\":' || " + S("b.ven_001") + " || ',\"tipo\":' || " + J("COALESCE(b.ven_024, '')") +
        " || ',\"responsavel_recebimento\":' || " + J("b.rr") +
        " || ',\"sub_total\":\"0\",\"acrescimo\":' || " + S("b.acrescimo") + " || ',\"desconto\":' || " +
        S("b.desconto") + " || ',\"total\":' || " + S("b.total") + " || ',\"data_venda\":' || " +
        S(dataHora("b.ven_004")) + " || ',\"status\":' || " +
        S("CASE WHEN b.sit_001 = 1 THEN 'F' ELSE 'C' END") + " || ',\"data_cancelamento\":' || " +
        S("CASE WHEN b.sit_001 = 1 THEN '' ELSE " + dataHora("b.dat_001_3") + " END") +
        " || ',\"responsavel_cancelamento\":' || " + J("b.rc") + " || ',\"observacao\":' || " +
        J(observacao) + " || ',\"qtde_pessoas\":' || " + S("COALESCE(b.nro_pessoas::text, '0')") +
        " || ',\"qtde_homem\":' || " + S("COALESCE(b.nro_couvert_m::text, '0')") +
        " || ',\"qtde_mulher\":' || " + S("COALESCE(b.nro_couvert_f::text, '0')") +
        " || ',\"integracao\":' || " + J("b.integracao") + " || ',\"itens\":[' || " + itens +
        " || '],\"pagamentos\":[' || " + pagamentos + " || ']}'";
    // The CTE b takes at most $1 sales that are not yet online and have sit_001 1 or 2, lowest
    // ven_001 first. The outer select wraps them under the cnpj into one text and returns the row
    // count next to it. HAVING count(*) > 0 makes an empty batch return no row at all, which is
    // how the main loop knows to stop.
    return "WITH b AS (SELECT v.ven_001, v.sit_001, v.ven_024, COALESCE(ven_007, 0.0) AS desconto, "
           "COALESCE(ven_008, 0.0) AS acrescimo, COALESCE(ven_009, 0.0) AS total, nro_pessoas, "
           "nro_couvert_f, "
           "nro_couvert_m, ven_027 AS obs, COALESCE(integracao, 'NENHUMA') AS integracao, "
           "COALESCE(uv.usu_002, 'N/I') AS rr, COALESCE(uc.usu_002, 'N/I') AS rc, "
           "CAST(ven_004 AS TIMESTAMP) AS ven_004, CAST(v.dat_001_3 AS TIMESTAMP) AS dat_001_3, "
           "COALESCE(j.nome, '') AS just FROM venda v LEFT JOIN usuarios uv ON v.usu_001_1 = uv.usu_001 "
           "LEFT JOIN usuarios uc ON v.usu_001_3 = uc.usu_001 LEFT JOIN tipo_justificativa j ON j.id = "
           "v.id_justificativa WHERE NOT online AND v.sit_001 IN (1, 2) ORDER BY ven_001 LIMIT $1) "
           "SELECT '{\"cnpj\":' || " +
           J(CNPJ) + " || ',\"vendas\":[' || string_agg(" + venda +
           ", ',' ORDER BY b.ven_001) || ']}', count(*) FROM b HAVING count(*) > 0";
}

std::string sqlEstoque() {
    // One material object. translate deletes apostrophes, acute accents and commas from the
    // description, and status is 'A' only when sit_001 = 4.
    const std::string item =
        "'{\"id\":' || " + S("M.mat_001") + " || ',\"codigo\":' || " + J("COALESCE(M.mat_004, '')") +
        " || ',\"gtin\":' || " + J("COALESCE(M.gtin, '')") + " || ',\"descricao\":' || " +
        J("translate(COALESCE(M.mat_003, ''), '''´,', '')") + " || ',\"und\":' || " +
        J("COALESCE(U.uni_003, '')") + " || ',\"qtde_atual\":' || " + S("COALESCE(M.mat_016::text, '0')") +
        " || ',\"qtde_minima\":' || " + S("COALESCE(M.mat_014::text, '0')") + " || ',\"valor_custo\":' || " +
        S("COALESCE(M.mat_012::text, '0')") + " || ',\"valor_varejo\":' || " +
        S("COALESCE(M.mat_008::text, '0')") + " || ',\"valor_atacado\":\"0\",\"categoria\":' || " +
        J("COALESCE(C.cat_002, '')") + " || ',\"status\":' || " +
        S("CASE WHEN M.sit_001 = 4 THEN 'A' ELSE 'I' END") + " || '}'";
    // Same shape as the sales query: at most $1 materials that are not yet online, taken in
    // mat_001 order, each built as doc in the CTE and aggregated in that same order. An empty
    // batch returns no row.
    return "WITH b AS (SELECT " + item +
           " AS doc, M.mat_001 FROM materiais M LEFT JOIN categoria C ON "
           "M.cat_001 = C.cat_001 LEFT JOIN unidades U ON M.uni_001 = U.uni_001 WHERE NOT online ORDER BY "
           "mat_001 LIMIT $1) SELECT '{\"cnpj\":' || " +
           J(CNPJ) +
           " || ',\"estoque\":[' || string_agg(doc, ',' ORDER BY mat_001) || ']}', count(*) FROM b "
           "HAVING count(*) > 0";
}

// $1 is the receiver's acknowledgement body. The statement reads its "registros" array and sets
// online only for the ids listed there, cast to int, not for every row that was sent. A body that
// does not parse as JSON makes the statement fail, and the program exits.
const char* SQL_MARCA_VENDAS = "UPDATE venda SET online = TRUE WHERE ven_001 IN (SELECT (r->>'id')::int FROM "
                               "json_array_elements(($1::json)->'registros') r)";
const char* SQL_MARCA_ESTOQUE =
    "UPDATE materiais SET online = true WHERE mat_001 IN (SELECT (r->>'id')::int FROM "
    "json_array_elements(($1::json)->'registros') r)";

// Every error goes through here. Batches marked before the failure stay marked, because each
// statement runs in its own implicit transaction.
[[noreturn]] void morre(const std::string& msg) {
    std::fprintf(stderr, "bench_floor_kavro: %s\n", msg.c_str());
    std::exit(1);
}

void prepara(PGconn* c, const char* nome, const std::string& sql) {
    // Prepares a named statement with one parameter whose type the server infers. Both statements
    // are prepared once before the loop and then executed for each batch.
    PGresult* r = PQprepare(c, nome, sql.c_str(), 1, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        morre(std::string("prepare ") + nome + ": " + PQerrorMessage(c));
    PQclear(r);
}

} // namespace

int main(int argc, char** argv) {
    std::string conninfo, url, passo = "vendas", dump;
    int lote = 5000;
    // Arguments are read in pairs, and the value of an unknown flag is skipped. A non-numeric
    // --lote gives 0 through atoi.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--conninfo")
            conninfo = argv[i + 1];
        else if (a == "--url")
            url = argv[i + 1];
        else if (a == "--lote")
            lote = std::atoi(argv[i + 1]);
        else if (a == "--passo")
            passo = argv[i + 1];
        else if (a == "--dump")
            dump = argv[i + 1];
    }
    if (conninfo.empty() || url.empty() || (passo != "vendas" && passo != "estoque"))
        morre("usage: --conninfo C --url U --lote N --passo vendas|estoque [--dump FILE]");
    const bool vendas = passo == "vendas";
    const std::string endereco = url + (vendas ? "/api/v2/public/venda" : "/api/v2/public/estoque");
    std::FILE* saida = dump.empty() ? nullptr : std::fopen(dump.c_str(), "w");

    // Timing starts before the connection, so connecting and preparing are included in the
    // reported seconds.
    const double inicio = floorbench::agora();
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK)
        morre(PQerrorMessage(c));
    prepara(c, "doc", vendas ? sqlVendas() : sqlEstoque());
    prepara(c, "marca", vendas ? SQL_MARCA_VENDAS : SQL_MARCA_ESTOQUE);
    floorbench::Poster poster;
    // The batch size is sent as a text parameter, and the server converts it for LIMIT.
    const std::string limite = std::to_string(lote);
    long batches = 0, registros = 0, bytes = 0;
    for (;;) {
        const char* p[1] = {limite.c_str()};
        PGresult* r = PQexecPrepared(c, "doc", 1, p, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            morre(std::string("document: ") + PQerrorMessage(c));
        // No row means no unmarked record is left. Each pass picks up only rows that are still not
        // online, so the loop moves on as the acknowledgements mark rows.
        if (PQntuples(r) == 0) {
            PQclear(r);
            break;
        }
        // The length comes from PQgetlength rather than a scan for a terminator. doc points into
        // r's memory, so r is cleared only after the post.
        const std::string_view doc(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
        // Column 1 is count(*), which libpq returns as text.
        registros += std::atol(PQgetvalue(r, 0, 1));
        bytes += static_cast<long>(doc.size());
        if (saida) {
            std::fwrite(doc.data(), 1, doc.size(), saida);
            std::fputc('\n', saida);
        }
        const long status = poster.post(endereco, doc);
        PQclear(r);
        // Only 202 counts as accepted. Any other status ends the program and prints the response
        // body.
        if (status != 202)
            morre("the receiver answered " + std::to_string(status) + ": " + poster.body());
        // The pointer into the response body stays valid until the next post, which happens only
        // after marking.
        const char* m[1] = {poster.body().c_str()};
        PGresult* u = PQexecPrepared(c, "marca", 1, m, nullptr, nullptr, 0);
        if (PQresultStatus(u) != PGRES_COMMAND_OK)
            morre(std::string("marking: ") + PQerrorMessage(c));
        PQclear(u);
        ++batches;
    }
    PQfinish(c);
    const double segundos = floorbench::agora() - inicio;
    if (saida)
        std::fclose(saida);
    // Prints the totals. bytes is the size of the unencoded documents, not of the form bodies.
    std::printf("batches=%ld records=%ld seconds=%.6f bytes=%ld\n", batches, registros, segundos, bytes);
    return 0;
}
