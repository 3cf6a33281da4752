// The last-sale answer comes from the network and ends in a message box:
// every body must give a result, never a crash.
#include "app/TConsultaUltimaVenda.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString corpo =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TResultadoConsulta ok = TConsultaUltimaVenda::interpretaResposta(200, corpo);
    if (!ok.sucesso && ok.texto.isEmpty())
        std::abort(); // a failure always says why
    const TResultadoConsulta erro = TConsultaUltimaVenda::interpretaResposta(500, corpo);
    if (erro.sucesso || erro.texto != TConsultaUltimaVenda::MSG_ERRO_CONSULTA)
        std::abort();
    return 0;
}
