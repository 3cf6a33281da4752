// Encoding speed of the request path on one sale document of about 10 MB, made the
// way the sales export makes it (many sales with items and payments, Portuguese
// texts, decimals as text), each stage beside nlohmann::ordered_json's dump() of
// the same document:
//
//   json-writer    TJsonWriter writes the whole document with the exporter's calls,
//                  from values already read (the field readers are not timed)
//   base64-mime    ValueForms::base64Mime of the document's UTF-8 text (ENCODING on)
//   form           ValueForms::percentEncodeForm of the document's text, the "dados"
//                  value as it goes out with ENCODING off
//   request-body   writer + Base64 + form: the "dados" value with ENCODING on, from
//                  the values to the bytes on the wire (the engine's hand-over of the
//                  text as a QString and back to UTF-8 is not in it)
//   nlohmann-dump  ordered_json::dump() of the same document; the tree is built once
//                  before timing, only the dump is timed
//
// Every loop's output is a fresh buffer that it grows itself. Throughput is the
// document's size (the writer's output, in MB of 10^6 bytes) over the median CPU time
// of one pass; the ratio is the dump's time over the stage's time on the same
// document. CPU time rather than wall time: other work on a shared machine then
// stretches neither side.
//
//   bench_encoding          a plain Google Benchmark program (--benchmark_* flags)
//   bench_encoding --csv    7 interleaved repetitions (unless flags say otherwise),
//                           then only CSV rows on stdout, progress on stderr

#include "util/TJsonWriter.h"
#include "util/ValueForms.h"

#include <QByteArray>
#include <QString>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// --- the document ------------------------------------------------------------------

// Values as the field readers and value forms hand them to the writer.
struct Item {
    QString item, codigo, gtin, descricao, qtde, und, valorUnitario, acrescimo, desconto, valorTotal, status,
        responsavel, categoria;
};
struct Pagamento {
    QString item, formaPagamento, valor;
};
struct Venda {
    QString id, tipo, responsavelRecebimento, acrescimo, desconto, total, dataVenda, status, dataCancelamento,
        responsavelCancelamento, observacao, qtdePessoas, qtdeHomem, qtdeMulher, integracao;
    std::vector<Item> itens;
    std::vector<Pagamento> pagamentos;
};
struct Documento {
    QString cnpj;
    std::vector<Venda> vendas;
};

// Fixed sequence, so every run and every machine encodes the same document.
class Sorteio {
  public:
    uint32_t operator()(uint32_t n) {
        fEstado = fEstado * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(fEstado >> 33) % n;
    }
    template <std::size_t N> QString de(const char* const (&lista)[N]) {
        return QString::fromUtf8(lista[(*this)(uint32_t(N))]);
    }

  private:
    uint64_t fEstado = 20261216;
};

struct Produto {
    const char* descricao;
    const char* categoria;
    const char* und;
    int centavos;
};
const Produto PRODUTOS[] = {
    {"Pão de queijo", "Lanches", "UN", 650},
    {"Café expresso duplo", "Cafeteria", "UN", 900},
    {"Água mineral com gás 500ml", "Bebidas", "UN", 550},
    {"Filé à parmegiana", "Pratos executivos", "UN", 5890},
    {"Suco de maçã natural", "Bebidas", "UN", 1200},
    {"Feijoada completa (serve 2)", "Pratos executivos", "UN", 9800},
    {"Coração de frango no espeto", "Porções", "UN", 1450},
    {"Açaí na tigela 500ml", "Sobremesas", "UN", 2200},
    {"Porção de mandioca frita", "Porções", "UN", 3290},
    {"Caipirinha de limão", "Bebidas alcoólicas", "UN", 2400},
    {"Pudim de leite condensado", "Sobremesas", "UN", 1300},
    {"Guaraná lata 350ml", "Bebidas", "UN", 650},
    {"Moqueca de peixe \"capixaba\"", "Pratos executivos", "UN", 11900},
    {"Salada tropical c/ molho de maracujá", "Saladas", "UN", 3450},
    {"Picanha na chapa", "Grelhados", "KG", 14990},
    {"Chope claro 300ml", "Bebidas alcoólicas", "UN", 1190},
    {"Bolo de cenoura c/ cobertura", "Sobremesas", "UN", 1100},
    {"Frango à passarinho", "Porções", "KG", 6990},
    {"Escondidinho de carne-seca", "Pratos executivos", "UN", 4290},
    {"Pastel de palmito", "Lanches", "UN", 990},
    {"Queijo coalho na brasa", "Porções", "UN", 2590},
    {"Camarão ao alho e óleo", "Frutos do mar", "KG", 18900},
};
const char* const ATENDENTES[] = {
    "João Silva",       "Maria da Conceição", "José Antônio", "Ana Luíza Gonçalves",
    "Sebastião Araújo", "Patrícia Câmara",    "N/C"};
