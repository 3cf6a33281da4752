// Reading the acknowledgement answer: which ids it names, where a faulty
// answer stops, and that dispatch only marks what the request carried.
#include "engine/TRetornoEnvio.h"

#include <gtest/gtest.h>

namespace {
using F = TRetornoEnvio::TFalha;

struct Caso {
    const char* nome;
    const char* corpo;
    F falha;
    QStringList ids;
};

class Retorno : public ::testing::TestWithParam<Caso> {};

TEST_P(Retorno, IdsEFalha) {
    const Caso& c = GetParam();
    const TRetornoEnvio r = TRetornoEnvio::interpreta(QByteArray(c.corpo));
    EXPECT_EQ(r.falha, c.falha);
    EXPECT_EQ(r.ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Retorno,
    ::testing::Values(
        Caso{"Completo",
             R"({"registros":[{"id":1},{"id":"2"},{"id":"NFe35"}]})",
             F::Nenhuma,
             {"1", "2", "NFe35"}},
        Caso{"Vazio", R"({"registros":[]})", F::Nenhuma, {}},
        Caso{"NumeroComFracaoZero", R"({"registros":[{"id":17.0},{"id":-3}]})", F::Nenhuma, {"17", "-3"}},
        // Too large for an integer: kept by its text, and never converted on the way.
        Caso{"NumeroEnorme", R"({"registros":[{"id":9e300},{"id":1.5}]})", F::Nenhuma, {"9E300", "1.5"}},
        Caso{"OutrosTipos",
             R"({"registros":[{"id":null},{"id":true},{"id":[1]}]})",
             F::Nenhuma,
             {"null", "true", "[1]"}},
        // What came before the faulty element is kept: it is marked, the rest stays pending.
        Caso{"ElementoSemId", R"({"registros":[{"id":1},{"ID":2},{"id":3}]})", F::ElementoSemId, {"1"}},
        Caso{"ElementoNaoObjeto", R"({"registros":[{"id":1},5,{"id":3}]})", F::ElementoSemId, {"1"}},
        Caso{"SemRegistros", R"({"status":"ok"})", F::SemRegistros, {}},
        Caso{"RegistrosNaoLista", R"({"registros":{"id":1}})", F::SemRegistros, {}},
        Caso{"NaoJson", "<html>502</html>", F::NaoEhObjeto, {}},
        Caso{"Lista", R"([{"id":1}])", F::NaoEhObjeto, {}},
        Caso{"Truncado", R"({"registros":[{"id":1},{"id")", F::NaoEhObjeto, {}}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

TEST(Retorno, DespachoSoMarcaOQueFoiEnviadoNaOrdemDoRetorno) {
    const TRetornoEnvio r = TRetornoEnvio::interpreta(
        R"({"registros":[{"id":"3"},{"id":"99"},{"id":"1"},{"id":"1' OR '1'='1"}]})");
    QStringList log;
    const QStringList marcados =
        idsConfirmados(r, {"1", "2", "3"}, [&](const QString& linha) { log << linha; });
    EXPECT_EQ(marcados, (QStringList{"3", "1"}));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0],
              QStringLiteral(
                  "Registro 99 confirmado pelo servidor mas não enviado nesta requisição; ignorado ..."));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Registro 1' OR '1'='1 ")));
}
} // namespace