const char* const RECEBEDORES[] = {"CAIXA 01 - Fábio", "CAIXA 02 - Letícia", "Gerência", "N/I"};
const char* const FORMAS[] = {"Dinheiro", "Cartão de Crédito", "Cartão de Débito",
                              "PIX",      "Vale Refeição",     "Cheque pré-datado"};
const char* const OBSERVACOES[] = {
    "",
    "",
    "",
    "",
    "Sem cebola, molho à parte",
    "Cliente pediu nota fiscal paulista",
    "Mesa 4  Aniversário da Sra. Inês",
    "Entregar na portaria \"Bloco B\" - apto 302",
    "Troco para R$ 100,00",
    "Pedido feito por telefone; confirmar endereço",
    "Arquivo em C:\\\\pedidos\\\\mesa12.txt",
    "Mesa 7, Cliente desistiu",
};
const char* const INTEGRACOES[] = {"NENHUMA", "NENHUMA", "NENHUMA", "iFood", "Rappi"};
const char* const TIPOS[] = {"B", "B", "P", "D"};

QString decimal(int64_t milesimos, int casas) {
    // The database layer's text of a NUMERIC: '.' separator, fixed number of decimals.
    return QString::number(double(milesimos) / 1000.0, 'f', casas);
}

QString dataHora(int dia, int segundos) {
    return QStringLiteral("2026-11-%1 %2:%3:%4")
        .arg(dia, 2, 10, QLatin1Char('0'))
        .arg(segundos / 3600, 2, 10, QLatin1Char('0'))
        .arg(segundos / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(segundos % 60, 2, 10, QLatin1Char('0'));
}

Venda sorteiaVenda(Sorteio& s, int numero, int& proximoItem, int& proximoEncerramento) {
    Venda v;
    v.id = QString::number(numero);
    v.tipo = s.de(TIPOS);
    v.responsavelRecebimento = s.de(RECEBEDORES);
    const bool finalizada = s(10) != 0;
    const int dia = 1 + int(s(30));
    const int hora = 11 * 3600 + int(s(12 * 3600));
    int64_t total = 0;
    const int nItens = 1 + int(s(12));
    for (int i = 0; i < nItens; ++i) {
        const Produto& p = PRODUTOS[s(uint32_t(std::size(PRODUTOS)))];
        const bool peso = std::strcmp(p.und, "KG") == 0;
        const int64_t qtde = peso ? 150 + s(900) : 1000 * (1 + s(4)); // thousandths
        const int64_t desconto = s(8) == 0 ? 10 * (50 + s(200)) : 0;  // thousandths of a real
        const int64_t bruto = (qtde * p.centavos + 50) / 100;         // thousandths of a real
        const int64_t valor = (bruto - desconto) / 10 * 10;
        total += valor;
        Item it;
        it.item = QString::number(proximoItem++);
        it.codigo = QString::number(1000 + (&p - PRODUTOS));
        it.gtin = s(5) == 0 ? QStringLiteral("N/C")
                            : QStringLiteral("789%1").arg(100000000 + s(899999999), 10, 10, QLatin1Char('0'));
        it.descricao = QString::fromUtf8(p.descricao);
        it.qtde = decimal(qtde, 3);
        it.und = QString::fromUtf8(p.und);
        it.valorUnitario = decimal(int64_t(p.centavos) * 10, 2);
        it.acrescimo = QStringLiteral("0.00");
        it.desconto = decimal(desconto, 2);
        it.valorTotal = decimal(valor, 2);
        it.status = QStringLiteral("F");
        it.responsavel = s.de(ATENDENTES);
        it.categoria = QString::fromUtf8(p.categoria);
        v.itens.push_back(std::move(it));
    }
    const int64_t acrescimo = s(3) == 0 ? total / 10 / 10 * 10 : 0; // the 10 % service charge
    v.acrescimo = decimal(acrescimo, 2);
    v.desconto = QStringLiteral("0.00");
    v.total = decimal(total + acrescimo, 2);
    v.dataVenda = dataHora(dia, hora);
    v.status = finalizada ? QStringLiteral("F") : QStringLiteral("C");
    v.dataCancelamento = finalizada ? QString() : dataHora(dia, hora + 600 + int(s(3000)));
    v.responsavelCancelamento = finalizada ? QStringLiteral("N/I") : s.de(RECEBEDORES);
    v.observacao = s.de(OBSERVACOES);
    v.qtdePessoas = QString::number(1 + s(6));
    v.qtdeHomem = QString::number(s(3));
    v.qtdeMulher = QString::number(s(3));
    v.integracao = s.de(INTEGRACOES);

    // One to three payments that add up to the total.
    const int nPagamentos = 1 + int(s(3));
    int64_t resto = total + acrescimo;
    for (int i = 0; i < nPagamentos; ++i) {
        const int64_t valor = i + 1 == nPagamentos ? resto : resto / 2 / 10 * 10;
        resto -= valor;
        v.pagamentos.push_back({QString::number(proximoEncerramento), s.de(FORMAS), decimal(valor, 2)});
    }
    ++proximoEncerramento;
    return v;
}

// --- the two writers -------------------------------------------------------------------

void escreveVenda(TJsonWriter& json, const Venda& v) {
    // Members and calls in the order of the sales export.
    json.beginObject()
        .member(u"id", v.id)
        .member(u"tipo", v.tipo)
        .member(u"responsavel_recebimento", v.responsavelRecebimento)
        .member(u"sub_total", u"0")
        .member(u"acrescimo", v.acrescimo)
        .member(u"desconto", v.desconto)
        .member(u"total", v.total)
        .member(u"data_venda", v.dataVenda)
        .member(u"status", v.status)
        .member(u"data_cancelamento", v.dataCancelamento)
        .member(u"responsavel_cancelamento", v.responsavelCancelamento)
        .member(u"observacao", v.observacao)
        .member(u"qtde_pessoas", v.qtdePessoas)
        .member(u"qtde_homem", v.qtdeHomem)
        .member(u"qtde_mulher", v.qtdeMulher)
        .member(u"integracao", v.integracao);
    json.key(u"itens").beginArray();
    for (const Item& it : v.itens)
        json.beginObject()
            .member(u"id_sistema", it.item)
            .member(u"id_venda", v.id)
            .member(u"item", it.item)
            .member(u"codigo", it.codigo)
            .member(u"gtin", it.gtin)
            .member(u"descricao", it.descricao)
            .member(u"qtde", it.qtde)
            .member(u"und", it.und)
            .member(u"valor_unitario", it.valorUnitario)
            .member(u"sub_total", u"0")
            .member(u"acrescimo", it.acrescimo)
            .member(u"desconto", it.desconto)
            .member(u"valor_total", it.valorTotal)
            .member(u"status", it.status)
            .member(u"responsavel", it.responsavel)
            .member(u"categoria", it.categoria)
            .endObject();
    json.endArray();
    json.key(u"pagamentos").beginArray();
    for (const Pagamento& p : v.pagamentos)
        json.beginObject()
            .member(u"id_sistema", p.item)
            .member(u"id_venda", v.id)
            .member(u"forma_pagamento", p.formaPagamento)
            .member(u"valor", p.valor)
            .endObject();
    json.endArray();
    json.endObject();
}

QByteArray escreveDocumento(const Documento& d) {
    TJsonWriter json;
    json.beginObject().member(u"cnpj", d.cnpj).key(u"vendas").beginArray();
    for (const Venda& v : d.vendas)
        escreveVenda(json, v);
    json.endArray().endObject();
    return json.utf8();
}

using Json = nlohmann::ordered_json;

Json arvoreNlohmann(const Documento& d) {
    const auto t = [](const QString& s) { return s.toStdString(); };
    Json vendas = Json::array();
    for (const Venda& v : d.vendas) {
        Json venda = Json::object();
        venda["id"] = t(v.id);
        venda["tipo"] = t(v.tipo);
        venda["responsavel_recebimento"] = t(v.responsavelRecebimento);
        venda["sub_total"] = "0";
        venda["acrescimo"] = t(v.acrescimo);
        venda["desconto"] = t(v.desconto);
        venda["total"] = t(v.total);
        venda["data_venda"] = t(v.dataVenda);
        venda["status"] = t(v.status);
        venda["data_cancelamento"] = t(v.dataCancelamento);
        venda["responsavel_cancelamento"] = t(v.responsavelCancelamento);
        venda["observacao"] = t(v.observacao);
        venda["qtde_pessoas"] = t(v.qtdePessoas);
        venda["qtde_homem"] = t(v.qtdeHomem);
        venda["qtde_mulher"] = t(v.qtdeMulher);
        venda["integracao"] = t(v.integracao);
        Json itens = Json::array();
        for (const Item& it : v.itens) {
            Json item = Json::object();
            item["id_sistema"] = t(it.item);
            item["id_venda"] = t(v.id);
            item["item"] = t(it.item);
            item["codigo"] = t(it.codigo);
            item["gtin"] = t(it.gtin);
            item["descricao"] = t(it.descricao);
            item["qtde"] = t(it.qtde);
            item["und"] = t(it.und);
            item["valor_unitario"] = t(it.valorUnitario);
            item["sub_total"] = "0";
            item["acrescimo"] = t(it.acrescimo);
            item["desconto"] = t(it.desconto);
            item["valor_total"] = t(it.valorTotal);
            item["status"] = t(it.status);
            item["responsavel"] = t(it.responsavel);
            item["categoria"] = t(it.categoria);
            itens.push_back(std::move(item));
        }
        venda["itens"] = std::move(itens);
        Json pagamentos = Json::array();
        for (const Pagamento& p : v.pagamentos)
            pagamentos.push_back(Json{{"id_sistema", t(p.item)},
                                      {"id_venda", t(v.id)},
                                      {"forma_pagamento", t(p.formaPagamento)},
                                      {"valor", t(p.valor)}});
        venda["pagamentos"] = std::move(pagamentos);
        vendas.push_back(std::move(venda));
    }
    Json raiz = Json::object();
    raiz["cnpj"] = t(d.cnpj);
    raiz["vendas"] = std::move(vendas);
    return raiz;
}

// --- fixture -----------------------------------------------------------------------------

constexpr qsizetype TAMANHO_ALVO = 10'000'000;

struct Fixture {
    Documento documento;
    Json arvore;
    QByteArray json;   // the writer's output
    QByteArray base64; // its MIME Base64 form
};

Fixture* gFixture = nullptr;

// Sales are added until the writer's text reaches 10 MB.
Documento montaDocumento() {
    Documento d;
    d.cnpj = QStringLiteral("12345678000195");
    Sorteio s;
    int proximoItem = 1, proximoEncerramento = 5001;
    qsizetype tamanho = 0;
    for (int numero = 150001; tamanho < TAMANHO_ALVO; ++numero) {
        d.vendas.push_back(sorteiaVenda(s, numero, proximoItem, proximoEncerramento));
        TJsonWriter um;
        escreveVenda(um, d.vendas.back());
        tamanho += um.utf8().size() + 1;
    }
    return d;
}

// Both writers must have written the same document, and the encoders must decode back
// to it; otherwise the timings compare different work.
bool confere(const Fixture& f) {
    const Json lido = Json::parse(f.json.constData(), f.json.constData() + f.json.size());
    if (lido != f.arvore) {
        std::fprintf(stderr, "bench_encoding: the writer's document differs from the nlohmann tree\n");
        return false;
    }
    const std::string dump = f.arvore.dump();
    if (Json::parse(dump) != lido) {
        std::fprintf(stderr, "bench_encoding: nlohmann's dump does not read back\n");
        return false;
    }
    QByteArray semQuebras = f.base64;
    semQuebras.replace("\r\n", "");
    if (QByteArray::fromBase64(semQuebras) != f.json) {
        std::fprintf(stderr, "bench_encoding: the Base64 form does not decode to the document\n");
        return false;
    }
    if (QByteArray::fromPercentEncoding(ValueForms::percentEncodeForm(f.base64)) != f.base64) {
        std::fprintf(stderr, "bench_encoding: the form encoding does not decode to its input\n");
        return false;
    }
    return true;
}

// --- benchmarks --------------------------------------------------------------------------

void contaDocumento(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * gFixture->json.size());
}

void BM_nlohmann_dump(benchmark::State& state) {
    for (auto _ : state) {
        std::string texto = gFixture->arvore.dump();
        benchmark::DoNotOptimize(texto.data());
    }
    contaDocumento(state);
}

void BM_json_writer(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray texto = escreveDocumento(gFixture->documento);
        benchmark::DoNotOptimize(texto.data());
    }
    contaDocumento(state);
}

void BM_base64_mime(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray texto = ValueForms::base64Mime(gFixture->json);
        benchmark::DoNotOptimize(texto.data());
    }
    contaDocumento(state);
}

void BM_form(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray texto = ValueForms::percentEncodeForm(gFixture->json);
        benchmark::DoNotOptimize(texto.data());
    }
    contaDocumento(state);
}

void BM_request_body(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray texto =
            ValueForms::percentEncodeForm(ValueForms::base64Mime(escreveDocumento(gFixture->documento)));
        benchmark::DoNotOptimize(texto.data());
    }
    contaDocumento(state);
}

// --- CSV mode ----------------------------------------------------------------------------

// Keeps the CPU seconds of one pass of every repetition; prints progress to stderr.
class Coleta : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
                continue;
            const double segundos = r.cpu_accumulated_time / double(r.iterations);
            fSegundos[r.run_name.function_name].push_back(segundos);
            std::fprintf(stderr, "bench_encoding: %-18s %8.1f ms CPU per pass (%lld passes)\n",
                         r.run_name.function_name.c_str(), segundos * 1e3, (long long)r.iterations);
        }
    }
    // Median over the repetitions; 0 when the benchmark did not run.
    double mediana(const std::string& nome) const {
        auto it = fSegundos.find(nome);
        if (it == fSegundos.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> fSegundos;
};

void imprimeCsv(const Coleta& coleta) {
    const double mb = double(gFixture->json.size()) / 1e6;
    const double referencia = coleta.mediana("nlohmann_dump");
    if (referencia <= 0) {
        std::fprintf(stderr, "bench_encoding: the reference (nlohmann_dump) did not run: no rows\n");
        return;
    }
    // Each encoder is held to the target on its own, against the dump of the same
    // document: producing the body may cost at most half of what serialising costs
    // the reference. The whole body (all three in a row) is shown beside them.
    const char* const ALVO = "at least 2x nlohmann dump (ratio >= 2)";
    const struct {
        const char* linha;
        const char* funcao;
        const char* medida;
        const char* alvo;
    } linhas[] = {
        {"encoding-json-writer", "json_writer", "JSON writer throughput (10 MB sale document)", ALVO},
        {"encoding-base64-mime", "base64_mime", "Base64 MIME throughput (same document)", ALVO},
        {"encoding-form", "form", "form percent-encoding throughput (same document)", ALVO},
        {"encoding-request-body", "request_body", "writer + Base64 + form throughput (same document)",
         nullptr},
    };
    for (const auto& l : linhas) {
        const double segundos = coleta.mediana(l.funcao);
        if (segundos <= 0)
            continue;
        const double razao = referencia / segundos;
        std::printf("%s,%s,%.0f,MB/s,nlohmann::ordered_json dump,%.0f,%.2f,%s,%s\n", l.linha, l.medida,
                    mb / segundos, mb / referencia, razao, l.alvo ? l.alvo : "n/a",
                    !l.alvo      ? "n/a"
                    : razao >= 2 ? "yes"
                                 : "no");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    bool csv = false;
    std::vector<char*> args{argv[0]};
    // CSV mode: enough repetitions, interleaved, for a median on a busy machine; flags
    // given on the command line come later and win.
    static char repeticoes[] = "--benchmark_repetitions=7";
    static char intercalar[] = "--benchmark_enable_random_interleaving=true";
    static char tempo[] = "--benchmark_min_time=0.3";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--csv") == 0)
            csv = true;
    if (csv) {
        args.push_back(repeticoes);
        args.push_back(intercalar);
        args.push_back(tempo);
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--csv") != 0)
            args.push_back(argv[i]);
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 2;

    std::fprintf(stderr, "bench_encoding: building the document ...\n");
    Fixture fixture;
    fixture.documento = montaDocumento();
    fixture.arvore = arvoreNlohmann(fixture.documento);
    fixture.json = escreveDocumento(fixture.documento);
    fixture.base64 = ValueForms::base64Mime(fixture.json);
    gFixture = &fixture;
    std::size_t itens = 0, pagamentos = 0;
    for (const Venda& v : fixture.documento.vendas) {
        itens += v.itens.size();
        pagamentos += v.pagamentos.size();
    }
    std::fprintf(stderr, "bench_encoding: %zu sales, %zu items, %zu payments; %lld bytes of JSON\n",
                 fixture.documento.vendas.size(), itens, pagamentos, (long long)fixture.json.size());
    if (!confere(fixture))
        return 1;

    benchmark::RegisterBenchmark("nlohmann_dump", BM_nlohmann_dump)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_writer", BM_json_writer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base64_mime", BM_base64_mime)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("form", BM_form)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("request_body", BM_request_body)->Unit(benchmark::kMillisecond);

    if (!csv) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        Coleta coleta;
        benchmark::RunSpecifiedBenchmarks(&coleta);
        imprimeCsv(coleta);
    }
    benchmark::Shutdown();
    return 0;
}
